#include "platform/shell/sharedmemory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/base/descriptor.h"
#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/shell/internal/stablehash.h"

namespace zel {

namespace {

int RealShmOpen(const char* name, int flags, mode_t mode) { return shm_open(name, flags, mode); }
void* RealMmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  return mmap(address, length, protection, flags, fd, offset);
}

std::atomic<ShmOpenFunction> g_shmOpen{&RealShmOpen};
std::atomic<MmapFunction> g_mmap{&RealMmap};

bool Plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

int ShmOpen(const std::string& name, int flags) {
  for (;;) {
    const int fd = g_shmOpen.load()(name.c_str(), flags | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

int Truncate(int fd, off_t size) {
  for (;;) {
    const int r = ftruncate(fd, size);
    if (r == 0 || errno != EINTR) return r;
  }
}

int Lock(int fd, int operation) {
  for (;;) {
    const int r = flock(fd, operation);
    if (r == 0 || errno != EINTR) return r;
  }
}

// Whether `object` still names the area open at `fd`: its last user may have
// removed the name (and another program made a new area under it) between
// our open and our lock.
bool NameIsOurs(const std::string& object, int fd) {
  struct stat mine{}, named{};
  if (fstat(fd, &mine) != 0) return false;
  UniqueFd again(shm_open(object.c_str(), O_RDONLY | O_CLOEXEC, 0));
  return again && fstat(again.Get(), &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
}

}  // namespace

// One open of an area, holding a shared lock on it while it lives.
struct SharedArea {
  SharedArea(std::string name, UniqueFd descriptor) : object(std::move(name)), fd(std::move(descriptor)) {}
  SharedArea(const SharedArea&) = delete;
  SharedArea& operator=(const SharedArea&) = delete;
  ~SharedArea() {
    // Only the last user anywhere gets the exclusive lock; it removes the
    // name, so the next program starts a new area. A program opening the
    // area meanwhile waits for its shared lock, finds the name gone and
    // starts over.
    const int error = errno;
    if (fd && Lock(fd.Get(), LOCK_EX | LOCK_NB) == 0 && NameIsOurs(object, fd.Get())) shm_unlink(object.c_str());
    errno = error;
  }

  std::string object;
  UniqueFd fd;
};

std::string SharedMemory::ObjectName(std::u16string_view name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  const auto root = PlatformRoot();
  if (root.empty()) return {};
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "/zel-%u-%016llx-", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(shell::StableHash(root.lexically_normal().native())));
  std::string object = prefix;
  for (const unsigned char c : Utf16ToUtf8(name)) {
    if (Plain(c)) {
      object += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      object += escaped;
    }
  }
  // The leading '/' is not part of the file name the system keeps.
  if (object.size() - 1 > NAME_MAX) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  return object;
}

std::optional<SharedMemory> SharedMemory::Create(std::u16string_view name, std::size_t size) {
  if (size == 0 || size > static_cast<std::size_t>(INT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const std::string object = ObjectName(name);
  if (object.empty()) return std::nullopt;

  // A few rounds at most: each retry means the area's last user removed it
  // while we were opening it.
  for (int attempt = 0; attempt < 64; ++attempt) {
    bool created = true;
    UniqueFd fd(ShmOpen(object, O_RDWR | O_CREAT | O_EXCL));
    if (!fd && errno == EEXIST) {
      created = false;
      fd.Reset(ShmOpen(object, O_RDWR));
      if (!fd && errno == ENOENT) continue;
    }
    if (!fd) {
      SetLastErrorFromErrno();
      return std::nullopt;
    }
    bool existed = false;
    if (Lock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
      // Nobody else has it: made just now, or left by a program that was
      // killed; either way it starts at zero.
      if (!NameIsOurs(object, fd.Get())) continue;
      if (!created && Truncate(fd.Get(), 0) != 0) {
        SetLastErrorFromErrno();
        return std::nullopt;
      }
    } else if (errno == EWOULDBLOCK) {
      if (Lock(fd.Get(), LOCK_SH) != 0) {
        SetLastErrorFromErrno();
        return std::nullopt;
      }
      if (!NameIsOurs(object, fd.Get())) continue;
      existed = true;
    } else {
      SetLastErrorFromErrno();
      return std::nullopt;
    }
    // An opener never shrinks what others mapped.
    struct stat st{};
    if (fstat(fd.Get(), &st) != 0) {
      SetLastErrorFromErrno();
      return std::nullopt;
    }
    if (static_cast<std::size_t>(st.st_size) < size && Truncate(fd.Get(), static_cast<off_t>(size)) != 0) {
      SetLastErrorFromErrno();
      if (!existed) shm_unlink(object.c_str());
      return std::nullopt;
    }
    // From exclusive to shared: from here on others may open it too.
    if (!existed && Lock(fd.Get(), LOCK_SH) != 0) {
      SetLastErrorFromErrno();
      return std::nullopt;
    }
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return SharedMemory(std::make_shared<const SharedArea>(object, std::move(fd)), size, existed);
  }
  SetLastError(ERROR_BUSY);
  return std::nullopt;
}

bool SharedMemory::Remove(std::u16string_view name) {
  const std::string object = ObjectName(name);
  if (object.empty()) return false;
  if (shm_unlink(object.c_str()) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

std::optional<SharedMemoryView> SharedMemory::Map() const {
  if (!m_area || !m_area->fd) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  void* data = g_mmap.load()(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_area->fd.Get(), 0);
  if (data == MAP_FAILED) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  return SharedMemoryView(data, m_size, m_area);
}

SharedMemoryView::SharedMemoryView(SharedMemoryView&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_area(std::move(other.m_area)) {}

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& other) noexcept {
  if (this != &other) {
    Unmap();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_area = std::move(other.m_area);
  }
  return *this;
}

SharedMemoryView::~SharedMemoryView() { Unmap(); }

void SharedMemoryView::Unmap() {
  if (m_data) munmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
  m_area.reset();  // after the mapping: the last user's release removes the area
}

ShmOpenFunction SetShmOpenFunction(ShmOpenFunction function) {
  return g_shmOpen.exchange(function ? function : &RealShmOpen);
}

MmapFunction SetMmapFunction(MmapFunction function) { return g_mmap.exchange(function ? function : &RealMmap); }

}  // namespace zel
