// The interposer: LD_PRELOAD puts these definitions of the device-facing C
// library calls in front of the C library's (and of a sanitizer runtime's),
// so a program that opens a device node named in $ZEL_EMUCAM_CONFIG talks to
// an emulated camera and everything else goes on to the real functions.
//
// Why it is built this way:
// - An emulated device's fd is a real timerfd, armed to turn readable when a
//   frame is ready (or the device is gone), so the caller can poll it with
//   its own fds, epoll it, fcntl it and close it; O_NONBLOCK is read back
//   from it at every DQBUF.
// - poll/ppoll/select on a set holding an emulated fd answer that fd from
//   the device's queue exactly (POLLERR when not streaming, as the driver),
//   and sleep in the real poll on the others.
// - Calls may arrive before this library's constructors ran (from other
//   libraries' constructors, the loader, a sanitizer runtime), so nothing
//   here needs a constructor: owned fds are a constant-initialised atomic
//   bitmap and the rest is built on first use. The next definitions are
//   looked up with dlsym(RTLD_NEXT); a call re-entering during that lookup
//   goes straight to the system call.
// - The emulator's own file access uses system calls, never the interposed
//   names, so it never comes back into itself while holding its lock.
#undef _FORTIFY_SOURCE  // this file defines the functions fortification wraps
#include <dlfcn.h>
#include <linux/videodev2.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/testsupport/emucam/config.h"
#include "platform/testsupport/emucam/device.h"
#include "platform/testsupport/emucam/real.h"

#define EMUCAM_EXPORT extern "C" __attribute__((visibility("default")))

