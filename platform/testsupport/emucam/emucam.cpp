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
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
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
// What runs for every call of its name in the process (every stat, fcntl,
// fopen), possibly from a library's constructor before a sanitizer runtime
// the emulator was built with has started: no instrumented access until a
// cheap test says the call may be the emulator's.
#define EMUCAM_EARLY __attribute__((no_sanitize_address))

namespace zel::emucam {
namespace {

// ---- The next definitions ------------------------------------------------

thread_local bool t_resolving = false;

// The atomics read through the compiler's builtins: std::atomic's members
// may stay out of line, instrumented (see EMUCAM_EARLY).
template <typename T>
EMUCAM_EARLY T LoadEarly(const std::atomic<T>& value) {
  static_assert(sizeof(std::atomic<T>) == sizeof(T));
  return __atomic_load_n(reinterpret_cast<const T*>(&value), __ATOMIC_ACQUIRE);
}

EMUCAM_EARLY void* Next(std::atomic<void*>& slot, const char* name) {
  void* fn = LoadEarly(slot);
  if (fn != nullptr || t_resolving) {
    return fn;
  }
  t_resolving = true;
  fn = dlsym(RTLD_NEXT, name);
  t_resolving = false;
  __atomic_store_n(reinterpret_cast<void**>(&slot), fn, __ATOMIC_RELEASE);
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
EMUCAM_EARLY bool MaybeOwned(int fd) {
  if (fd < 0) {
    return false;
  }
  if (fd >= kBitmapFds) {
    return LoadEarly(g_owned_high) > 0;
  }
  return (LoadEarly(g_owned[fd / 64]) >> (fd % 64)) & 1u;
}

// ---- Emulator state ---------------------------------------------------------

// One open file of a device, which every descriptor dup'ed from the first
// refers to, as in the kernel. `id` is the emulator's own duplicate of the
// timerfd: it names the file to the device, and arming it arms the
// descriptors the caller holds (they share the one timerfd).
struct File {
  std::shared_ptr<Device> device;
  int id = -1;
  int descriptors = 0;
};

struct State {
  std::mutex mutex;
  std::string config_path;
  std::string state_path;
  int64_t last_check_ns = 0;
  uint64_t generation = 0;  // of the config applied last
  struct timespec mtime {};
  off_t size = -1;
  ino_t inode = 0;
  Config config;
  std::map<std::string, std::shared_ptr<Device>> devices;  // kept for the process, as hardware is
  std::unordered_map<int, std::shared_ptr<File>> handles;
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

void WriteState(State& state);

// The config is looked at no more often than every 50 ms (or at once when
// `now`) and read again when it changed, so a test can change a running
// program's camera; the state file then acknowledges the generation read.
void MaybeReload(State& state, bool now_ = false) {
  if (state.config_path.empty()) {
    return;
  }
  const int64_t now = MonotonicNs();
  if (!now_ && state.last_check_ns != 0 && now - state.last_check_ns < kReloadNs) {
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
  state.generation = state.config.generation;
  for (auto& [path, device] : state.devices) {
    const DeviceConfig* config = FindDevice(state.config, path);
    device->SetGone(config == nullptr);
    if (config != nullptr) {
      device->SetConfig(*config);
    }
  }
  // Only a process that has opened a camera answers for the emulator: one
  // that has not reads the file again when it opens one, and a child that
  // merely inherited the preload must not replace the cameras' state.
  if (!state.devices.empty()) {
    WriteState(state);
  }
}

// [emulator]: the generation of the config applied and the process that
// applied it; then each opened camera's controls.
void WriteState(State& state) {
  if (state.state_path.empty()) {
    return;
  }
  std::string text = "[emulator]\ngeneration=" + std::to_string(state.generation) +
                     "\npid=" + std::to_string(getpid()) + "\n";
  for (auto& [path, device] : state.devices) {
    text += '[';
    text += path;
    text += "]\n";
    text += device->ControlState();
  }
  WriteWholeFile(state.state_path, text);
}

void SaveControls(State& state) {
  bool changed = false;
  for (auto& [path, device] : state.devices) {
    changed = changed || device->controls_changed();
    device->clear_controls_changed();
  }
  if (changed) {
    WriteState(state);
  }
}

File* FindHandle(State& state, int fd) {
  auto it = state.handles.find(fd);
  return it == state.handles.end() ? nullptr : it->second.get();
}

void AddDescriptor(State& state, int fd, std::shared_ptr<File> file) {
  ++file->descriptors;
  state.handles[fd] = std::move(file);
  MarkOwned(fd, true);
}

// The descriptor is closed (or about to be); the file ends with its last one.
void DropDescriptor(State& state, int fd) {
  auto it = state.handles.find(fd);
  if (it == state.handles.end()) {
    return;
  }
  std::shared_ptr<File> file = std::move(it->second);
  state.handles.erase(it);
  MarkOwned(fd, false);
  if (--file->descriptors == 0) {
    file->device->Closed(file->id);
    syscall(SYS_close, file->id);
  }
}

// /dev/videoN's minor number N, or -1 for a path of another form.
int MinorOf(std::string_view path) {
  constexpr std::string_view kPrefix = "/dev/video";
  if (path.substr(0, kPrefix.size()) != kPrefix || path.size() == kPrefix.size() || path.size() > kPrefix.size() + 3) {
    return -1;
  }
  int minor = 0;
  for (const char c : path.substr(kPrefix.size())) {
    if (c < '0' || c > '9') {
      return -1;
    }
    minor = minor * 10 + (c - '0');
  }
  return minor;
}

constexpr unsigned kVideoMajor = 81;

// Whether `path` starts with `prefix`, in plain code (see EMUCAM_EARLY).
EMUCAM_EARLY bool StartsWith(const char* path, const char* prefix) {
  if (path == nullptr) {
    return false;
  }
  for (; *prefix != '\0'; ++path, ++prefix) {
    if (*path != *prefix) {
      return false;
    }
  }
  return true;
}

EMUCAM_EARLY bool MaybeNodePath(const char* path) { return StartsWith(path, "/dev/video"); }
EMUCAM_EARLY bool MaybeUeventPath(const char* path) { return StartsWith(path, "/sys/dev/char/81:"); }

// The node as the kernel's devtmpfs shows it: a character device of the
// video major, the caller's own so that access checks pass.
void FillNodeStat(int minor, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  st->st_mode = S_IFCHR | 0660;
  st->st_rdev = makedev(kVideoMajor, static_cast<unsigned>(minor));
  st->st_ino = 0x7a000 + static_cast<ino_t>(minor);
  st->st_nlink = 1;
  st->st_uid = getuid();
  st->st_gid = getgid();
  st->st_blksize = 4096;
}

// The minor of an emulated camera's node at `path`, or -1.
int EmulatedNode(const char* path) {
  if (path == nullptr || path[0] != '/') {
    return -1;
  }
  State& state = *GetState();
  if (state.config_path.empty()) {
    return -1;
  }
  const int minor = MinorOf(path);
  if (minor < 0) {
    return -1;
  }
  std::lock_guard lock(state.mutex);
  MaybeReload(state);
  return FindDevice(state.config, path) != nullptr ? minor : -1;
}

// The minor of the camera behind an emulated fd, or -1.
int EmulatedDescriptor(int fd) {
  if (!MaybeOwned(fd)) {
    return -1;
  }
  State& state = *GetState();
  std::lock_guard lock(state.mutex);
  if (FindHandle(state, fd) == nullptr) {
    return -1;
  }
  for (const auto& [path, device] : state.devices) {
    if (device == state.handles[fd]->device) {
      return MinorOf(path);
    }
  }
  return -1;
}

// "/sys/dev/char/81:N/uevent" of an emulated camera: what its lines say, or
// empty for any other path.
std::string EmulatedUevent(const char* path) {
  constexpr std::string_view kPrefix = "/sys/dev/char/81:";
  constexpr std::string_view kSuffix = "/uevent";
  if (path == nullptr || std::strncmp(path, kPrefix.data(), kPrefix.size()) != 0) {
    return {};
  }
  std::string_view rest(path + kPrefix.size());
  if (rest.size() <= kSuffix.size() || rest.substr(rest.size() - kSuffix.size()) != kSuffix) {
    return {};
  }
  const std::string node = "/dev/video" + std::string(rest.substr(0, rest.size() - kSuffix.size()));
  const int minor = EmulatedNode(node.c_str());
  if (minor < 0) {
    return {};
  }
  return "MAJOR=" + std::to_string(kVideoMajor) + "\nMINOR=" + std::to_string(minor) + "\nDEVNAME=video" +
         std::to_string(minor) + "\n";
}

// A read-only file holding `text`, as sysfs would hand it out; -2 on failure.
int TextFile(const std::string& text) {
  const int fd = memfd_create("emucam-sysfs", MFD_CLOEXEC);
  if (fd < 0) {
    return -2;
  }
  if (syscall(SYS_write, fd, text.data(), text.size()) != static_cast<long>(text.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    syscall(SYS_close, fd);
    errno = EIO;
    return -2;
  }
  return fd;
}

// The uevent file of an emulated node, -1 for any other path, -2 on failure.
int OpenUevent(const char* path) {
  const std::string uevent = EmulatedUevent(path);
  return uevent.empty() ? -1 : TextFile(uevent);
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
  if (MaybeUeventPath(path)) {
    return OpenUevent(path);
  }
  std::lock_guard lock(state.mutex);
  // Opening a device node reads a changed config at once: a test that
  // rewrote it needs no process to have looked at it before.
  MaybeReload(state, std::strncmp(path, "/dev/", 5) == 0 || state.devices.count(path) != 0);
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
  const int id = static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 0));
  if (id < 0) {
    const int error = errno;
    syscall(SYS_close, fd);
    errno = error;
    return -2;
  }
  auto& device = state.devices[path];
  const bool first = !device;
  if (first) {
    device = std::make_shared<Device>(*config);
  }
  auto file = std::make_shared<File>();
  file->device = device;
  file->id = id;
  device->Opened(id);
  AddDescriptor(state, fd, std::move(file));
  if (first) {
    WriteState(state);  // from now on this process answers for the emulator
  }
  return fd;
}

// Blocks (lock released) until a frame is ready, the stream stops or the device goes.
int EmulatedIoctl(int fd, unsigned int request, void* arg) {
  State& state = *GetState();
  std::unique_lock lock(state.mutex);
  for (;;) {
    MaybeReload(state);
    File* file = FindHandle(state, fd);
    if (file == nullptr) {
      return EBADF;
    }
    std::shared_ptr<Device> device = file->device;
    const int id = file->id;
    const bool nonblocking = (syscall(SYS_fcntl, fd, F_GETFL) & O_NONBLOCK) != 0;
    const int error = device->Ioctl(id, request, arg);
    device->SyncReadiness(id);
    SaveControls(state);
    const bool waits = request == VIDIOC_DQBUF || request == VIDIOC_DQEVENT;
    if (error == EAGAIN && request == VIDIOC_DQEVENT && nonblocking) {
      return ENOENT;
    }
    if (error != EAGAIN || !waits || nonblocking) {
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
        File* file = FindHandle(state, fds[i].fd);
        is_emulated[i] = file != nullptr;
        others[i].fd = file != nullptr ? -1 : fds[i].fd;
        emulated[i] = 0;
        if (file != nullptr) {
          emulated[i] = file->device->PollEvents(file->id, fds[i].events, next_due);
          file->device->SyncReadiness(file->id);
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
    DropDescriptor(state, fd);
  }
  return RealClose(fd);
}

// ---- Duplicated descriptors: the same open file ------------------------------

namespace {
// After the real call made `to` a copy of `from`: `to` no longer refers to
// what it did, and refers to `from`'s file if that is a camera's.
int DuplicatedEmulated(int from, int to) {
  State& state = *GetState();
  std::lock_guard lock(state.mutex);
  DropDescriptor(state, to);
  if (auto it = state.handles.find(from); it != state.handles.end()) {
    AddDescriptor(state, to, it->second);
  }
  return to;
}

EMUCAM_EARLY int Duplicated(int from, int to) {
  if (to < 0 || (!MaybeOwned(from) && !MaybeOwned(to))) {
    return to;
  }
  return DuplicatedEmulated(from, to);
}

bool DuplicatingCommand(int command) { return command == F_DUPFD || command == F_DUPFD_CLOEXEC; }
}  // namespace

EMUCAM_EXPORT EMUCAM_EARLY int dup(int fd) {
  EMUCAM_NEXT(dup, int (*)(int));
  const int copy = next_dup != nullptr ? next_dup(fd) : static_cast<int>(syscall(SYS_dup, fd));
  return Duplicated(fd, copy);
}

EMUCAM_EXPORT EMUCAM_EARLY int dup2(int fd, int to) {
  EMUCAM_NEXT(dup2, int (*)(int, int));
  const int copy = next_dup2 != nullptr ? next_dup2(fd, to) : static_cast<int>(syscall(SYS_dup2, fd, to));
  return fd == to ? copy : Duplicated(fd, copy);
}

EMUCAM_EXPORT EMUCAM_EARLY int dup3(int fd, int to, int flags) {
  EMUCAM_NEXT(dup3, int (*)(int, int, int));
  const int copy = next_dup3 != nullptr ? next_dup3(fd, to, flags) : static_cast<int>(syscall(SYS_dup3, fd, to, flags));
  return Duplicated(fd, copy);
}

namespace {
EMUCAM_EARLY int FcntlCommon(const char* symbol, std::atomic<void*>& slot, int fd, int command, void* arg) {
  void* next = Next(slot, symbol);
  const int result = next != nullptr ? reinterpret_cast<int (*)(int, int, ...)>(next)(fd, command, arg)
                                     : static_cast<int>(syscall(SYS_fcntl, fd, command, arg));
  return DuplicatingCommand(command) ? Duplicated(fd, result) : result;
}
std::atomic<void*> g_fcntl{}, g_fcntl64{};
}  // namespace

EMUCAM_EXPORT EMUCAM_EARLY int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* arg = va_arg(args, void*);  // every command's argument fits, as the C library reads it
  va_end(args);
  return FcntlCommon("fcntl", g_fcntl, fd, command, arg);
}

EMUCAM_EXPORT EMUCAM_EARLY int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  void* arg = va_arg(args, void*);
  va_end(args);
  return FcntlCommon("fcntl64", g_fcntl64, fd, command, arg);
}

// ---- The node in the file system ------------------------------------------------

namespace {
template <typename Fn, typename... Args>
EMUCAM_EARLY int PassOn(std::atomic<void*>& slot, const char* symbol, Args... args) {
  void* next = Next(slot, symbol);
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return reinterpret_cast<Fn>(next)(args...);
}

std::atomic<void*> g_stat{}, g_stat64{}, g_lstat{}, g_lstat64{}, g_fstat{}, g_fstat64{}, g_fstatat{},
    g_fstatat64{}, g_statx{}, g_xstat{}, g_xstat64{}, g_lxstat{}, g_lxstat64{}, g_fxstat{}, g_fxstat64{},
    g_fxstatat{}, g_fxstatat64{};

// 0 with `st` filled when `path` (from `dirfd`, with `flags`) is an emulated
// node; -1 when it is not.
int NodeAt(int dirfd, const char* path, int flags, struct stat* st) {
  int minor = -1;
  if (path != nullptr && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
    minor = EmulatedDescriptor(dirfd);
  } else {
    minor = EmulatedNode(path);
  }
  if (minor < 0) {
    return -1;
  }
  FillNodeStat(minor, st);
  return 0;
}

EMUCAM_EARLY bool MaybeNodeAt(int dirfd, const char* path, int flags) {
  return (path != nullptr && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) ? MaybeOwned(dirfd)
                                                                              : MaybeNodePath(path);
}

// On this ABI the two are one layout.
static_assert(sizeof(struct stat) == sizeof(struct stat64));
struct stat* AsStat(struct stat64* st) { return reinterpret_cast<struct stat*>(st); }
}  // namespace

EMUCAM_EXPORT EMUCAM_EARLY int stat(const char* path, struct stat* st) {
  if (MaybeNodePath(path) && NodeAt(AT_FDCWD, path, 0, st) == 0) return 0;
  return PassOn<int (*)(const char*, struct stat*)>(g_stat, "stat", path, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int stat64(const char* path, struct stat64* st) {
  if (MaybeNodePath(path) && NodeAt(AT_FDCWD, path, 0, AsStat(st)) == 0) return 0;
  return PassOn<int (*)(const char*, struct stat64*)>(g_stat64, "stat64", path, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int lstat(const char* path, struct stat* st) {
  if (MaybeNodePath(path) && NodeAt(AT_FDCWD, path, 0, st) == 0) return 0;
  return PassOn<int (*)(const char*, struct stat*)>(g_lstat, "lstat", path, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int lstat64(const char* path, struct stat64* st) {
  if (MaybeNodePath(path) && NodeAt(AT_FDCWD, path, 0, AsStat(st)) == 0) return 0;
  return PassOn<int (*)(const char*, struct stat64*)>(g_lstat64, "lstat64", path, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int fstat(int fd, struct stat* st) {
  if (MaybeOwned(fd) && NodeAt(fd, "", AT_EMPTY_PATH, st) == 0) return 0;
  return PassOn<int (*)(int, struct stat*)>(g_fstat, "fstat", fd, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int fstat64(int fd, struct stat64* st) {
  if (MaybeOwned(fd) && NodeAt(fd, "", AT_EMPTY_PATH, AsStat(st)) == 0) return 0;
  return PassOn<int (*)(int, struct stat64*)>(g_fstat64, "fstat64", fd, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (MaybeNodeAt(dirfd, path, flags) && NodeAt(dirfd, path, flags, st) == 0) return 0;
  return PassOn<int (*)(int, const char*, struct stat*, int)>(g_fstatat, "fstatat", dirfd, path, st, flags);
}

EMUCAM_EXPORT EMUCAM_EARLY int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if (MaybeNodeAt(dirfd, path, flags) && NodeAt(dirfd, path, flags, AsStat(st)) == 0) return 0;
  return PassOn<int (*)(int, const char*, struct stat64*, int)>(g_fstatat64, "fstatat64", dirfd, path, st, flags);
}

// The entry points of programs built against a C library before 2.33.
EMUCAM_EXPORT EMUCAM_EARLY int __xstat(int version, const char* path, struct stat* st) {
  if (MaybeNodePath(path) && NodeAt(AT_FDCWD, path, 0, st) == 0) return 0;
  return PassOn<int (*)(int, const char*, struct stat*)>(g_xstat, "__xstat", version, path, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int __xstat64(int version, const char* path, struct stat* st) {
  if (MaybeNodePath(path) && NodeAt(AT_FDCWD, path, 0, st) == 0) return 0;
  return PassOn<int (*)(int, const char*, struct stat*)>(g_xstat64, "__xstat64", version, path, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int __lxstat(int version, const char* path, struct stat* st) {
  if (MaybeNodePath(path) && NodeAt(AT_FDCWD, path, 0, st) == 0) return 0;
  return PassOn<int (*)(int, const char*, struct stat*)>(g_lxstat, "__lxstat", version, path, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int __lxstat64(int version, const char* path, struct stat* st) {
  if (MaybeNodePath(path) && NodeAt(AT_FDCWD, path, 0, st) == 0) return 0;
  return PassOn<int (*)(int, const char*, struct stat*)>(g_lxstat64, "__lxstat64", version, path, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int __fxstat(int version, int fd, struct stat* st) {
  if (MaybeOwned(fd) && NodeAt(fd, "", AT_EMPTY_PATH, st) == 0) return 0;
  return PassOn<int (*)(int, int, struct stat*)>(g_fxstat, "__fxstat", version, fd, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int __fxstat64(int version, int fd, struct stat* st) {
  if (MaybeOwned(fd) && NodeAt(fd, "", AT_EMPTY_PATH, st) == 0) return 0;
  return PassOn<int (*)(int, int, struct stat*)>(g_fxstat64, "__fxstat64", version, fd, st);
}

EMUCAM_EXPORT EMUCAM_EARLY int __fxstatat(int version, int dirfd, const char* path, struct stat* st, int flags) {
  if (MaybeNodeAt(dirfd, path, flags) && NodeAt(dirfd, path, flags, st) == 0) return 0;
  return PassOn<int (*)(int, int, const char*, struct stat*, int)>(g_fxstatat, "__fxstatat", version, dirfd, path,
                                                                    st, flags);
}

EMUCAM_EXPORT EMUCAM_EARLY int __fxstatat64(int version, int dirfd, const char* path, struct stat* st, int flags) {
  if (MaybeNodeAt(dirfd, path, flags) && NodeAt(dirfd, path, flags, st) == 0) return 0;
  return PassOn<int (*)(int, int, const char*, struct stat*, int)>(g_fxstatat64, "__fxstatat64", version, dirfd,
                                                                    path, st, flags);
}

EMUCAM_EXPORT EMUCAM_EARLY int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* out) {
  struct stat st {};
  if (MaybeNodeAt(dirfd, path, flags) && NodeAt(dirfd, path, flags, &st) == 0) {
    std::memset(out, 0, sizeof(*out));
    out->stx_mask = STATX_BASIC_STATS;
    out->stx_blksize = static_cast<uint32_t>(st.st_blksize);
    out->stx_nlink = static_cast<uint32_t>(st.st_nlink);
    out->stx_uid = st.st_uid;
    out->stx_gid = st.st_gid;
    out->stx_mode = static_cast<uint16_t>(st.st_mode);
    out->stx_ino = st.st_ino;
    out->stx_rdev_major = major(st.st_rdev);
    out->stx_rdev_minor = minor(st.st_rdev);
    return 0;
  }
  return PassOn<int (*)(int, const char*, int, unsigned int, struct statx*)>(g_statx, "statx", dirfd, path, flags,
                                                                             mask, out);
}

// fopen opens its file inside the C library, past the interposed open.
namespace {
std::atomic<void*> g_fopen{}, g_fopen64{};
// The uevent of an emulated node as a stream; nullptr with errno 0 for any other path.
FILE* FopenUevent(const char* path) {
  const int fd = OpenUevent(path);
  errno = fd == -1 ? 0 : errno;
  return fd < 0 ? nullptr : fdopen(fd, "r");
}

EMUCAM_EARLY FILE* FopenCommon(std::atomic<void*>& slot, const char* symbol, const char* path, const char* mode) {
  if (MaybeUeventPath(path) && !GetState()->config_path.empty()) {
    if (FILE* file = FopenUevent(path); file != nullptr || errno != 0) {
      return file;
    }
  }
  void* next = Next(slot, symbol);
  if (next == nullptr) {
    errno = ENOSYS;
    return nullptr;
  }
  return reinterpret_cast<FILE* (*)(const char*, const char*)>(next)(path, mode);
}
}  // namespace

EMUCAM_EXPORT EMUCAM_EARLY FILE* fopen(const char* path, const char* mode) { return FopenCommon(g_fopen, "fopen", path, mode); }

EMUCAM_EXPORT EMUCAM_EARLY FILE* fopen64(const char* path, const char* mode) {
  return FopenCommon(g_fopen64, "fopen64", path, mode);
}

// ---- ioctl --------------------------------------------------------------------

EMUCAM_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (MaybeOwned(fd)) {
    // The kernel takes the request code as 32 bits: callers that pass it
    // sign-extended (an int holding a code with the top bit set) reach the same ioctl.
    const int error = EmulatedIoctl(fd, static_cast<unsigned int>(request), arg);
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
    if (File* file = FindHandle(state, fd); file != nullptr) {
      int memfd = -1;
      const int error = file->device->MapTarget(file->id, static_cast<uint64_t>(offset), length, flags, memfd);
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
// array for uninitialised wherever ppoll itself reads it, so the reading is
// here, kept out of line (inlined, GCC sees through it again).
__attribute__((noinline)) int PpollCommon(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* sigmask) {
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
    if (File* file = FindHandle(state, fd); file != nullptr) {
      errno = file->device->unplugged() ? ENODEV : EINVAL;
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
