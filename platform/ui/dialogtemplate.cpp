#include "platform/ui/dialogtemplate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/ui/qtext.h"

namespace zel {

namespace {

// A handle for a control; messages posted to a control are not used by any
// of the package's dialogs, so they are dropped.
class ControlHandle final : public MessageTarget {
 public:
  ~ControlHandle() override { Unregister(); }
  void Enqueue(const WindowMessage&) override {}
};

struct Control {
  int id;
  ControlKind kind;
  QPointer<QWidget> widget;
  std::unique_ptr<ControlHandle> handle;
  QRect placed;  // where the template puts it, in pixels
};

bool HasCaption(ControlKind kind) {
  return kind == ControlKind::Static || kind == ControlKind::PushButton || kind == ControlKind::CheckBox ||
         kind == ControlKind::RadioButton || kind == ControlKind::GroupBox;
}

// The width a control needs to show its whole caption: its size hint (a
// group box has only a minimum one).
int NeededWidth(const QWidget& widget) { return std::max(widget.sizeHint().width(), widget.minimumSizeHint().width()); }

int End(const QRect& r) { return r.x() + r.width(); }
bool SameRows(const QRect& a, const QRect& b) { return a.y() < b.y() + b.height() && b.y() < a.y() + a.height(); }
bool Inside(const QRect& inner, const QRect& outer) { return outer.contains(inner) && inner != outer; }

class DialogViewImpl;

// Handles to live dialogs and controls, for GetDlgItem and the text calls,
// which may come with a handle whose window has gone.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::map<HWND, DialogViewImpl*>& Dialogs() {
  static std::map<HWND, DialogViewImpl*> table;
  return table;
}
std::map<HWND, QPointer<QWidget>>& Controls() {
  static std::map<HWND, QPointer<QWidget>> table;
  return table;
}

// Dialog units to pixels, from the font's average character width and
// height: 4 horizontal and 8 vertical units to a character.
struct DialogUnits {
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    baseX = metrics.averageCharWidth() > 0 ? metrics.averageCharWidth() : 6;
    baseY = metrics.height() > 0 ? metrics.height() : 13;
  }
  int X(int units) const { return (units * baseX + 2) / 4; }
  int Y(int units) const { return (units * baseY + 4) / 8; }
  int baseX, baseY;
};

class DialogViewImpl final : public QWidget, public DialogView {
 public:
  DialogViewImpl(const DialogTemplate& dialog, QWidget* parent, DialogCommandFn onCommand)
      : QWidget(parent), m_caption(dialog.caption ? dialog.caption : u""), m_onCommand(std::move(onCommand)) {
    QFont font = this->font();
    if (dialog.fontFace && *dialog.fontFace) font.setFamilies({ToQString(dialog.fontFace), font.family()});
    if (dialog.pointSize > 0) font.setPointSize(dialog.pointSize);
    setFont(font);
    if (!m_caption.empty()) setWindowTitle(ToQString(m_caption));
    const DialogUnits units(font);
    m_placedSize = QSize(units.X(dialog.cx), units.Y(dialog.cy));
    setMinimumSize(m_placedSize);
    for (int i = 0; i < dialog.controlCount; ++i) AddControl(dialog.controls[i], units);
    FitCaptions();
    std::lock_guard lock(TableLock());
    Dialogs()[m_handle.Handle()] = this;
    for (const Control& c : m_controls) Controls()[c.handle->Handle()] = c.widget;
  }

  ~DialogViewImpl() override {
    {
      std::lock_guard lock(TableLock());
      Dialogs().erase(m_handle.Handle());
      for (const Control& c : m_controls) Controls().erase(c.handle->Handle());
    }
    if (m_onDestroyed) m_onDestroyed();
  }

  void* Widget() const override { return const_cast<DialogViewImpl*>(this); }
  HWND Handle() const override { return m_handle.Handle(); }
  void OnDestroyed(std::function<void()> done) override { m_onDestroyed = std::move(done); }
  void OnScroll(DialogScrollFn scrolled) override { m_onScroll = std::move(scrolled); }