namespace zel::emucam {
namespace {

// ---- The next definitions ------------------------------------------------

thread_local bool t_resolving = false;

void* Next(std::atomic<void*>& slot, const char* name) {
  void* fn = slot.load(std::memory_order_acquire);
  if (fn != nullptr || t_resolving) {
    return fn;
  }
  t_resolving = true;
  fn = dlsym(RTLD_NEXT, name);
  t_resolving = false;
  slot.store(fn, std::memory_order_release);
  return fn;
}

#define EMUCAM_NEXT(name, type)            \
  static std::atomic<void*> slot_##name{}; \
  auto next_##name = reinterpret_cast<type>(Next(slot_##name, #name))

// ---- Owned fds --------------------------------------------------------------

constexpr int kBitmapFds = 1 << 16;
std::atomic<uint64_t> g_owned[kBitmapFds / 64];
std::atomic<int> g_owned_high{0};  // owned fds past the bitmap

void MarkOwned(int fd, bool owned) {
  if (fd >= kBitmapFds) {
    g_owned_high.fetch_add(owned ? 1 : -1);
    return;
  }
  const uint64_t bit = uint64_t{1} << (fd % 64);
  if (owned) {
    g_owned[fd / 64].fetch_or(bit);
  } else {
    g_owned[fd / 64].fetch_and(~bit);
  }
}

// May be owned: the caller confirms under the lock.
bool MaybeOwned(int fd) {
  if (fd < 0) {
    return false;
  }
  if (fd >= kBitmapFds) {
    return g_owned_high.load() > 0;
  }
  return (g_owned[fd / 64].load(std::memory_order_relaxed) >> (fd % 64)) & 1u;
}

// ---- Emulator state ---------------------------------------------------------

struct Handle {
  std::shared_ptr<Device> device;
};

struct State {
  std::mutex mutex;
  std::string config_path;
  std::string state_path;
  int64_t last_check_ns = 0;
  struct timespec mtime {};
  off_t size = -1;
  ino_t inode = 0;
  Config config;
  std::map<std::string, std::shared_ptr<Device>> devices;  // kept for the process, as hardware is
  std::unordered_map<int, Handle> handles;
};

// Never destroyed: calls keep coming while the process exits.
State* GetState() {
  static State* state = [] {
    auto* s = new State;
    if (const char* path = std::getenv("ZEL_EMUCAM_CONFIG"); path != nullptr && *path != '\0') {
      s->config_path = path;
      s->state_path = s->config_path + ".state";
    }
    return s;
  }();
  return state;
}

constexpr int64_t kReloadNs = 50 * 1000 * 1000;
constexpr size_t kMaxConfigBytes = 1 << 20;

bool ReadWholeFile(const std::string& path, std::string& text) {
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) {
    return false;
  }
  text.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = static_cast<ssize_t>(syscall(SYS_read, fd, chunk, sizeof(chunk)));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0 || text.size() + static_cast<size_t>(n) > kMaxConfigBytes) {
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  syscall(SYS_close, fd);
  return true;
}

void WriteWholeFile(const std::string& path, const std::string& text) {
  // Written aside and renamed so a test in another process never reads half of it.
  const std::string temp = path + ".tmp";
  const int fd =
      static_cast<int>(syscall(SYS_openat, AT_FDCWD, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd < 0) {
    return;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = static_cast<ssize_t>(syscall(SYS_write, fd, text.data() + done, text.size() - done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  syscall(SYS_close, fd);
  syscall(SYS_renameat, AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str());
}

// The config is looked at no more often than every 50 ms and read again
// when it changed, so a test can change a running program's camera.
void MaybeReload(State& state) {
  if (state.config_path.empty()) {
    return;
  }
  const int64_t now = MonotonicNs();
  if (state.last_check_ns != 0 && now - state.last_check_ns < kReloadNs) {
    return;
  }
  state.last_check_ns = now;
  struct stat st {};
  if (syscall(SYS_newfstatat, AT_FDCWD, state.config_path.c_str(), &st, 0) != 0) {
    st = {};
    st.st_size = -2;  // a missing file is a change too: every device goes away
  }
  if (st.st_size == state.size && st.st_ino == state.inode && st.st_mtim.tv_sec == state.mtime.tv_sec &&
      st.st_mtim.tv_nsec == state.mtime.tv_nsec) {
    return;
  }
  state.size = st.st_size;
  state.inode = st.st_ino;
  state.mtime = st.st_mtim;
  std::string text;
  if (st.st_size == -2 || !ReadWholeFile(state.config_path, text)) {
    text.clear();
  }
  state.config = ParseConfig(text);
  for (auto& [path, device] : state.devices) {
    const DeviceConfig* config = FindDevice(state.config, path);
    device->SetGone(config == nullptr);
    if (config != nullptr) {
      device->SetConfig(*config);
    }
  }
}

void SaveControls(State& state) {
  bool changed = false;
  for (auto& [path, device] : state.devices) {
    changed = changed || device->controls_changed();
    device->clear_controls_changed();
  }
  if (!changed || state.state_path.empty()) {
    return;
  }
  std::string text;
  for (auto& [path, device] : state.devices) {
    text += '[';
    text += path;
    text += "]\n";
    text += device->ControlState();
  }
  WriteWholeFile(state.state_path, text);
}

Handle* FindHandle(State& state, int fd) {
  auto it = state.handles.find(fd);
  return it == state.handles.end() ? nullptr : &it->second;
}

// -1 when the path is not an emulated device's; otherwise the new fd, or
// -2 with errno set.
int EmulatedOpen(const char* path, int flags) {
  if (path == nullptr || path[0] != '/') {
    return -1;
  }
  State& state = *GetState();
  if (state.config_path.empty()) {
    return -1;
  }
  std::lock_guard lock(state.mutex);
  MaybeReload(state);
  const DeviceConfig* config = FindDevice(state.config, path);
  if (config == nullptr) {
    // A device that was there and went away is gone, not someone else's file.
    if (state.devices.count(path) != 0) {
      errno = ENOENT;
      return -2;
    }
    return -1;
  }
  if (config->unplug) {
    errno = ENODEV;
    return -2;
  }
  if (config->open_error != 0) {
    errno = config->open_error;
    return -2;
  }
  const int fd = timerfd_create(CLOCK_MONOTONIC, ((flags & O_NONBLOCK) ? TFD_NONBLOCK : 0) |
                                                     ((flags & O_CLOEXEC) ? TFD_CLOEXEC : 0));
  if (fd < 0) {
    return -2;  // errno as timerfd_create left it (EMFILE, ENFILE, ENOMEM)
  }
  auto& device = state.devices[path];
  if (!device) {
    device = std::make_shared<Device>(*config);
  }
  state.handles[fd] = Handle{device};
  MarkOwned(fd, true);
  return fd;
}

// Blocks (lock released) until a frame is ready, the stream stops or the device goes.
int EmulatedIoctl(int fd, unsigned long request, void* arg) {
  State& state = *GetState();
  std::unique_lock lock(state.mutex);
  for (;;) {
    MaybeReload(state);
    Handle* handle = FindHandle(state, fd);
    if (handle == nullptr) {
      return EBADF;
    }
    std::shared_ptr<Device> device = handle->device;
    const bool nonblocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
    const int error = device->Ioctl(fd, request, arg);
    device->SyncReadiness(fd);
    SaveControls(state);
    if (error != EAGAIN || request != VIDIOC_DQBUF || nonblocking) {
      return error;
    }
    const int64_t wait = std::min<int64_t>(device->WaitHint(), kReloadNs);
    lock.unlock();
    const timespec ts{0, static_cast<long>(wait)};
    nanosleep(&ts, nullptr);
    lock.lock();
  }
}

int64_t RemainingMs(int64_t deadline_ns) {
  if (deadline_ns < 0) {
    return -1;
  }
  const int64_t left = deadline_ns - MonotonicNs();
  return left <= 0 ? 0 : (left + 999999) / 1000000;
}

int PassPoll(struct pollfd* fds, nfds_t count, int timeout_ms, const sigset_t* sigmask = nullptr);

// poll over a set holding emulated fds: those are answered from their
// device, the rest by the real poll, sleeping at most until an emulated fd
// may change (a frame falls due, or the config may have been edited).
int EmulatedPoll(struct pollfd* fds, nfds_t count, int timeout_ms, const sigset_t* sigmask = nullptr) {
  State& state = *GetState();
  const int64_t deadline = timeout_ms < 0 ? -1 : MonotonicNs() + int64_t{timeout_ms} * 1000000;
  std::vector<struct pollfd> others(fds, fds + count);
  std::vector<short> emulated(count, 0);
  std::vector<bool> is_emulated(count, false);
  for (;;) {
    int ready = 0;
    int64_t next_due = MonotonicNs() + kReloadNs;
    {
      std::lock_guard lock(state.mutex);
      MaybeReload(state);
      for (nfds_t i = 0; i < count; ++i) {
        Handle* handle = FindHandle(state, fds[i].fd);
        is_emulated[i] = handle != nullptr;
        others[i].fd = handle != nullptr ? -1 : fds[i].fd;
        emulated[i] = 0;
        if (handle != nullptr) {
          emulated[i] = handle->device->PollEvents(fds[i].fd, fds[i].events, next_due);
          handle->device->SyncReadiness(fds[i].fd);
        }
        ready += emulated[i] != 0 ? 1 : 0;
      }
    }
    int64_t wait = ready > 0 ? 0 : (next_due - MonotonicNs() + 999999) / 1000000;
    wait = std::max<int64_t>(wait, 0);
    const int64_t left = RemainingMs(deadline);
    if (left >= 0) {
      wait = std::min(wait, left);
    }
    const int result = PassPoll(others.data(), count, static_cast<int>(wait), sigmask);
    if (result < 0) {
      return result;
    }
    int total = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = is_emulated[i] ? emulated[i] : others[i].revents;
      total += fds[i].revents != 0 ? 1 : 0;
    }
    if (total > 0 || RemainingMs(deadline) == 0) {
      return total;
    }
  }
}

bool AnyOwned(const struct pollfd* fds, nfds_t count) {
  for (nfds_t i = 0; i < count; ++i) {
    if (MaybeOwned(fds[i].fd)) {
      return true;
    }
  }
  return false;
}

// ---- Passing on -------------------------------------------------------------

int PassPpoll(struct pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* sigmask) {
  EMUCAM_NEXT(ppoll, int (*)(struct pollfd*, nfds_t, const timespec*, const sigset_t*));
  if (next_ppoll != nullptr) {
    return next_ppoll(fds, count, timeout, sigmask);
  }
  return static_cast<int>(syscall(SYS_ppoll, fds, count, timeout, sigmask, _NSIG / 8));
}

int PassPoll(struct pollfd* fds, nfds_t count, int timeout_ms, const sigset_t* sigmask) {
  const timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
  if (sigmask != nullptr) {
    return PassPpoll(fds, count, timeout_ms < 0 ? nullptr : &ts, sigmask);
  }
  EMUCAM_NEXT(poll, int (*)(struct pollfd*, nfds_t, int));
  if (next_poll != nullptr) {
    return next_poll(fds, count, timeout_ms);
  }
  return PassPpoll(fds, count, timeout_ms < 0 ? nullptr : &ts, nullptr);
}

int PassOpenat(const char* symbol, std::atomic<void*>& slot, int dirfd, const char* path, int flags, mode_t mode) {
  void* fn = Next(slot, symbol);
  if (fn != nullptr) {
    return reinterpret_cast<int (*)(int, const char*, int, ...)>(fn)(dirfd, path, flags, mode);
  }
  return static_cast<int>(syscall(SYS_openat, dirfd, path, flags, mode));
}

int PassOpen(const char* symbol, std::atomic<void*>& slot, const char* path, int flags, mode_t mode) {
  void* fn = Next(slot, symbol);
  if (fn != nullptr) {
    return reinterpret_cast<int (*)(const char*, int, ...)>(fn)(path, flags, mode);
  }
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

bool NeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

int OpenCommon(const char* symbol, std::atomic<void*>& slot, const char* path, int flags, mode_t mode) {
  const int fd = EmulatedOpen(path, flags);
  if (fd == -1) {
    return PassOpen(symbol, slot, path, flags, mode);
  }
  return fd < 0 ? -1 : fd;
}

int OpenatCommon(const char* symbol, std::atomic<void*>& slot, int dirfd, const char* path, int flags,
                 mode_t mode) {
  const int fd = EmulatedOpen(path, flags);
  if (fd == -1) {
    return PassOpenat(symbol, slot, dirfd, path, flags, mode);
  }
  return fd < 0 ? -1 : fd;
}

std::atomic<void*> g_open{}, g_open64{}, g_openat{}, g_openat64{}, g_open_2{}, g_open64_2{}, g_openat_2{};

}  // namespace

void* RealMmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  EMUCAM_NEXT(mmap, void* (*)(void*, size_t, int, int, int, off_t));
  if (next_mmap != nullptr) {
    return next_mmap(addr, length, prot, flags, fd, offset);
  }
  return reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}

int RealMunmap(void* addr, size_t length) {
  EMUCAM_NEXT(munmap, int (*)(void*, size_t));
  if (next_munmap != nullptr) {
    return next_munmap(addr, length);
  }
  return static_cast<int>(syscall(SYS_munmap, addr, length));
}

int RealClose(int fd) {
  EMUCAM_NEXT(close, int (*)(int));
  if (next_close != nullptr) {
    return next_close(fd);
  }
  return static_cast<int>(syscall(SYS_close, fd));
}

int RealPoll(struct pollfd* fds, nfds_t count, int timeout_ms) { return PassPoll(fds, count, timeout_ms); }

}  // namespace zel::emucam

using namespace zel::emucam;  // NOLINT: the exported names must stay unqualified C symbols

// ---- Exported definitions ---------------------------------------------------

#define EMUCAM_MODE(flags)                 \
  mode_t mode = 0;                         \
  if (NeedsMode(flags)) {                  \
    va_list args;                          \
    va_start(args, flags);                 \
    mode = static_cast<mode_t>(va_arg(args, int)); \
    va_end(args);                          \
  }

EMUCAM_EXPORT int open(const char* path, int flags, ...) {
  EMUCAM_MODE(flags);
  return OpenCommon("open", g_open, path, flags, mode);
}

EMUCAM_EXPORT int open64(const char* path, int flags, ...) {
  EMUCAM_MODE(flags);
  return OpenCommon("open64", g_open64, path, flags, mode);
}

EMUCAM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  EMUCAM_MODE(flags);
  return OpenatCommon("openat", g_openat, dirfd, path, flags, mode);
}

EMUCAM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  EMUCAM_MODE(flags);
  return OpenatCommon("openat64", g_openat64, dirfd, path, flags, mode);
}

