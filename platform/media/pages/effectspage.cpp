// The capture filter's page of the driver's effects: a sticker set or photo
// frame, a face effect, and the aim and lock of the face tracker. Choices
// reach the camera when applied; aim and lock act at once, as buttons do.
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

#include <new>

#include "platform/com/cocreate.h"
#include "platform/media/baseclasses.h"
#include "platform/media/pages/propertypage.h"
#include "platform/media/cameraeffects.h"
#include "platform/ui/qtext.h"

namespace zel::media {
namespace {

// The two fields hold the user's pending choices. OnConnect fills them from the camera, CreateView
// shows them, Choose changes them, and the base's Apply has OnApplyChanges send them. CreateView
// therefore shows the camera's state only after SetObjects has succeeded.
class CameraEffectsPage final : public CBasePropertyPage, public IPropertyPageView {
 public:
  CameraEffectsPage() : CBasePropertyPage(u"Camera effects", nullptr, 0, 0) {
    SetTitle(FromQString(QWidget::tr("Camera Effects")));
  }
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IPropertyPageView) return GetInterface(static_cast<IPropertyPageView*>(this), object);
    return CBasePropertyPage::NonDelegatingQueryInterface(iid, object);
  }

  // An object without ICameraEffects fails here, and PropertyPages then leaves the page out, so
  // other devices show no such tab.
  HRESULT OnConnect(IUnknown* object) override {
    m_effects.Reset();
    const HRESULT hr = object->QueryInterface(IID_ICameraEffects, m_effects.GetVoidAddressOf());
    if (FAILED(hr)) return E_NOINTERFACE;
    m_effects->GetPicture(&m_picture);
    m_effects->GetFaceEffect(&m_effect);
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    m_effects.Reset();
    return S_OK;
  }
  // The face effect is sent only once the picture was accepted. On failure the base keeps the page
  // dirty, so the next Apply sends both again.
  HRESULT OnApplyChanges() override {
    if (!m_effects) return E_UNEXPECTED;
    HRESULT hr = m_effects->SetPicture(m_picture);
    if (SUCCEEDED(hr)) hr = m_effects->SetFaceEffect(m_effect);
    return hr;
  }

  void* CreateView(void* parent) override {
    auto* view = new QWidget(static_cast<QWidget*>(parent));
    auto* form = new QFormLayout(view);

    auto* pictures = new QComboBox(view);
    pictures->setObjectName("picture");
    pictures->addItem(QWidget::tr("None"), 0u);
    // Value 10 is passed over and n counts only the entries added, so the labels have no gap: 9 is
    // "Sticker set 7", 11 is "Sticker set 8" and 21 is "Sticker set 18".
    for (unsigned c = 3, n = 1; c <= 21; ++c)
      if (c != 10) pictures->addItem(QWidget::tr("Sticker set %1").arg(n++), c);
    for (unsigned c = 22; c <= 36; ++c) pictures->addItem(QWidget::tr("Photo frame %1").arg(c - 21), c);
    // findData answers -1 for a value not in the list, which max turns into row 0, "None". The row
    // is set before the signal is connected, so opening the page does not make it dirty.
    pictures->setCurrentIndex(std::max(0, pictures->findData(static_cast<unsigned>(m_picture))));
    form->addRow(QWidget::tr("Picture:"), pictures);

    auto* effects = new QComboBox(view);
    effects->setObjectName("faceEffect");
    effects->addItem(QWidget::tr("None"), 0u);
    effects->addItem(QWidget::tr("Ellipse"), 34u);
    effects->addItem(QWidget::tr("Mosaic"), 35u);
    // Values 36 to 39 become masks 1 to 4. The ranges of the two lists overlap: 35 is a mosaic
    // here but photo frame 14 above, so the two fields must not be mixed.
    for (unsigned c = 36; c <= 39; ++c) effects->addItem(QWidget::tr("Mask %1").arg(c - 35), c);
    effects->setCurrentIndex(std::max(0, effects->findData(static_cast<unsigned>(m_effect))));
    form->addRow(QWidget::tr("Face effect:"), effects);

    auto* buttons = new QHBoxLayout;
    auto* aim = new QPushButton(QWidget::tr("Aim"), view);
    aim->setObjectName("aim");
    aim->setToolTip(QWidget::tr("Shows a square: move your face into it, then lock"));
    auto* lock = new QPushButton(QWidget::tr("Lock"), view);
    lock->setObjectName("lock");
    buttons->addWidget(aim);
    buttons->addWidget(lock);
    buttons->addStretch();
    form->addRow(QWidget::tr("Face tracking:"), buttons);

    // With the view as context the connections end with the widget. The lambdas hold the page by
    // bare pointer, so the page must live as long as its view.
    QObject::connect(pictures, &QComboBox::currentIndexChanged, view, [this, pictures](int) {
      Choose(m_picture, pictures->currentData().toUInt());
    });
    QObject::connect(effects, &QComboBox::currentIndexChanged, view, [this, effects](int) {
      Choose(m_effect, effects->currentData().toUInt());
    });
    QObject::connect(aim, &QPushButton::clicked, view, [this] {
      if (m_effects) m_effects->Aim();
    });
    QObject::connect(lock, &QPushButton::clicked, view, [this] {
      if (m_effects) m_effects->Lock();
    });
    return view;
  }

 private:
  // Choosing the value already held does nothing. The dirty flag is set before the site is told,
  // so a site that asks IsPageDirty at once gets the new answer.
  void Choose(ULONG& field, ULONG command) {
    if (field == command) return;
    field = command;
    m_bDirty = true;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
  }

  ComPtr<ICameraEffects> m_effects;
  ULONG m_picture = 0;
  ULONG m_effect = 0;
};

// The initializer runs for its side effect: it registers the page's class, so that
// CoCreateInstance can make the page from its CLSID.
[[maybe_unused]] const bool kRegistered = [] {
  RegisterBuiltinClass(CLSID_CameraEffectsPage, CreateBuiltinObject<CameraEffectsPage>);
  return true;
}();

}  // namespace
}  // namespace zel::media