  HWND ControlWindow(int id) const {
    for (const Control& c : m_controls)
      if (c.id == id) return c.handle->Handle();
    return nullptr;
  }

  std::u16string WindowText() const override { return m_caption; }
  void SetWindowText(std::u16string_view text) override {
    m_caption = text;
    setWindowTitle(ToQString(text));
  }
  // Dialog units only scale the template to the font's average character; a
  // caption in another language or font may need more. A control too narrow
  // for its caption grows to it, a group box grows with what it holds, and
  // what stands to the right on the same rows moves along by as much, so no
  // caption is cut and nothing comes to overlap; the dialog grows to hold it all.
  void FitCaptions() {
    const std::size_t n = m_controls.size();
    std::vector<QRect> fitted(n);
    for (std::size_t i = 0; i < n; ++i) fitted[i] = m_controls[i].placed;
    // Every round settles at least one more control, so n + 1 rounds reach the fixed point.
    for (std::size_t round = 0; round <= n; ++round) {
      bool moved = false;
      for (std::size_t i = 0; i < n; ++i) {
        const QRect fit = Fitted(i, fitted);
        if (fit != fitted[i]) {
          fitted[i] = fit;
          moved = true;
        }
      }
      if (!moved) break;
    }
    int end = 0, placedEnd = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (m_controls[i].widget) m_controls[i].widget->setGeometry(fitted[i]);
      end = std::max(end, End(fitted[i]));
      placedEnd = std::max(placedEnd, End(m_controls[i].placed));
    }
    const int margin = std::max(0, m_placedSize.width() - placedEnd);
    setMinimumSize(std::max(m_placedSize.width(), end + margin), m_placedSize.height());
  }

  int ChildCount() const override { return static_cast<int>(m_controls.size()); }
  int ChildId(int index) const override { return InRange(index) ? m_controls[index].id : 0; }
  std::u16string ChildText(int index) const override {
    return InRange(index) ? zel::GetWindowText(m_controls[index].handle->Handle()) : u"";
  }
  void SetChildText(int index, std::u16string_view text) override {
    if (InRange(index)) zel::SetWindowText(m_controls[index].handle->Handle(), text);
  }

 private:
  bool InRange(int index) const { return index >= 0 && index < ChildCount(); }

  // Control i's place given the others' current ones: moved right by the most
  // that a control on its left on the same rows, or the group box it stands
  // in, has moved or grown; as wide as its caption and, for a group box, as
  // its contents need.
  QRect Fitted(std::size_t i, const std::vector<QRect>& fitted) const {
    const Control& c = m_controls[i];
    int shift = 0;
    int width = c.placed.width();
    if (c.widget && HasCaption(c.kind)) width = std::max(width, NeededWidth(*c.widget));
    for (std::size_t j = 0; j < m_controls.size(); ++j) {
      const QRect& other = m_controls[j].placed;
      if (j == i) continue;
      const bool group = m_controls[j].kind == ControlKind::GroupBox;
      if (group && Inside(c.placed, other)) {
        shift = std::max(shift, fitted[j].x() - other.x());
      } else if (End(other) <= c.placed.x() && SameRows(other, c.placed)) {
        shift = std::max(shift, End(fitted[j]) - End(other));
      }
    }
    const int x = c.placed.x() + shift;
    if (c.kind == ControlKind::GroupBox) {
      for (std::size_t j = 0; j < m_controls.size(); ++j) {
        const QRect& inner = m_controls[j].placed;
        if (j != i && Inside(inner, c.placed))
          width = std::max(width, End(fitted[j]) + (End(c.placed) - End(inner)) - x);
      }
    }
    return QRect(x, c.placed.y(), width, c.placed.height());
  }

  void AddControl(const DialogControl& c, const DialogUnits& units) {
    QWidget* widget = nullptr;
    const QString text = ToQString(c.text ? c.text : u"");
    auto handle = std::make_unique<ControlHandle>();
    const int id = c.id;
    const HWND hwnd = handle->Handle();
    switch (c.kind) {
      case ControlKind::Static:
        widget = new QLabel(text, this);
        break;
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, this);
        edit->setFrame((c.style & WS_BORDER) != 0);
        edit->setReadOnly((c.style & ES_READONLY) != 0);
        // Typing sends the change as the original edit control does.
        QObject::connect(edit, &QLineEdit::textEdited, this, [this, id, hwnd] { Command(id, EN_CHANGE, hwnd); });
        widget = edit;
        break;
      }
      case ControlKind::PushButton: {
        auto* button = new QPushButton(text, this);
        QObject::connect(button, &QPushButton::clicked, this, [this, id, hwnd] { Command(id, BN_CLICKED, hwnd); });
        widget = button;
        break;
      }
      case ControlKind::ComboBox: {
        auto* combo = new QComboBox(this);
        // Only a choice of the user reports, as the original list does.
        QObject::connect(combo, &QComboBox::activated, this, [this, id, hwnd] { Command(id, CBN_SELCHANGE, hwnd); });
        widget = combo;
        break;
      }
      case ControlKind::CheckBox: {
        auto* box = new QCheckBox(text, this);
        QObject::connect(box, &QCheckBox::clicked, this, [this, id, hwnd] { Command(id, BN_CLICKED, hwnd); });
        widget = box;
        break;
      }
      case ControlKind::RadioButton: {
        auto* radio = new QRadioButton(text, this);
        // Groups are made here, not by Qt's sibling rule, so a group may be
        // left with no button ticked.
        radio->setAutoExclusive(false);
        if ((c.style & WS_GROUP) || !m_group) {
          m_group = new QButtonGroup(this);
          m_group->setExclusive(true);
        }
        m_group->addButton(radio);
        QObject::connect(radio, &QRadioButton::clicked, this, [this, id, hwnd] { Command(id, BN_CLICKED, hwnd); });
        widget = radio;
        break;
      }
      case ControlKind::GroupBox:
        widget = new QGroupBox(text, this);
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        break;
      case ControlKind::Slider: {
        auto* slider = new QSlider((c.style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, this);
        slider->setTickPosition((c.style & TBS_BOTH) ? QSlider::TicksBothSides : QSlider::TicksBelow);
        if (c.style & TBS_TOOLTIPS)
          QObject::connect(slider, &QSlider::sliderMoved, slider,
                           [slider](int position) { slider->setToolTip(QString::number(position)); });
        // The value has moved by the time the page hears of it.
        QObject::connect(slider, &QSlider::actionTriggered, this, [this, id, hwnd, slider](int) {
          if (m_onScroll) m_onScroll(id, hwnd, slider->sliderPosition());
        });
        widget = slider;
        break;
      }
      case ControlKind::RichEdit: {
        auto* edit = new QTextEdit(this);
        edit->setAcceptRichText(false);
        edit->setLineWrapMode(QTextEdit::NoWrap);
        edit->setVerticalScrollBarPolicy((c.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
        edit->setPlainText(text);
        widget = edit;
        break;
      }
    }
    // Tests and tools find a control of a dialog by its identifier.
    widget->setObjectName(QString::number(id));
    // The template's height of a drop-down list counts the dropped list; closed, it is one row.
    const int height = c.kind == ControlKind::ComboBox ? widget->sizeHint().height() : units.Y(c.cy);
    const QRect placed(units.X(c.x), units.Y(c.y), units.X(c.cx), height);
    widget->setGeometry(placed);
    widget->setFocusPolicy((c.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    m_controls.push_back({id, c.kind, widget, std::move(handle), placed});
  }

  void Command(int id, WORD code, HWND control) {
    if (m_onCommand) m_onCommand(id, code, control);
  }

  ControlHandle m_handle;
  std::u16string m_caption;
  DialogCommandFn m_onCommand;
  std::function<void()> m_onDestroyed;
  DialogScrollFn m_onScroll;
  QButtonGroup* m_group = nullptr;
  std::vector<Control> m_controls;
  QSize m_placedSize;  // the template's size in pixels
};

QPointer<QWidget> FindControl(HWND window) {
  std::lock_guard lock(TableLock());
  const auto it = Controls().find(window);
  return it == Controls().end() ? QPointer<QWidget>() : it->second;
}

}  // namespace

DialogView* DialogView::Create(const DialogTemplate& dialog, void* parent, DialogCommandFn onCommand) {
  return new DialogViewImpl(dialog, static_cast<QWidget*>(parent), std::move(onCommand));
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard lock(TableLock());
  const auto it = Dialogs().find(dialog);
  const HWND control = it == Dialogs().end() ? nullptr : it->second->ControlWindow(id);
  if (!control) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return control;
}

std::u16string GetWindowText(HWND window) {
  const QPointer<QWidget> widget = FindControl(window);
  if (auto* edit = qobject_cast<QLineEdit*>(widget.data())) return FromQString(edit->text());
  if (auto* label = qobject_cast<QLabel*>(widget.data())) return FromQString(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(widget.data())) return FromQString(button->text());
  if (auto* group = qobject_cast<QGroupBox*>(widget.data())) return FromQString(group->title());
  if (auto* combo = qobject_cast<QComboBox*>(widget.data())) return FromQString(combo->currentText());
  if (auto* rich = qobject_cast<QTextEdit*>(widget.data())) return FromQString(rich->toPlainText());
  return {};
}

BOOL SetWindowText(HWND window, std::u16string_view text) {
  const QPointer<QWidget> widget = FindControl(window);
  const QString q = ToQString(text);
  if (auto* edit = qobject_cast<QLineEdit*>(widget.data())) {
    edit->setText(q);
  } else if (auto* label = qobject_cast<QLabel*>(widget.data())) {
    label->setText(q);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget.data())) {
    button->setText(q);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget.data())) {
    group->setTitle(q);
  } else if (auto* rich = qobject_cast<QTextEdit*>(widget.data())) {
    rich->setPlainText(q);
  } else if (qobject_cast<QComboBox*>(widget.data()) || qobject_cast<QSlider*>(widget.data())) {
    // A drop-down list and a slider have no caption to set.
  } else {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (auto* dialog = dynamic_cast<DialogViewImpl*>(widget->parentWidget())) dialog->FitCaptions();
  return TRUE;
}

