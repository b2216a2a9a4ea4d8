// A V4L2 camera's page of its own controls, as the camera names them:
// integers as sliders, booleans as check boxes, menus as lists. A change
// reaches the camera as the user makes it, so its effect shows in the
// preview at once; there is nothing left to apply.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QWidget>

#include <new>

#include "platform/com/cocreate.h"
#include "platform/media/baseclasses.h"
#include "platform/media/pages/propertypage.h"
#include "platform/media/capture/internal/v4l2controls.h"
#include "platform/ui/qtext.h"

namespace zel::media::v4l2 {
namespace {

// OnConnect fetches the list of controls, CreateView makes one editor for each, and each editor's
// signal goes through Set to the camera. The page never marks itself dirty, so the base's Apply
// returns before it reaches OnApplyChanges.
class V4l2ControlsPage final : public CBasePropertyPage, public IPropertyPageView {
 public:
  V4l2ControlsPage() : CBasePropertyPage(u"Device controls", nullptr, 0, 0) {
    SetTitle(FromQString(QWidget::tr("Device Controls")));
  }
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IPropertyPageView) return GetInterface(static_cast<IPropertyPageView*>(this), object);
    return CBasePropertyPage::NonDelegatingQueryInterface(iid, object);
  }

  // The list is read once, here, so the view shows the values as they were on connecting. If it
  // cannot be read, SetObjects fails and the frame leaves the page out.
  HRESULT OnConnect(IUnknown* object) override {
    m_camera.Reset();
    if (FAILED(object->QueryInterface(IID_IV4l2Controls, m_camera.GetVoidAddressOf()))) return E_NOINTERFACE;
    return m_camera->GetControls(&m_controls);
  }
  HRESULT OnDisconnect() override {
    m_camera.Reset();
    return S_OK;
  }
  HRESULT OnApplyChanges() override { return S_OK; }

  void* CreateView(void* parent) override {
    auto* view = new QWidget(static_cast<QWidget*>(parent));
    auto* form = new QFormLayout(view);
    if (m_controls.empty()) form->addRow(new QLabel(QWidget::tr("This camera has no controls of its own."), view));
    for (const Control& c : m_controls) {
      QWidget* editor = Editor(c, view);
      // The object name is made from the control's id, for example "control-7" for id 7, so an
      // editor can be found whatever the camera calls the control.
      editor->setObjectName(QString::fromStdString("control-" + std::to_string(c.id)));
      // A read-only control is still listed with its value, but cannot be changed.
      editor->setEnabled(!c.readOnly);
      form->addRow(QString::fromStdString(c.name) + QWidget::tr(":"), editor);
    }
    return view;
  }

 private:
  // Each branch sets the value before connecting the signal, so building the view writes nothing
  // to the camera. The lambdas copy the id, since they outlive the reference to the control. Any
  // kind other than Boolean and Menu gets a slider.
  QWidget* Editor(const Control& c, QWidget* view) {
    const std::uint32_t id = c.id;
    if (c.kind == Control::Kind::Boolean) {
      auto* box = new QCheckBox(view);
      box->setChecked(c.value != 0);
      QObject::connect(box, &QCheckBox::toggled, view, [this, id](bool on) { Set(id, on ? 1 : 0); });
      return box;
    }
    if (c.kind == Control::Kind::Menu) {
      auto* list = new QComboBox(view);
      // Each row carries the camera's own menu index, which can differ from the row number: with
      // entries 0, 1 and 3, the third row must send 3.
      for (const auto& [index, name] : c.menu) list->addItem(QString::fromStdString(name), index);
      // A value that is not in the menu shows as the first entry.
      list->setCurrentIndex(std::max(0, list->findData(c.value)));
      QObject::connect(list, &QComboBox::currentIndexChanged, view,
                       [this, id, list](int) { Set(id, list->currentData().toInt()); });
      return list;
    }
    auto* slider = new QSlider(Qt::Horizontal, view);
    // The range comes before the value, because a slider clamps its value to the range it has at
    // that moment.
    slider->setRange(c.minimum, c.maximum);
    slider->setSingleStep(c.step);
    // A page step is a tenth of the range but at least one step: 0 to 255 with step 1 gives 25,
    // while 0 to 5 gives 5 / 10 = 0 and so 1.
    slider->setPageStep(std::max(c.step, (c.maximum - c.minimum) / 10));
    slider->setValue(c.value);
    slider->setToolTip(QWidget::tr("Default: %1").arg(c.defaultValue));
    QObject::connect(slider, &QSlider::valueChanged, view, [this, id](int value) { Set(id, value); });
    return slider;
  }

  // After OnDisconnect there is no camera, and a late change from a view still open is dropped.
  void Set(std::uint32_t id, std::int32_t value) {
    if (m_camera) m_camera->SetControl(id, value);
  }

  ComPtr<IV4l2Controls> m_camera;
  std::vector<Control> m_controls;
};

// Registers the class while statics are initialized, before anyone asks for the page by CLSID.
[[maybe_unused]] const bool kRegistered = [] {
  RegisterBuiltinClass(CLSID_V4l2ControlsPage, CreateBuiltinObject<V4l2ControlsPage>);
  return true;
}();

}  // namespace
}  // namespace zel::media::v4l2
