// Top-level windows of the platform's programs, seen across processes.
//
// A program registers a window (its title and its own process id) with
// TopLevelWindow::Register; any program can list the registered windows and
// send one a message, waiting for the window's answer, as one program of the
// original platform finds and drives another's window.
//
// The registry is the folder "windows" of the platform root: one small file
// per window ("<pid>-<serial>": process id, process start time, title),
// written in one rename. Each window listens on its own Unix socket in the
// abstract namespace (so no path length limit and nothing left behind when
// its program dies), named after the platform root and the window's handle.
// Entries of processes that have ended (or whose id now belongs to another
// process) are skipped and removed when windows are listed. Only programs of
// the same user are answered.
//
// Threads: each window has its own listening thread, and its handler runs
// there, one message at a time. A Qt program that wants the message on its
// user-interface thread hands it over itself (a blocking queued call), and
// must then not destroy the window from that thread while a message waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/window.h"

namespace zel {

// A registered window as others see it.
struct TopLevelWindowInfo {
  std::string handle;  // "<pid>-<serial>", what SendWindowMessage takes
  pid_t processId = 0;
  std::u16string title;
};

// A window of this program, listed and reachable while the object lives.
class ZEL_PLATFORM_API TopLevelWindow {
 public:
  using Handler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

  // Registers a window titled `title` whose messages `handler` answers (on
  // the window's thread). Empty with last error set when the registry folder
  // or the socket cannot be had.
  static std::optional<TopLevelWindow> Register(std::u16string_view title, Handler handler);

  TopLevelWindow(TopLevelWindow&&) noexcept;
  TopLevelWindow& operator=(TopLevelWindow&&) noexcept;
  // Leaves the registry, then waits for a message being handled to finish.
  ~TopLevelWindow();

  const std::string& Handle() const;

  struct State;

 private:
  explicit TopLevelWindow(std::shared_ptr<State> state);
  void Close();
  // Shared with the listening thread, which may outlive a window that a
  // handler dropped from within.
  std::shared_ptr<State> m_state;
};

// The registered windows of live programs, by process id, then in the order
// each program registered them.
ZEL_PLATFORM_API std::vector<TopLevelWindowInfo> EnumTopLevelWindows();

// The first window titled exactly `title`, of process `processId` unless 0.
ZEL_PLATFORM_API std::optional<TopLevelWindowInfo> FindTopLevelWindow(std::u16string_view title, pid_t processId = 0);

// How long SendWindowMessage waits by default for a window's answer.
inline constexpr std::chrono::milliseconds kSendWindowMessageTimeout{5000};

// Sends a message to the window and waits until its handler has answered;
// answers what the handler returned. Empty with last error set:
// ERROR_INVALID_WINDOW_HANDLE (1400) when no such window lives,
// ERROR_TIMEOUT when no answer came within `timeout` (its program hangs or is
// busy with another message; the message may still be handled later), else
// the error of the failed transfer.
ZEL_PLATFORM_API std::optional<LRESULT> SendWindowMessage(std::string_view handle, UINT message, WPARAM wParam,
                                                          LPARAM lParam,
                                                          std::chrono::milliseconds timeout = kSendWindowMessageTimeout);

}  // namespace zel