// The fortified entry points a caller compiled with _FORTIFY_SOURCE reaches.
EMUCAM_EXPORT int __open_2(const char* path, int flags) { return OpenCommon("__open_2", g_open_2, path, flags, 0); }

EMUCAM_EXPORT int __open64_2(const char* path, int flags) {
  return OpenCommon("__open64_2", g_open64_2, path, flags, 0);
}

EMUCAM_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
  return OpenatCommon("__openat_2", g_openat_2, dirfd, path, flags, 0);
}

EMUCAM_EXPORT int close(int fd) {
  if (MaybeOwned(fd)) {
    State& state = *GetState();
    std::lock_guard lock(state.mutex);
    if (Handle* handle = FindHandle(state, fd); handle != nullptr) {
      handle->device->Closed(fd);
      state.handles.erase(fd);
      MarkOwned(fd, false);
    }
  }
  return RealClose(fd);
}

EMUCAM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (MaybeOwned(fd)) {
    const int error = EmulatedIoctl(fd, request, arg);
    if (error != EBADF) {
      errno = error;
      return error == 0 ? 0 : -1;
    }
  }
  EMUCAM_NEXT(ioctl, int (*)(int, unsigned long, ...));
  if (next_ioctl != nullptr) {
    return next_ioctl(fd, request, arg);
  }
  return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

