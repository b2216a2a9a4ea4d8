// Picture-frame files come from the program folder, where anybody may have
// put anything: every count in the headers is checked against the real file
// size before a byte is allocated or read, so a lying header can neither make
// us read past the file nor allocate more than the file holds.
#include "app/framebitmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace zel {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kPixelStart = kFileHeaderSize + kInfoHeaderSize;  // 54, whatever the header says
constexpr int kBytesPerPixel = 4;

std::uint32_t ReadU32(const BYTE* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t ReadS32(const BYTE* p) { return static_cast<std::int32_t>(ReadU32(p)); }

// Where the pixels lie and how many bytes of them to take, decided from the
// 54 header bytes and the real file size alone.
struct PixelPlan {
  std::size_t bytes;  // width x |height| x 4
  int width;
  int height;
};

std::optional<PixelPlan> PlanPixels(const BYTE* header, std::uint64_t fileSize) {
  const std::int64_t n = static_cast<std::int64_t>(ReadU32(header + 2)) - static_cast<std::int64_t>(ReadU32(header + 10));
  if (n < 0 || fileSize < kPixelStart || static_cast<std::uint64_t>(n) > fileSize - kPixelStart) return std::nullopt;
  const std::int32_t width = ReadS32(header + kFileHeaderSize + 4);
  const std::int32_t height = ReadS32(header + kFileHeaderSize + 8);
  if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
  const std::int32_t absHeight = height < 0 ? -height : height;
  // Below 2^62, so the product cannot wrap; a picture must also fit the
  // int sizes of the overlay and the resize.
  const std::uint64_t need = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(absHeight) * kBytesPerPixel;
  if (need > static_cast<std::uint64_t>(n) || need > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
  return PixelPlan{static_cast<std::size_t>(need), width, absHeight};
}

// Reads exactly `size` bytes at `offset`, retrying short reads and signals.
bool ReadAt(int fd, BYTE* out, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::filesystem::path& path) {
    do {
      m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (m_fd < 0 && errno == EINTR);
  }
  ~ReadOnlyFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

}  // namespace

std::optional<FrameBitmap> ReadFrameBitmap(const std::filesystem::path& path) {
  const ReadOnlyFile file(path);
  if (file.fd() < 0) return std::nullopt;
  struct stat info {};
  // Only a regular file has a size to hold the headers against.
  if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  BYTE header[kPixelStart];
  if (!ReadAt(file.fd(), header, sizeof header, 0)) return std::nullopt;
  const std::optional<PixelPlan> plan = PlanPixels(header, static_cast<std::uint64_t>(info.st_size));
  if (!plan) return std::nullopt;
  FrameBitmap bitmap{std::vector<BYTE>(plan->bytes), plan->width, plan->height};
  if (!ReadAt(file.fd(), bitmap.pixels.data(), plan->bytes, static_cast<off_t>(kPixelStart))) return std::nullopt;
  return bitmap;
}

std::optional<FrameBitmap> ReadFrameBitmap(std::span<const BYTE> file) {
  if (file.size() < kPixelStart) return std::nullopt;
  const std::optional<PixelPlan> plan = PlanPixels(file.data(), file.size());
  if (!plan) return std::nullopt;
  const BYTE* pixels = file.data() + kPixelStart;
  return FrameBitmap{std::vector<BYTE>(pixels, pixels + plan->bytes), plan->width, plan->height};
}

}  // namespace zel
