// Dialog templates and the dialogs built from them.
//
// A module keeps its dialogs as templates: the controls with their
// identifiers, texts and places in dialog units of the dialog's font, as the
// original resource scripts lay them out. DialogView builds one into Qt
// widgets: a plain child widget holding one widget per control, each with a
// window handle, so code written against control identifiers (the language
// manager, property pages) walks it as it would the original dialog.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"

namespace zel {

// ComboBox is a drop-down list (no typing); its height in the template is the
// height with the list dropped. Slider is a track bar. RichEdit holds text in
// several lines with a default character format.
enum class ControlKind { Static, Edit, PushButton, ComboBox, CheckBox, RadioButton, GroupBox, Slider, RichEdit };

inline constexpr DWORD WS_TABSTOP = 0x00010000;
// On a radio button: the first of a group; the group runs to the next one so marked.
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_READONLY = 0x0800;
// Slider styles: vertical, ticks on both sides, a tooltip with the position.
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_BOTH = 0x0008;
inline constexpr DWORD TBS_TOOLTIPS = 0x0100;
// Notification codes a control sends with its command.
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD CBN_SELCHANGE = 1;
inline constexpr WORD EN_CHANGE = 0x0300;
// The identifier of labels that nobody asks for.
inline constexpr int IDC_STATIC = -1;

constexpr WPARAM MAKEWPARAM(WORD low, WORD high) { return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16); }
constexpr WORD LOWORD(WPARAM v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(WPARAM v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }

struct DialogControl {
  ControlKind kind;
  int id;
  const char16_t* text;
  int x, y, cx, cy;  // dialog units
  DWORD style;
};

struct DialogTemplate {
  int id;
  const char16_t* caption;  // empty for a child dialog
  int cx, cy;               // dialog units
  const char16_t* fontFace;
  int pointSize;
  const DialogControl* controls;
  int controlCount;
};

// A control told its dialog of a change: identifier, notification code, the
// control's window. On the user-interface thread.
using DialogCommandFn = std::function<void(int id, WORD code, HWND control)>;
// A slider moved (by the user: dragging, keys, clicks on the track): its
// identifier, its window and its new position.
using DialogScrollFn = std::function<void(int id, HWND control, int position)>;

// A dialog built from a template. The widget belongs to its Qt parent; this
// object lives exactly as long as the widget, so hold it only while the
// widget is known to be alive (or watch it through OnDestroyed).
class ZEL_PLATFORM_API DialogView : public DialogWindow {
 public:
  // Builds the dialog as a child of `parent` (a QWidget*, may be null). Needs a
  // Qt application object.
  static DialogView* Create(const DialogTemplate& dialog, void* parent, DialogCommandFn onCommand);

  virtual void* Widget() const = 0;  // the QWidget
  virtual HWND Handle() const = 0;
  // Called once when the widget goes.
  virtual void OnDestroyed(std::function<void()> done) = 0;
  // Sliders report here (the vertical-scroll notification of the original).
  virtual void OnScroll(DialogScrollFn scrolled) = 0;

 protected:
  ~DialogView() override = default;
};

// The window of control `id` of a dialog built from a template; null (last
// error ERROR_INVALID_WINDOW_HANDLE) when there is no such dialog or control.
ZEL_PLATFORM_API HWND GetDlgItem(HWND dialog, int id);
// A control's text (an edit's contents, a label's or button's caption);
// empty when `window` is no control.
ZEL_PLATFORM_API std::u16string GetWindowText(HWND window);
// FALSE when `window` is no control.
ZEL_PLATFORM_API BOOL SetWindowText(HWND window, std::u16string_view text);
// The Qt widget of a control (QLabel, QLineEdit, QPushButton, QComboBox,
// QCheckBox, QRadioButton, QGroupBox, QSlider, QTextEdit by kind), or of a
// dialog built from a template; null when `window` is neither.
ZEL_PLATFORM_API void* ControlWidget(HWND window);
// Check boxes and radio buttons: 1 ticked, 0 not (also for any other window).
ZEL_PLATFORM_API UINT IsDlgButtonChecked(HWND dialog, int id);
ZEL_PLATFORM_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
// Ticks `id` and clears the other radio buttons first..last; an `id` outside
// the range clears them all.
ZEL_PLATFORM_API BOOL CheckRadioButton(HWND dialog, int first, int last, int id);

}  // namespace zel