namespace {
void* MmapCommon(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if (MaybeOwned(fd)) {
    State& state = *GetState();
    std::unique_lock lock(state.mutex);
    MaybeReload(state);
    if (Handle* handle = FindHandle(state, fd); handle != nullptr) {
      int memfd = -1;
      const int error = handle->device->MapTarget(fd, static_cast<uint64_t>(offset), length, flags, memfd);
      if (error != 0) {
        errno = error;
        return MAP_FAILED;
      }
      // The memfd mapping keeps the pages alive after REQBUFS(0) or close, as a
      // driver keeps a buffer while it is mapped.
      return RealMmap(addr, length, prot, flags, memfd, offset);
    }
  }
  return RealMmap(addr, length, prot, flags, fd, offset);
}
}  // namespace

EMUCAM_EXPORT void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) noexcept {
  return MmapCommon(addr, length, prot, flags, fd, offset);
}

EMUCAM_EXPORT void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) noexcept {
  return MmapCommon(addr, length, prot, flags, fd, static_cast<off_t>(offset));
}

EMUCAM_EXPORT int munmap(void* addr, size_t length) noexcept { return RealMunmap(addr, length); }

namespace {
int PollCommon(struct pollfd* fds, nfds_t count, int timeout_ms) {
  if (fds != nullptr && AnyOwned(fds, count)) {
    return EmulatedPoll(fds, count, timeout_ms);
  }
  return PassPoll(fds, count, timeout_ms);
}
}  // namespace

