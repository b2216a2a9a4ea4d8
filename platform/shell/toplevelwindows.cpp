/*
 * Keeps a folder of small files naming the open windows of running programs, and carries messages
 * to those windows over Unix sockets. Register binds a socket, publishes the entry and starts a
 * thread running Serve, which hands each accepted connection to Answer. EnumTopLevelWindows reads
 * the folder back and drops entries whose process has ended. SendWindowMessage needs only a
 * handle, since both sides derive the same socket address from it through SocketAddress. The
 * window object and its thread share one State, and Close ends the thread through an eventfd.
 */
#include "platform/shell/toplevelwindows.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/base/descriptor.h"
#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/shell/internal/stablehash.h"
#include "platform/shell/processes.h"

namespace zel {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kRequestMagic = 0x5a4d5347;  // "ZMSG"
constexpr std::uint32_t kReplyMagic = 0x5a525350;    // "ZRSP"
// ReadEntry stops after this many bytes, so a title that runs past them comes back cut short.
constexpr std::size_t kMaxEntrySize = 16 * 1024;
// A sender that connects and then says nothing must not stall the window.
constexpr std::chrono::milliseconds kRequestReadTimeout{5000};

// Sent as raw memory in host byte order, which works because both ends run on one machine. The
// fixed-width fields add up to 24 bytes with no holes; a change here must reach both sender and
// receiver.
struct Request {
  std::uint32_t magic;
  std::uint32_t message;
  std::uint64_t wParam;
  std::int64_t lParam;
};

struct Reply {
  std::uint32_t magic;
  // Fills the gap before the 8-byte result, so no uninitialised padding goes over the socket.
  std::uint32_t pad;
  std::int64_t result;
};

using Clock = std::chrono::steady_clock;

fs::path RegistryFolder() { return PlatformFolder("windows"); }

// The process's start time in clock ticks since boot (field 22 of its stat
// file); tells a live owner from a later process that got the same id.
std::optional<unsigned long long> ProcessStartTime(pid_t pid) {
  std::string path = "/proc/";
  path += std::to_string(pid);
  path += "/stat";
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[1024];
  ssize_t n;
  do {
    n = read(fd.Get(), buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  // The program name stands in parentheses and may itself hold blanks or a ')', as in "12 (a) b) S
  // 1", so only the last ')' surely ends it.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  // Fields after the name start at 3 (state); the start time is field 22.
  for (int field = 3; field < 22; ++field) {
    const std::size_t blank = rest.find_first_not_of(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank);
    const std::size_t end = rest.find(' ');
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  const std::size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  // When no blank follows the number, find gives npos and substr simply takes the rest.
  return std::strtoull(std::string(rest.substr(start, rest.find(' ', start) - start)).c_str(), nullptr, 10);
}

// "<pid>-<serial>", both decimal; the pid when the handle is well formed.
std::optional<pid_t> HandlePid(std::string_view handle) {
  const std::size_t dash = handle.find('-');
  // The size limit also protects SocketAddress: its prefix and hash take 28 characters, so with 40
  // more the name still fits sun_path.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == handle.size() || handle.size() > 40) return std::nullopt;
  for (std::size_t i = 0; i < handle.size(); ++i)
    if (i != dash && (handle[i] < '0' || handle[i] > '9')) return std::nullopt;
  const long long pid = std::strtoll(std::string(handle.substr(0, dash)).c_str(), nullptr, 10);
  // strtoll stops at its largest value when the digits overflow, so an oversized number is refused
  // here too.
  if (pid <= 0 || pid > 0x7FFFFFFF) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The socket address of a window: abstract, so it needs no file and vanishes
// with its program. Empty length when the platform root cannot be had.
socklen_t SocketAddress(std::string_view handle, sockaddr_un& address) {
  // The root's hash is part of the name, so programs with different platform roots don't reach
  // each other's windows. Normalising first makes "/a/./b" and "/a/b" give the same name.
  const fs::path root = PlatformRoot();
  if (root.empty()) return 0;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  char name[sizeof address.sun_path];
  const int length = std::snprintf(name, sizeof name, "zel-window-%016llx-%.*s",
                                   static_cast<unsigned long long>(shell::StableHash(root.lexically_normal().native())),
                                   static_cast<int>(handle.size()), handle.data());
  // sun_path[0] stays 0: the abstract namespace.
  std::memcpy(address.sun_path + 1, name, static_cast<std::size_t>(length));
  // In the abstract namespace every byte within the length belongs to the name, so trailing zeros
  // must not be counted, or bind and connect would disagree. For "12-000003" the name has 37
  // characters, and the length is 2 for the family, 1 for the leading zero and 37, so 40.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
}

// Waits for `events` on `fd` until `deadline`; true when they came.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // The cast above drops part of a millisecond; adding one keeps poll from waking just short of
    // the deadline and going round again.
    const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 0x7FFFFFFF)));
    // A hangup or socket error also counts as an event; the recv that follows then reports it.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Reads exactly `size` bytes before `deadline`; errno ETIMEDOUT when time ran out.
bool ReadExactly(int fd, void* data, std::size_t size, Clock::time_point deadline) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    if (!WaitFor(fd, POLLIN, deadline)) {
      errno = ETIMEDOUT;
      return false;
    }
    // Never blocks here, so only WaitFor does the waiting. The deadline covers the whole read: a
    // peer sending one byte at a time gains no extra time.
    const ssize_t n = recv(fd, bytes, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // recv leaves errno alone when the peer has closed, so it is set here; SendWindowMessage
      // tells a timeout from a lost window by it.
      if (n == 0) errno = ECONNRESET;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteExactly(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE and could end the program. On
    // a socket with a send timeout, EAGAIN means time ran out, so it is not retried.
    const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the entry file in one rename so a lister never reads half of it.
bool WriteEntry(const fs::path& folder, const std::string& handle, pid_t pid, unsigned long long start,
                std::u16string_view title) {
  std::string text = std::to_string(pid);
  text += '\n';
  text += std::to_string(start);
  text += '\n';
  // The title goes last and unescaped: ReadEntry takes everything after the second newline, so a
  // title may contain newlines itself.
  text += Utf16ToUtf8(title);
  // The leading dot makes HandlePid refuse the name, so a listing passes over the unfinished file.
  // Staying in the same folder keeps the rename within one file system.
  std::string tempName = ".";
  tempName += handle;
  const fs::path temp = folder / tempName;
  UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return false;
  if (!WriteAll(fd.Get(), text)) {
    // unlink may change errno, and Register reports the error that made the write fail.
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  fd.Reset();
  if (rename(temp.c_str(), (folder / handle).c_str()) != 0) {
    const int error = errno;
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  return true;
}

struct Entry {
  pid_t pid = 0;
  unsigned long long start = 0;
  std::string title;
};

// Reads an entry file; empty when it is gone or malformed.
std::optional<Entry> ReadEntry(const fs::path& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text(kMaxEntrySize, '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t n = read(fd.Get(), text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  const std::size_t first = text.find('\n');
  // With no first newline this is npos as well, so one check covers both. In "412\n98765\nNotes"
  // the newlines are at 3 and 9, and the title starts at 10.
  const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos) return std::nullopt;
  Entry entry;
  char* end = nullptr;
  const long long pid = std::strtoll(text.c_str(), &end, 10);
  // The number must end exactly at its newline, so "412x" or an empty first line is refused.
  if (end != text.c_str() + first || pid <= 0 || pid > 0x7FFFFFFF) return std::nullopt;
  entry.pid = static_cast<pid_t>(pid);
  entry.start = std::strtoull(text.c_str() + first + 1, &end, 10);
  if (end != text.c_str() + second) return std::nullopt;
  entry.title = text.substr(second + 1);
  return entry;
}

// Shared by all threads that register windows; the atomic increment gives each its own serial,
// starting at 000000.
std::atomic<unsigned> g_serial{0};

}  // namespace

// Owned jointly by the TopLevelWindow and the lambda its thread runs, so descriptors and handler
// stay valid until both have let go.
struct TopLevelWindow::State {
  std::string handle;
  fs::path entry;
  Handler handler;
  UniqueFd listener;
  // An eventfd that Close writes to and nobody reads, so once signalled it stays readable for
  // every later poll.
  UniqueFd stop;
  std::thread thread;

  void Serve();
  void Answer(int connection);
};

// Takes one connection at a time and finishes it before accepting the next; this is what keeps
// handler calls from overlapping. Other callers wait in the listen queue meanwhile.
void TopLevelWindow::State::Serve() {
  for (;;) {
    pollfd p[2] = {{listener.Get(), POLLIN, 0}, {stop.Get(), POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listener, so closing wins even when callers are queued.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    UniqueFd connection(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection) {
      Answer(connection.Get());
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The caller stays queued; give the process a moment to free descriptors
      // instead of spinning on a listener that stays readable.
      pollfd wait{stop.Get(), POLLIN, 0};
      poll(&wait, 1, 50);
    }
  }
}

void TopLevelWindow::State::Answer(int connection) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // The kernel supplies these credentials, not the sender. A caller of another user is dropped
  // without a reply, which it sees as a closed connection.
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) return;
  Request request{};
  if (!ReadExactly(connection, &request, sizeof request, Clock::now() + kRequestReadTimeout) ||
      request.magic != kRequestMagic)
    return;
  Reply reply{kReplyMagic, 0, 0};
  // The reply goes out only after the handler returns, which is what makes the sender wait.
  // Without a handler the answer is 0.
  if (handler)
    reply.result = handler(request.message, static_cast<WPARAM>(request.wParam), static_cast<LPARAM>(request.lParam));
  // A failure is ignored: the sender may have timed out and left, and the message has been handled
  // anyway.
  WriteExactly(connection, &reply, sizeof reply);
}

TopLevelWindow::TopLevelWindow(std::shared_ptr<State> state) : m_state(std::move(state)) {}
// The moved-from window holds no state, so its destructor does nothing and its Handle is empty.
TopLevelWindow::TopLevelWindow(TopLevelWindow&& other) noexcept : m_state(std::move(other.m_state)) {}

TopLevelWindow& TopLevelWindow::operator=(TopLevelWindow&& other) noexcept {
  if (this != &other) {
    // The window held so far must be closed first: dropping its state while the thread still runs
    // would leave it listed and listening.
    Close();
    m_state = std::move(other.m_state);
  }
  return *this;
}

TopLevelWindow::~TopLevelWindow() { Close(); }

// Does nothing on a closed or moved-from window. The entry goes first, so new listings no longer
// show a window that is about to stop answering.
void TopLevelWindow::Close() {
  if (!m_state) return;
  std::error_code ec;
  fs::remove(m_state->entry, ec);
  const std::uint64_t one = 1;
  while (write(m_state->stop.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  // A handler that drops its own window cannot wait for itself; the thread
  // then ends on its own, holding the state until it does.
  if (m_state->thread.get_id() == std::this_thread::get_id())
    m_state->thread.detach();
  else
    m_state->thread.join();
  m_state.reset();
}

const std::string& TopLevelWindow::Handle() const {
  // Gives a window without state something lasting to return a reference to.
  static const std::string none;
  return m_state ? m_state->handle : none;
}

std::optional<TopLevelWindow> TopLevelWindow::Register(std::u16string_view title, Handler handler) {
  const fs::path folder = RegistryFolder();
  if (folder.empty()) return std::nullopt;
  const pid_t pid = getpid();
  const auto start = ProcessStartTime(pid);
  if (!start) {
    SetLastError(ERROR_GEN_FAILURE);
    return std::nullopt;
  }
  auto state = std::make_shared<State>();
  // The serial is zero-padded so the handles of one program sort in order.
  char handle[48];
  std::snprintf(handle, sizeof handle, "%d-%06u", static_cast<int>(pid), g_serial.fetch_add(1));
  state->handle = handle;
  state->entry = folder / state->handle;
  state->handler = std::move(handler);

  sockaddr_un address{};
  const socklen_t length = SocketAddress(state->handle, address);
  if (length == 0) return std::nullopt;
  state->listener.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  state->stop.Reset(eventfd(0, EFD_CLOEXEC));
  // The order matters: the entry is written only once the socket listens, so a window found in a
  // listing can be reached. Callers arriving before the thread starts wait in the queue of 16.
  if (!state->listener || !state->stop ||
      bind(state->listener.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      listen(state->listener.Get(), 16) != 0 || !WriteEntry(folder, state->handle, pid, *start, title)) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  // The lambda's own copy of the pointer keeps the state alive if Close has to detach the thread.
  state->thread = std::thread([state] { state->Serve(); });
  SetLastError(ERROR_SUCCESS);
  return TopLevelWindow(std::move(state));
}

std::vector<TopLevelWindowInfo> EnumTopLevelWindows() {
  std::vector<TopLevelWindowInfo> windows;
  const fs::path folder = RegistryFolder();
  if (folder.empty()) return windows;
  std::error_code ec;
  // With the error code given, a folder that can't be opened yields an empty list rather than an
  // exception.
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    const std::string name = item.path().filename().string();
    const auto namedPid = HandlePid(name);
    if (!namedPid) continue;  // a file being written, or not ours
    const auto entry = ReadEntry(item.path());
    if (!entry) continue;
    // An ended process has no start time, and an empty optional differs from any value, so its
    // entry is removed just like one whose process id was reused.
    if (entry->pid != *namedPid || ProcessStartTime(entry->pid) != entry->start) {
      std::error_code ignored;
      fs::remove(item.path(), ignored);
      continue;
    }
    windows.push_back({name, entry->pid, Utf8ToUtf16(entry->title)});
  }
  std::sort(windows.begin(), windows.end(), [](const TopLevelWindowInfo& a, const TopLevelWindowInfo& b) {
    if (a.processId != b.processId) return a.processId < b.processId;
    // Shorter handles first keeps the order once serials outgrow six digits: as plain text
    // "5-1000000" would come before "5-999999".
    if (a.handle.size() != b.handle.size()) return a.handle.size() < b.handle.size();
    return a.handle < b.handle;
  });
  return windows;
}

std::optional<TopLevelWindowInfo> FindTopLevelWindow(std::u16string_view title, pid_t processId) {
  // Among equal titles the lowest process id wins, then the earliest registered.
  for (auto& window : EnumTopLevelWindows())
    if (window.title == title && (processId == 0 || window.processId == processId)) return std::move(window);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return std::nullopt;
}

std::optional<LRESULT> SendWindowMessage(std::string_view handle, UINT message, WPARAM wParam, LPARAM lParam,
                                         std::chrono::milliseconds timeout) {
  const auto fail = [](DWORD error) -> std::optional<LRESULT> {
    SetLastError(error);
    return std::nullopt;
  };
  if (!HandlePid(handle)) return fail(ERROR_INVALID_WINDOW_HANDLE);
  sockaddr_un address{};
  const socklen_t length = SocketAddress(handle, address);
  if (length == 0) return std::nullopt;
  // Taken before connecting, so time spent in the caller queue shortens the wait for the reply.
  // With a timeout of zero the request may still be sent, but the read gives up at once.
  const auto deadline = Clock::now() + timeout;

  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(ErrorFromErrno(errno));
  // A window whose queue of callers is full makes connect wait: bound it too.
  const auto ms = std::max<long long>(1, timeout.count());
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int r;
  do {
    r = connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // No socket listens under that name, so the window has closed or its program has ended.
    if (errno == ECONNREFUSED || errno == ENOENT) return fail(ERROR_INVALID_WINDOW_HANDLE);
    // A connect that used up the send timeout waiting for a place in the queue reports EAGAIN.
    if (errno == EAGAIN || errno == EINPROGRESS || errno == ETIMEDOUT) return fail(ERROR_TIMEOUT);
    return fail(ErrorFromErrno(errno));
  }
  const Request request{kRequestMagic, message, static_cast<std::uint64_t>(wParam), static_cast<std::int64_t>(lParam)};
  if (!WriteExactly(fd.Get(), &request, sizeof request)) {
    return fail(errno == EAGAIN ? ERROR_TIMEOUT : ErrorFromErrno(errno));
  }
  Reply reply{};
  if (!ReadExactly(fd.Get(), &reply, sizeof reply, deadline)) {
    // The window went away while handling: as good as no window.
    return fail(errno == ETIMEDOUT ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
  }
  if (reply.magic != kReplyMagic) return fail(ERROR_INVALID_DATA);
  SetLastError(ERROR_SUCCESS);
  return static_cast<LRESULT>(reply.result);
}

}  // namespace zel
