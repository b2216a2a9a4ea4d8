// The V4L2 camera list over recorded sysfs trees, and a camera's formats
// turned into the capture filter's capabilities.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/paths.h"
#include "platform/media/capture/internal/v4l2camera.h"
#include "platform/testsupport/sysfsfixture.h"

namespace {
namespace fs = std::filesystem;
using zel::media::v4l2::Capability;
using zel::media::v4l2::CapabilitiesOf;
using zel::media::v4l2::FormatList;
using zel::test::SysfsFixture;
using zel::test::SysfsNode;

// The path is pieced together from what the fixture wrote: vendor and product give vid_046d and
// pid_0825, the interface number gives mi_02, and the interface folder stands where Windows puts
// the instance. The GUID at the end is the Windows category for capture devices, so the result has
// the shape of a DirectShow device path.
TEST(UsbVideoInterface, TheDevicePathComesFromTheInterfaceAndItsUsbDevice) {
  SysfsFixture sysfs;
  sysfs.Add({.node = "video3", .usbDevice = "3-1", .interfaceFolder = "3-1:1.2", .interfaceNumber = "02",
             .vendor = "046d", .product = "0825"});
  const auto usb = zel::ReadUsbVideoInterface("video3");
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->vendor, "046d");
  EXPECT_EQ(usb->product, "0825");
  EXPECT_EQ(usb->number, "02");
  EXPECT_EQ(usb->folder, "3-1:1.2");
  EXPECT_EQ(usb->devicePath, u"\\\\?\\usb#vid_046d&pid_0825&mi_02#3-1:1.2#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global");
}