void* ControlWidget(HWND window) {
  if (QWidget* control = FindControl(window).data()) return control;
  std::lock_guard lock(TableLock());
  const auto it = Dialogs().find(window);
  return it == Dialogs().end() ? nullptr : static_cast<QWidget*>(it->second);
}

namespace {

QAbstractButton* ButtonOf(HWND dialog, int id) {
  const HWND control = GetDlgItem(dialog, id);
  auto* button = control ? qobject_cast<QAbstractButton*>(FindControl(control).data()) : nullptr;
  return button && button->isCheckable() ? button : nullptr;
}

// Sets a button's tick without its group undoing a clear.
void SetTick(QAbstractButton* button, bool on) {
  QButtonGroup* group = button->group();
  const bool exclusive = group && group->exclusive();
  if (exclusive && !on) group->setExclusive(false);
  button->setChecked(on);
  if (exclusive && !on) group->setExclusive(true);
}

}  // namespace

UINT IsDlgButtonChecked(HWND dialog, int id) {
  const QAbstractButton* button = ButtonOf(dialog, id);
  return button && button->isChecked() ? 1u : 0u;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  QAbstractButton* button = ButtonOf(dialog, id);
  if (!button) return FALSE;
  SetTick(button, check != 0);
  return TRUE;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int id) {
  for (int i = first; i <= last; ++i)
    if (QAbstractButton* button = ButtonOf(dialog, i); button && i != id) SetTick(button, false);
  if (id < first || id > last) return TRUE;
  QAbstractButton* button = ButtonOf(dialog, id);
  if (!button) return FALSE;
  SetTick(button, true);
  return TRUE;
}

}  // namespace zel
