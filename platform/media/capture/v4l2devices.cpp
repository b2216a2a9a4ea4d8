// The V4L2 cameras of this machine: the list from sysfs, the device node,
// and the capabilities a camera's formats give the capture filter.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/base/paths.h"
#include "platform/base/statefile.h"
#include "platform/base/wtext.h"
#include "platform/media/capture/internal/v4l2camera.h"

namespace zel::media::v4l2 {
namespace fs = std::filesystem;

namespace {

// Enumerations end with EINVAL; a camera that never does is cut off here.
constexpr std::uint32_t kMaxEntries = 256;

// ReadFormats asks for sizes of these two formats only, and CapabilitiesOf looks for the same two,
// so a further format has to be added in both places and in the interval loop.
bool Offered(std::uint32_t format) { return format == V4L2_PIX_FMT_MJPEG || format == V4L2_PIX_FMT_YUYV; }

// A missing or unreadable attribute comes back as an empty string, which callers take as "not
// given" and answer with a fallback. Trailing newlines and spaces go, so a file holding "0\n"
// compares equal to "0".
std::string ReadAttribute(const fs::path& file) {
  std::string text;
  bool missing = false;
  if (!ReadStateFile(file, text, &missing, 4096) || missing) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// "/dev/" + the DEVNAME line of the node's uevent, else "/dev/<name>". A
// DEVNAME that would leave /dev is not believed.
std::string NodeOf(const fs::path& entry, const std::string& name) {
  const std::string uevent = ReadAttribute(entry / "uevent");
  std::size_t at = 0;
  while (at < uevent.size()) {
    std::size_t end = uevent.find('\n', at);
    if (end == std::string::npos) end = uevent.size();
    const std::string_view line(uevent.data() + at, end - at);
    if (line.starts_with("DEVNAME=")) {
      const std::string devname(line.substr(8));
      // "DEVNAME=video0" gives "/dev/video0". A value such as "../x" or "/x" is passed over, and
      // the scan goes on to the fallback below.
      if (!devname.empty() && devname.find("..") == std::string::npos && devname.front() != '/') return "/dev/" + devname;
    }
    at = end + 1;
  }
  return "/dev/" + name;
}

// Driver text sits in a fixed-size field, so the length is bounded by the field in case no
// terminator is found in it.
std::string CString(const std::uint8_t* text, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), size));
}

}  // namespace

// Returns 0 or an errno value. The old descriptor is let go first, so a failed open leaves the
// device closed and Ioctl then answers EBADF.
int Device::Open(const std::string& node) {
  m_fd.Reset();
  // Non-blocking: the streaming thread waits in poll, where a stop reaches it.
  int fd;
  do fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  // A node gone since the listing is a camera unplugged.
  if (fd < 0) return errno == ENOENT ? ENODEV : errno;
  m_fd.Reset(fd);
  return 0;
}

// Returns 0 or the errno value, never -1, so callers compare with 0 and need not read errno
// themselves.
int Device::Ioctl(unsigned long request, void* argument) const {
  if (!m_fd) return EBADF;
  int rc;
  do rc = ioctl(m_fd.Get(), request, argument);
  while (rc < 0 && errno == EINTR);
  return rc < 0 ? errno : 0;
}

// Three passes, each fed by the one before: formats, then the sizes of the offered formats, then
// the frame intervals of the sizes that survive CapabilitiesOf.
FormatList ReadFormats(const Device& device) {
  FormatList list;
  for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_fmtdesc f{};
    f.index = i;
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device.Ioctl(VIDIOC_ENUM_FMT, &f) != 0) break;
    list.formats.push_back(f);
  }
  for (const v4l2_fmtdesc& f : list.formats) {
    if (!Offered(f.pixelformat)) continue;
    for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
      v4l2_frmsizeenum s{};
      s.index = i;
      s.pixel_format = f.pixelformat;
      if (device.Ioctl(VIDIOC_ENUM_FRAMESIZES, &s) != 0) break;
      list.sizes.push_back(s);
      if (s.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;  // one range is the whole answer
    }
  }
  // Intervals are asked for per exact size, so CapabilitiesOf runs here with none just to settle
  // the sizes. The intervals it fills in are its default, and only width and height are used.
  for (const Capability& c : CapabilitiesOf({list.formats, list.sizes, {}})) {
    for (const std::uint32_t format : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}) {
      for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
        v4l2_frmivalenum v{};
        v.index = i;
        v.pixel_format = format;
        v.width = static_cast<std::uint32_t>(c.width);
        v.height = static_cast<std::uint32_t>(c.height);
        if (device.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &v) != 0) break;
        list.intervals.push_back(v);
        // A range arrives as one entry that carries both its min and max, which is what
        // IntervalsOf reads.
        if (v.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
    }
  }
  return list;
}

std::vector<CameraEntry> ListCameras() {
  const fs::path folder = SysfsRoot() / "class/video4linux";
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code forms do not throw: an unreadable folder gives an empty list, and an error
  // midway keeps the names read so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;  // video2 before video10
  });

  std::vector<CameraEntry> cameras, refused;
  for (const std::string& name : names) {
    const auto usb = ReadUsbVideoInterface(name);
    if (!usb) continue;
    CameraEntry entry;
    entry.name = name;
    entry.node = NodeOf(folder / name, name);
    entry.devicePath = usb->devicePath;
    Device device;
    if (const int error = device.Open(entry.node); error != 0) {
      // Busy or denied still means a camera is there, so it is listed with its error. Its
      // capabilities cannot be queried, so the index stands in for that check: only index 0, or no
      // index, passes.
      const bool usable = error == EBUSY || error == EACCES || error == EPERM;
      const std::string index = ReadAttribute(folder / name / "index");
      if (!usable || (!index.empty() && index != "0")) continue;
      entry.openError = error;
      entry.friendlyName = Utf8ToUtf16(ReadAttribute(folder / name / "name"));
      if (entry.friendlyName.empty()) entry.friendlyName = Utf8ToUtf16(name);
      refused.push_back(std::move(entry));
      continue;
    }
    v4l2_capability cap{};
    if (device.Ioctl(VIDIOC_QUERYCAP, &cap) != 0) continue;
    // With the flag set, device_caps describes this node alone, while capabilities covers the
    // whole device and may claim capture that another node provides.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    const FormatList formats = ReadFormats(device);
    if (CapabilitiesOf(formats).empty()) continue;
    // One entry per interface: the path names the interface, not the node.
    const bool seen = std::any_of(cameras.begin(), cameras.end(),
                                  [&](const CameraEntry& c) { return c.devicePath == entry.devicePath; });
    if (seen) continue;
    entry.friendlyName = Utf8ToUtf16(CString(cap.card, sizeof cap.card));
    if (entry.friendlyName.empty()) entry.friendlyName = Utf8ToUtf16(name);
    cameras.push_back(std::move(entry));
  }
  // A refused node is told about only when no usable node stands for its interface.
  for (CameraEntry& entry : refused) {
    // The list grows as this loop runs, so two refused nodes of one interface yield one entry, the
    // first.
    const bool covered = std::any_of(cameras.begin(), cameras.end(),
                                     [&](const CameraEntry& c) { return c.devicePath == entry.devicePath; });
    if (!covered) cameras.push_back(std::move(entry));
  }
  // Refused entries were appended at the end; sorting by position in names puts them back in node
  // order.
  std::stable_sort(cameras.begin(), cameras.end(), [&](const CameraEntry& a, const CameraEntry& b) {
    return std::find(names.begin(), names.end(), a.name) < std::find(names.begin(), names.end(), b.name);
  });
  return cameras;
}

}  // namespace zel::media::v4l2
