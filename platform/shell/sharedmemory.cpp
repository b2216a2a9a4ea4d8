#include "platform/shell/sharedmemory.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"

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

}  // namespace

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

  bool existed = false;
  shell::UniqueFd fd(ShmOpen(object, O_RDWR | O_CREAT | O_EXCL));
  if (!fd && errno == EEXIST) {
    existed = true;
    fd.Reset(ShmOpen(object, O_RDWR));
  }
  if (!fd) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  // The creator and an opener may both size a fresh area; growing to the same
  // size twice is harmless, and an opener never shrinks what others mapped.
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
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return SharedMemory(std::move(fd), size, existed);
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
  if (!m_fd) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  void* data = g_mmap.load()(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd.Get(), 0);
  if (data == MAP_FAILED) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  return SharedMemoryView(data, m_size);
}

SharedMemoryView::SharedMemoryView(SharedMemoryView&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

SharedMemoryView& SharedMemoryView::operator=(SharedMemoryView&& other) noexcept {
  if (this != &other) {
    Unmap();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

SharedMemoryView::~SharedMemoryView() { Unmap(); }

void SharedMemoryView::Unmap() {
  if (m_data) munmap(m_data, m_size);
  m_data = nullptr;
  m_size = 0;
}

ShmOpenFunction SetShmOpenFunction(ShmOpenFunction function) {
  return g_shmOpen.exchange(function ? function : &RealShmOpen);
}

MmapFunction SetMmapFunction(MmapFunction function) { return g_mmap.exchange(function ? function : &RealMmap); }

}  // namespace zel
