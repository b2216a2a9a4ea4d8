// The V4L2 cameras of this machine as the capture filters see them: the
// list read from sysfs, the device node as a move-only handle, and the
// formats a camera offers turned into the filter's capabilities.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/descriptor.h"
#include "platform/base/types.h"
#include "platform/media/graph.h"

namespace zel::media::v4l2 {

// An open device node. Calls retry on EINTR and answer 0 or the error number.
class ZEL_PLATFORM_API Device {
 public:
  // 0 or the error number of open; ENODEV for a node that is gone.
  int Open(const std::string& node);
  int Ioctl(unsigned long request, void* argument) const;
  int fd() const { return m_fd.Get(); }
  explicit operator bool() const { return static_cast<bool>(m_fd); }

 private:
  UniqueFd m_fd;
};

// A camera's formats as VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES and
// VIDIOC_ENUM_FRAMEINTERVALS answer, in the order they answer.
struct FormatList {
  std::vector<v4l2_fmtdesc> formats;
  std::vector<v4l2_frmsizeenum> sizes;          // of any format: pixel_format says which
  std::vector<v4l2_frmivalenum> intervals;      // of any size: pixel_format, width, height say which
};

// One size the filter offers: the camera's format it comes in (MJPEG or YUYV)
// and its frame intervals in 100 ns units, shortest first.
struct Capability {
  std::uint32_t pixelFormat = 0;
  int width = 0, height = 0;
  std::vector<REFERENCE_TIME> intervals;
  friend bool operator==(const Capability&, const Capability&) = default;
};

// The filter's capabilities: every size of the MJPEG format, then the sizes
// only the YUYV format has (MJPEG takes less of the bus, so it is chosen where
// both have a size). A stepwise or continuous range of sizes offers its
// largest size and the common sizes (640 x 480, 320 x 240) it holds; a range of
// intervals offers its two ends. Sizes without a usable interval get 30 per
// second; odd widths and other formats are left out.
ZEL_PLATFORM_API std::vector<Capability> CapabilitiesOf(const FormatList& list);

// The range of the YUY2 the filter delivers for a format as the driver
// answers it (VIDIOC_TRY_FMT, VIDIOC_S_FMT): full for MJPEG (decoded, it
// keeps JPEG's range) and for YUYV the driver calls full range; studio for
// other YUYV, the default of a camera's Y'CbCr.
ZEL_PLATFORM_API YuvRange RangeOfFormat(const v4l2_pix_format& pix);

// Asks the device; empty lists when it answers nothing.
ZEL_PLATFORM_API FormatList ReadFormats(const Device& device);

// A node of <sysfs>/class/video4linux that is a camera to offer.
struct CameraEntry {
  std::string name;        // "video0"
  std::string node;        // "/dev/video0": /dev/ + DEVNAME of its uevent
  std::u16string friendlyName;
  std::u16string devicePath;
  int openError = 0;       // why the node could not be opened when listed: it cannot be used
};

// The cameras now, by node name, one per USB interface: nodes that open and
// answer VIDIOC_QUERYCAP as video capture devices with an MJPEG or YUYV
// format (named by the card); and nodes that are busy or not allowed to open
// (named by sysfs' "name"), when they are their interface's first (index 0)
// node and no usable node stands for it. Nodes outside USB are left out (no
// device path).
ZEL_PLATFORM_API std::vector<CameraEntry> ListCameras();

}  // namespace zel::media::v4l2
