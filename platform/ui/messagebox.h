// The message-box service: every message box of every program of the package
// goes through it.
//
// It shows a Qt message box with an OK button when a Qt application runs (or
// can run: a display is there), and writes "caption: text" to standard error
// when there is no display. Tests install a MessageBoxRecorder, which records
// instead of showing, so nothing waits for a click.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zel {

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Shows `text` under `caption` and waits for OK; answers IDOK. Safe from any
// thread: a box asked for off the user-interface thread is shown on it.
ZEL_PLATFORM_API int MessageBox(std::u16string_view text, std::u16string_view caption, UINT type = MB_OK);

// Whether Qt can show a window to a user here. The offscreen and minimal
// platforms have no user to click, so they count as none.
ZEL_PLATFORM_API bool HasDisplay();

// Whether a window can really be opened on the display HasDisplay names (a
// stale DISPLAY names one that nobody serves). The window system library
// ends the whole process when it cannot reach its display, so the attempt is
// made in a throw-away child, with `argv` as the user-interface layer's
// command line (null: a name of its own). Asked once per process; false
// without a display.
ZEL_PLATFORM_API bool DisplayReachable(int argc = 0, char** argv = nullptr);

struct ShownMessageBox {
  std::u16string text;
  std::u16string caption;
  UINT type;
};

// While alive, message boxes are recorded here instead of shown.
class ZEL_PLATFORM_API MessageBoxRecorder {
 public:
  MessageBoxRecorder();
  ~MessageBoxRecorder();
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  std::vector<ShownMessageBox> Shown() const;
  void Record(ShownMessageBox box);
  // Runs `action` after each box is recorded, outside the recorder's locks,
  // where a shown box runs its own event loop: a test may handle events
  // there as that loop would, and see what the program does meanwhile.
  void WhileShown(std::function<void()> action);
  std::function<void()> WhileShownAction() const;

 private:
  mutable std::mutex m_lock;
  std::vector<ShownMessageBox> m_shown;
  std::function<void()> m_whileShown;
  MessageBoxRecorder* m_previous;
};

}  // namespace zel
