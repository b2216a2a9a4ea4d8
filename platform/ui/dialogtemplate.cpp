#include "platform/ui/dialogtemplate.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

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
  QPointer<QWidget> widget;
  std::unique_ptr<ControlHandle> handle;
};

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
    setMinimumSize(units.X(dialog.cx), units.Y(dialog.cy));
    for (int i = 0; i < dialog.controlCount; ++i) AddControl(dialog.controls[i], units);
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
    }
    widget->setGeometry(units.X(c.x), units.Y(c.y), units.X(c.cx), units.Y(c.cy));
    widget->setFocusPolicy((c.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    m_controls.push_back({id, widget, std::move(handle)});
  }

  void Command(int id, WORD code, HWND control) {
    if (m_onCommand) m_onCommand(id, code, control);
  }

  ControlHandle m_handle;
  std::u16string m_caption;
  DialogCommandFn m_onCommand;
  std::function<void()> m_onDestroyed;
  std::vector<Control> m_controls;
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
  if (auto* button = qobject_cast<QPushButton*>(widget.data())) return FromQString(button->text());
  return {};
}

BOOL SetWindowText(HWND window, std::u16string_view text) {
  const QPointer<QWidget> widget = FindControl(window);
  if (auto* edit = qobject_cast<QLineEdit*>(widget.data())) {
    edit->setText(ToQString(text));
  } else if (auto* label = qobject_cast<QLabel*>(widget.data())) {
    label->setText(ToQString(text));
  } else if (auto* button = qobject_cast<QPushButton*>(widget.data())) {
    button->setText(ToQString(text));
  } else {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // namespace zel