EMUCAM_EXPORT int poll(struct pollfd* fds, nfds_t count, int timeout_ms) { return PollCommon(fds, count, timeout_ms); }

namespace {
// The C library declares ppoll's array write-only; GCC then takes the caller's
// array for uninitialised wherever ppoll itself reads it, so the reading is here.
int PpollCommon(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* sigmask) {
  if (fds == nullptr || !AnyOwned(fds, count)) {
    return PassPpoll(fds, count, timeout, sigmask);
  }
  int64_t timeout_ms = -1;
  if (timeout != nullptr) {
    timeout_ms = std::min<int64_t>(int64_t{timeout->tv_sec} * 1000 + (timeout->tv_nsec + 999999) / 1000000, INT32_MAX);
  }
  return EmulatedPoll(fds, count, static_cast<int>(timeout_ms), sigmask);
}
}  // namespace

EMUCAM_EXPORT int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* sigmask) {
  return PpollCommon(fds, count, timeout, sigmask);
}

EMUCAM_EXPORT int __poll_chk(struct pollfd* fds, nfds_t count, int timeout_ms, size_t /*fds_length*/) {
  return PollCommon(fds, count, timeout_ms);
}

EMUCAM_EXPORT int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout) {
  bool owned = false;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE && !owned; ++fd) {
    owned = MaybeOwned(fd) && ((readfds && FD_ISSET(fd, readfds)) || (writefds && FD_ISSET(fd, writefds)) ||
                               (exceptfds && FD_ISSET(fd, exceptfds)));
  }
  if (!owned) {
    EMUCAM_NEXT(select, int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*));
    if (next_select != nullptr) {
      return next_select(nfds, readfds, writefds, exceptfds, timeout);
    }
