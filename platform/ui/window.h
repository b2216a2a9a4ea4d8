// Window handles and posted window messages.
//
// A window handle names a message target: something that takes posted
// messages and delivers them, in order, on the thread that owns it. Handles
// are looked up in one process-wide table, so posting to a window that has
// gone fails cleanly instead of touching freed memory, which matters because
// media threads post while the user-interface thread closes windows.
//
// Two targets exist: MessageQueue, a plain queue read by whoever owns it (no
// Qt needed, used by tests and windowless programs), and QtMessageTarget,
// which delivers on the thread of the Qt object it creates (the
// user-interface thread when created there).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/base/types.h"

struct HWND__;
using HWND = HWND__*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// The standard messages the package's windows take.
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_INITDIALOG = 0x0110;
// wParam: the command's identifier in the low word.
inline constexpr UINT WM_COMMAND = 0x0111;

namespace zel {

struct WindowMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Something that owns a window handle and delivers what is posted to it.
class ZEL_PLATFORM_API MessageTarget {
 public:
  MessageTarget();
  virtual ~MessageTarget();  // the handle stops taking messages before the target goes
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  HWND Handle() const { return m_hwnd; }

  // Called with the handle table locked, from the posting thread: queue the
  // message and return at once; never call back into the handle table.
  virtual void Enqueue(const WindowMessage& message) = 0;

 protected:
  // Derived destructors call this first, so no post reaches a half-destroyed target.
  void Unregister();

 private:
  HWND m_hwnd;
};

// Queues `message` for the window; safe from any thread. FALSE with last error
// ERROR_INVALID_WINDOW_HANDLE when `hwnd` is null or names no live window.
ZEL_PLATFORM_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// True while `hwnd` names a live window.
ZEL_PLATFORM_API bool IsWindow(HWND hwnd);

// A window that is only a message queue; its owner takes messages with Get or Peek.
class ZEL_PLATFORM_API MessageQueue final : public MessageTarget {
 public:
  MessageQueue() = default;
  ~MessageQueue() override;

  void Enqueue(const WindowMessage& message) override;
  // The oldest message, waiting up to `timeout`; empty when none came.
  std::optional<WindowMessage> Get(std::chrono::milliseconds timeout);
  // The oldest message without waiting; empty when none is queued.
  std::optional<WindowMessage> Peek();
  std::size_t Pending() const;

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_arrived;
  std::deque<WindowMessage> m_messages;
};

// A window whose messages are handed to `handler` on the thread that created
// it, through that thread's Qt event loop. Needs a Qt application object.
class ZEL_PLATFORM_API QtMessageTarget final : public MessageTarget {
 public:
  using Handler = std::function<void(const WindowMessage&)>;
  explicit QtMessageTarget(Handler handler);
  ~QtMessageTarget() override;

  void Enqueue(const WindowMessage& message) override;

  struct Receiver;

 private:
  std::unique_ptr<Receiver> m_receiver;
};

}  // namespace zel