// Each case starts from a fresh tree that reads well and then spoils one thing in it, so a refusal
// can only come from that one change.
TEST(UsbVideoInterface, ADamagedTreeGivesNoInterface) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path& node, const fs::path& iface);
  };
  const Case cases[] = {
      {"no device link", [](const fs::path& node, const fs::path&) { fs::remove(node / "device"); }},
      {"no interface number", [](const fs::path&, const fs::path& iface) { fs::remove(iface / "bInterfaceNumber"); }},
      {"vendor not hex", [](const fs::path&, const fs::path& iface) {
         // The vendor and product files belong to the USB device, one folder above the interface.
         // The text has the right length of four, so only the letter g can make it fail.
         zel::test::WriteFile(iface.parent_path() / "idVendor", "5a4g\n");
       }},
      {"product too long", [](const fs::path&, const fs::path& iface) {
         // All five characters are hex digits, so it is the length alone that must be refused.
         zel::test::WriteFile(iface.parent_path() / "idProduct", "0c311\n");
       }},
      {"interface number of one digit", [](const fs::path&, const fs::path& iface) {
         zel::test::WriteFile(iface / "bInterfaceNumber", "0\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SysfsFixture sysfs;
    const fs::path node = sysfs.Add({});
    // This shows that the undamaged tree is accepted; without it, the check after the damage would
    // also pass on a fixture that never worked.
    ASSERT_TRUE(zel::ReadUsbVideoInterface("video0"));
    // The link is resolved before the damage is done, since the first case removes it. The
    // resolved path also makes parent_path() lead to the USB device's folder and not back to the
    // node's.
    c.damage(node, fs::canonical(node / "device"));
    EXPECT_FALSE(zel::ReadUsbVideoInterface("video0"));
  }
  // With video0 in place, "../video0" must be refused although a node of that name exists, while
  // video1 is a well-formed name with no node behind it.
  SysfsFixture sysfs;
  sysfs.Add({});
  for (const char* name : {"", ".", "..", "../video0", "video1"}) EXPECT_FALSE(zel::ReadUsbVideoInterface(name)) << name;
}

TEST(V4l2CameraList, NodesThatAreNoCameraAreNotListed) {
  SysfsFixture sysfs;
  // A node whose device file is missing (unplugged as it was listed), one
  // whose uevent would leave /dev, and one that opens but is no video device.
  sysfs.Add({.node = "video0", .devname = "zel-no-such-video-node"});
  sysfs.Add({.node = "video1", .devname = "../zel-no-such-node", .usbDevice = "1-3", .interfaceFolder = "1-3:1.0"});
  // This name leads to /dev/null, which can be opened but answers no video queries, so opening a
  // node is not enough to list it.
  sysfs.Add({.node = "video2", .devname = "null", .usbDevice = "1-4", .interfaceFolder = "1-4:1.0"});
  EXPECT_TRUE(zel::media::v4l2::ListCameras().empty());
}

TEST(V4l2CameraList, NoSysfsNoCameras) {
  SysfsFixture sysfs;
  // Only the class folder goes; the fixture's root stays, and the listing must come back empty.
  fs::remove_all(sysfs.root() / "class");
  EXPECT_TRUE(zel::media::v4l2::ListCameras().empty());
}

// Builders of what the enumerations answer.
v4l2_fmtdesc Format(std::uint32_t fourcc) {
  v4l2_fmtdesc f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.pixelformat = fourcc;
  return f;
}
v4l2_frmsizeenum Size(std::uint32_t fourcc, std::uint32_t w, std::uint32_t h) {
  v4l2_frmsizeenum s{};
  s.pixel_format = fourcc;
  s.type = V4L2_FRMSIZE_TYPE_DISCRETE;
  s.discrete = {w, h};
  return s;
}
// The arguments come as the smallest size and then the largest, but the kernel's struct wants
// minimum, maximum and step for the width and then the same for the height. One step serves both
// directions.
v4l2_frmsizeenum SizeRange(std::uint32_t fourcc, std::uint32_t minW, std::uint32_t minH, std::uint32_t maxW,
                           std::uint32_t maxH, std::uint32_t step) {
  v4l2_frmsizeenum s{};
  s.pixel_format = fourcc;
  s.type = V4L2_FRMSIZE_TYPE_STEPWISE;
  s.stepwise = {minW, maxW, step, minH, maxH, step};
  return s;
}
// The fraction is the time of one frame in seconds, not a rate: 1 and 15 mean 1/15 s, or 15 frames
// a second.
v4l2_frmivalenum Rate(std::uint32_t fourcc, std::uint32_t w, std::uint32_t h, std::uint32_t num, std::uint32_t den) {
  v4l2_frmivalenum i{};
  i.pixel_format = fourcc;
  i.width = w;
  i.height = h;
  i.type = V4L2_FRMIVAL_TYPE_DISCRETE;
  i.discrete = {num, den};
  return i;
}

constexpr std::uint32_t kMjpeg = V4L2_PIX_FMT_MJPEG, kYuyv = V4L2_PIX_FMT_YUYV, kH264 = V4L2_PIX_FMT_H264;
// Intervals count units of 100 ns, cut off and not rounded: 10000000 / 15 is 666666.67 and must
// come out as 666666.
constexpr REFERENCE_TIME k30 = 333333, k15 = 666666, k5 = 2000000;

TEST(V4l2Capabilities, FormatListsBecomeCapabilities) {
  struct Case {
    const char* name;
    FormatList list;
    std::vector<Capability> expected;
  };
  // In the first case YUYV is listed first, yet MJPEG leads the result; YUYV 640x480 is dropped
  // because MJPEG has that size, and 160x120 stays because only YUYV has it. In the second, width
  // 175 goes because YUYV shares its colour between two pixels side by side, and the interval 0/30
  // is no usable rate, so 176x144 gets the default k30.
  const Case cases[] = {
      {"MJPEG sizes first, YUYV-only sizes after, rates fastest first",
       {{Format(kYuyv), Format(kMjpeg)},
        {Size(kYuyv, 640, 480), Size(kYuyv, 160, 120), Size(kMjpeg, 1280, 720), Size(kMjpeg, 640, 480)},
        {Rate(kYuyv, 640, 480, 1, 15), Rate(kYuyv, 160, 120, 1, 30), Rate(kMjpeg, 1280, 720, 1, 15),
         Rate(kMjpeg, 1280, 720, 1, 30), Rate(kMjpeg, 640, 480, 1, 30)}},
       {{kMjpeg, 1280, 720, {k30, k15}}, {kMjpeg, 640, 480, {k30}}, {kYuyv, 160, 120, {k30}}}},
      {"other formats and odd widths are left out; no rate means 30 a second",
       {{Format(kH264), Format(kYuyv)},
        {Size(kH264, 1920, 1080), Size(kYuyv, 175, 144), Size(kYuyv, 176, 144)},
        {Rate(kH264, 1920, 1080, 1, 30), Rate(kYuyv, 176, 144, 0, 30)}},
       {{kYuyv, 176, 144, {k30}}}},
      {"a range offers its largest size and the common sizes it holds, and its interval ends",
       {{Format(kYuyv)},
        {SizeRange(kYuyv, 160, 120, 1280, 960, 8)},
        {[] {
          // The interval range is given for 1280x960 alone, so that size gets both ends, 1/30 s
          // and 1/5 s, as k30 and k5. The sizes 640x480 and 320x240 lie on the range's steps of 8
          // but have no interval entry, so they fall back to k30. The smallest size, 160x120, is
          // not offered for being an end of the range.
          v4l2_frmivalenum i{};
          i.pixel_format = kYuyv;
          i.width = 1280;
          i.height = 960;
          i.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
          i.stepwise = {{1, 30}, {1, 5}, {1, 1}};
          return i;
        }()}},
       {{kYuyv, 1280, 960, {k30, k5}}, {kYuyv, 640, 480, {k30}}, {kYuyv, 320, 240, {k30}}}},
      {"sizes of a format the camera does not list are not offered",
       {{Format(kYuyv)}, {Size(kMjpeg, 640, 480)}, {}},
       {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto caps = CapabilitiesOf(c.list);
    // The loop below indexes both lists together, so a difference in length has to end the test
    // here. The order of the capabilities is part of what is checked.
    ASSERT_EQ(caps.size(), c.expected.size());
    for (std::size_t i = 0; i < caps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(caps[i].pixelFormat, c.expected[i].pixelFormat);
      EXPECT_EQ(caps[i].width, c.expected[i].width);
      EXPECT_EQ(caps[i].height, c.expected[i].height);
      EXPECT_EQ(caps[i].intervals, c.expected[i].intervals);
    }
  }
}

// The range of what the filter delivers for the format the driver answers:
// decoded MJPEG is full range; YUYV is studio range unless the driver says
// full (its extended fields count only with the driver's mark on them).
TEST(V4l2Capabilities, TheDriversFormatSaysTheRangeOfTheFrames) {
  struct Case {
    const char* name;
    std::uint32_t fourcc, colorspace, priv, quantization;
    YuvRange range;
  };
  // The quantization field counts only when priv holds this value. The two YUYV full range cases
  // differ in nothing else, and they give Full with it and Studio without it.
  constexpr std::uint32_t kMark = V4L2_PIX_FMT_PRIV_MAGIC;
  const Case cases[] = {
      {"MJPEG", V4L2_PIX_FMT_MJPEG, V4L2_COLORSPACE_SRGB, 0, 0, YuvRange::Full},
      {"MJPEG said limited", V4L2_PIX_FMT_MJPEG, V4L2_COLORSPACE_SRGB, kMark, V4L2_QUANTIZATION_LIM_RANGE,
       YuvRange::Full},
      {"YUYV, sRGB", V4L2_PIX_FMT_YUYV, V4L2_COLORSPACE_SRGB, 0, 0, YuvRange::Studio},
      {"YUYV, sRGB, default", V4L2_PIX_FMT_YUYV, V4L2_COLORSPACE_SRGB, kMark, V4L2_QUANTIZATION_DEFAULT,
       YuvRange::Studio},
      {"YUYV, full range", V4L2_PIX_FMT_YUYV, V4L2_COLORSPACE_SRGB, kMark, V4L2_QUANTIZATION_FULL_RANGE,
       YuvRange::Full},
      {"YUYV, full range unmarked", V4L2_PIX_FMT_YUYV, V4L2_COLORSPACE_SRGB, 0, V4L2_QUANTIZATION_FULL_RANGE,
       YuvRange::Studio},
      {"YUYV, JPEG colour space", V4L2_PIX_FMT_YUYV, V4L2_COLORSPACE_JPEG, 0, 0, YuvRange::Full},
      {"YUYV, JPEG colour space, limited", V4L2_PIX_FMT_YUYV, V4L2_COLORSPACE_JPEG, kMark,
       V4L2_QUANTIZATION_LIM_RANGE, YuvRange::Studio},
      {"YUYV, Rec. 709", V4L2_PIX_FMT_YUYV, V4L2_COLORSPACE_REC709, kMark, V4L2_QUANTIZATION_DEFAULT,
       YuvRange::Studio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroing the struct keeps the fields not set below from carrying stray values into the
    // result.
    v4l2_pix_format pix{};
    pix.pixelformat = c.fourcc;
    pix.width = 640;
    pix.height = 480;
    pix.colorspace = c.colorspace;
    pix.priv = c.priv;
    pix.quantization = c.quantization;
    EXPECT_EQ(zel::media::v4l2::RangeOfFormat(pix), c.range);
  }
}

TEST(V4l2Device, ANodeGoneSinceTheListingIsAnUnpluggedCamera) {
  // No node is added, but the root folder exists, so the device file is the one thing missing from
  // the path.
  const SysfsFixture sysfs;
  zel::media::v4l2::Device device;
  // Opening a missing path gives ENOENT on Linux; Open has to report ENODEV instead, the code for
  // a device that is gone.
  EXPECT_EQ(device.Open((sysfs.root() / "no-such-video0").string()), ENODEV);
  // After a failed Open the object must test false and hold -1, so that no caller takes it for an
  // open camera.
  EXPECT_FALSE(device);
  EXPECT_EQ(device.fd(), -1);
}

}  // namespace