#ifdef SYS_select
    return static_cast<int>(syscall(SYS_select, nfds, readfds, writefds, exceptfds, timeout));
#else
    errno = ENOSYS;
    return -1;
#endif
  }
  // The same wait as poll, translated; error conditions count as readable,
  // as select reports them.
  std::vector<struct pollfd> fds;
  for (int fd = 0; fd < nfds && fd < FD_SETSIZE; ++fd) {
    short events = 0;
    events |= (readfds && FD_ISSET(fd, readfds)) ? POLLIN : 0;
    events |= (writefds && FD_ISSET(fd, writefds)) ? POLLOUT : 0;
    events |= (exceptfds && FD_ISSET(fd, exceptfds)) ? POLLPRI : 0;
    if (events != 0) {
      fds.push_back({fd, events, 0});
    }
  }
  const int timeout_ms =
      timeout == nullptr ? -1 : static_cast<int>(timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000);
  const int result = EmulatedPoll(fds.data(), fds.size(), timeout_ms);
  if (result < 0) {
    return result;
  }
  int count = 0;
  for (const struct pollfd& p : fds) {
    const bool error = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if (readfds && FD_ISSET(p.fd, readfds)) {
      const bool set = error || (p.revents & POLLIN);
      if (!set) FD_CLR(p.fd, readfds);
      count += set;
    }
    if (writefds && FD_ISSET(p.fd, writefds)) {
      const bool set = error || (p.revents & POLLOUT);
      if (!set) FD_CLR(p.fd, writefds);
      count += set;
    }
    if (exceptfds && FD_ISSET(p.fd, exceptfds)) {
      const bool set = (p.revents & POLLPRI) != 0;
      if (!set) FD_CLR(p.fd, exceptfds);
      count += set;
    }
  }
  if (result == 0 && timeout != nullptr) {
    *timeout = {0, 0};
  }
  return count;
}

namespace {
// No read/write I/O on a streaming-only camera.
ssize_t ReadCommon(int fd, void* buffer, size_t count) {
  if (MaybeOwned(fd)) {
    State& state = *GetState();
    std::lock_guard lock(state.mutex);
    MaybeReload(state);
    if (Handle* handle = FindHandle(state, fd); handle != nullptr) {
      errno = handle->device->unplugged() ? ENODEV : EINVAL;
      return -1;
    }
  }
  EMUCAM_NEXT(read, ssize_t (*)(int, void*, size_t));
  if (next_read != nullptr) {
    return next_read(fd, buffer, count);
  }
  return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, count));
}
}  // namespace

EMUCAM_EXPORT ssize_t read(int fd, void* buffer, size_t count) { return ReadCommon(fd, buffer, count); }

EMUCAM_EXPORT ssize_t __read_chk(int fd, void* buffer, size_t count, size_t /*buffer_length*/) {
  return ReadCommon(fd, buffer, count);
}
