/*
 * Keeps the process-wide table from handles to targets and carries posted messages to them.
 * PostMessage calls the target's Enqueue with the table locked; a MessageQueue then stores the
 * message for Get, while a QtMessageTarget turns it into an event for its receiver's thread.
 * Removal takes the same lock, so a target that unregisters before its members go cannot vanish
 * during a post.
 */
#include "platform/ui/window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <unordered_map>

#include "platform/base/lasterror.h"

namespace zel {
namespace {

// Handles are counters, never reused, so a stale handle cannot reach a new window.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<std::uintptr_t, MessageTarget*> targets;
  std::uintptr_t next = 0x10000;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives every window, static ones included
  return *table;
}

std::uintptr_t Key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

}  // namespace

MessageTarget::MessageTarget() {
  HandleTable& t = Table();
  std::lock_guard guard(t.lock);
  const std::uintptr_t key = t.next;
  // The first two handles are 0x10000 and 0x10004, so null stays free to mean no window.
  t.next += 4;
  t.targets.emplace(key, this);
  m_hwnd = reinterpret_cast<HWND>(key);
}

MessageTarget::~MessageTarget() { Unregister(); }

// Runs twice for the derived targets, from their own destructor and from the base's; the second
// erase finds nothing and changes nothing.
void MessageTarget::Unregister() {
  HandleTable& t = Table();
  std::lock_guard guard(t.lock);
  t.targets.erase(Key(m_hwnd));
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HandleTable& t = Table();
  {
    std::lock_guard guard(t.lock);
    const auto it = t.targets.find(Key(hwnd));
    if (it != t.targets.end()) {
      it->second->Enqueue({hwnd, message, wParam, lParam});
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

bool IsWindow(HWND hwnd) {
  HandleTable& t = Table();
  std::lock_guard guard(t.lock);
  return t.targets.contains(Key(hwnd));
}

MessageQueue::~MessageQueue() { Unregister(); }

void MessageQueue::Enqueue(const WindowMessage& message) {
  {
    std::lock_guard guard(m_lock);
    m_messages.push_back(message);
  }
  // Notified after the queue's lock is released, so the woken reader need not wait for it.
  m_arrived.notify_one();
}

std::optional<WindowMessage> MessageQueue::Get(std::chrono::milliseconds timeout) {
  std::unique_lock guard(m_lock);
  // The condition is tested before waiting and after each wake-up, so a spurious wake-up never
  // reads an empty queue and a timeout of 0 returns at once.
  if (!m_arrived.wait_for(guard, timeout, [this] { return !m_messages.empty(); })) return std::nullopt;
  const WindowMessage m = m_messages.front();
  m_messages.pop_front();
  return m;
}

std::optional<WindowMessage> MessageQueue::Peek() { return Get(std::chrono::milliseconds(0)); }

std::size_t MessageQueue::Pending() const {
  std::lock_guard guard(m_lock);
  return m_messages.size();
}

namespace {

const QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WindowMessageEvent final : public QEvent {
 public:
  explicit WindowMessageEvent(const WindowMessage& m) : QEvent(kWindowMessageEvent), message(m) {}
  WindowMessage message;
};

}  // namespace

// Lives on the creating thread; Qt hands posted events to it there.
struct QtMessageTarget::Receiver final : QObject {
  explicit Receiver(Handler h) : handler(std::move(h)) {}
  bool event(QEvent* e) override {
    if (e->type() != kWindowMessageEvent) return QObject::event(e);
    // Runs from the event loop, not inside the posting call that holds the table's lock, so the
    // handler may itself post messages.
    if (handler) handler(static_cast<WindowMessageEvent*>(e)->message);
    return true;
  }
  Handler handler;
};

QtMessageTarget::QtMessageTarget(Handler handler) : m_receiver(std::make_unique<Receiver>(std::move(handler))) {}

QtMessageTarget::~QtMessageTarget() {
  Unregister();
  // Events still queued for the receiver are discarded with it.
}

void QtMessageTarget::Enqueue(const WindowMessage& message) {
  // postEvent takes ownership of the event, so it must come from the heap.
  QCoreApplication::postEvent(m_receiver.get(), new WindowMessageEvent(message));
}

}  // namespace zel
