// The emulated camera, checked the way programs use it: this executable
// re-runs itself with the emulator preloaded (ZEL_EMUCAM_CHILD set), where
// the EmucamChild tests below drive it with raw V4L2 calls, and the parent
// test passes when the child's do. The parent also reads what the emulator
// left behind (its control state file), as a test in another process would.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testsupport/emucam/config.h"
#include "platform/testsupport/emucam/frames.h"
#include "platform/testsupport/emucam/picture.h"
#include "platform/testsupport/emucam/test/emucam_client.h"
#include "platform/testsupport/emucamconfig.h"
#include "platform/testsupport/emucam/environment.h"
#include "platform/testsupport/testsupport.h"

extern char** environ;

namespace zel::emucam::test {
namespace {

// Fault lines passed to BaseConfig land on kCamera. kOtherCamera has the same settings in every
// configuration, so a scenario can use it to show what a fault on the first leaves alone.
constexpr const char* kCamera = "/dev/video42";
constexpr const char* kOtherCamera = "/dev/video43";

// The config every child starts from; faults are added under the first camera.
std::string BaseConfig(const std::string& camera_extra = "") {
  std::string text = "# two cameras of two makers\n[/dev/video42]\ncard=Zel USB2.0 Camera\n";
  text += "bus=usb-0000:00:14.0-1\n";
  // Placed before the second header, so these keys belong to /dev/video42. The newline that starts
  // the next string also ends an extra line that lacks its own.
  text += camera_extra;
  text += "\n[/dev/video43]\ncard=Other Maker Webcam\nbus=usb-0000:00:1d.0-2\n";
  return text;
}

// ---- Picture checks -----------------------------------------------------------

std::vector<uint8_t> DecodeJpeg(const std::vector<uint8_t>& jpeg, int& width, int& height) {
  // Stays empty when the header cannot be read and is cleared when decoding fails, so callers test
  // for an empty result to learn whether the data decodes.
  std::vector<uint8_t> bgr;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                          &subsampling, &colorspace) == 0) {
    bgr.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    // libjpeg-turbo supplies the standard Huffman tables when a frame has none.
    if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), bgr.data(), width, 0, height,
                      TJPF_BGR, 0) != 0) {
      bgr.clear();
    }
  }
  tjDestroy(handle);
  return bgr;
}

double MeanAbsoluteDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) {
    // Far above any threshold the tests use, so a wrong size or an undecodable frame fails a "less
    // than" check instead of passing as a difference of 0.
    return 1e9;
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Taken as int, so 10 against 20 counts as 10 whichever side is larger. The mean is over
    // channel bytes, not pixels.
    sum += static_cast<uint64_t>(std::abs(int{a[i]} - int{b[i]}));
  }
  return static_cast<double>(sum) / static_cast<double>(a.size());
}

// The sequence number the picture's bottom cells spell.
uint32_t ReadSequenceCells(const std::vector<uint8_t>& bgr, int width, int height) {
  uint32_t value = 0;
  // Halfway down the bottom quarter: for 480 rows the cells fill rows 360 to 479 and this is row
  // 420, well away from the edge where JPEG blurs bars into cells.
  const int y = height - height / 8;
  for (int cell = 0; cell < kEmucamSequenceBits; ++cell) {
    // The middle of the cell. At width 640 a cell is 40 pixels wide, so cell 0 is read at 1 * 640
    // / 32 = 20 and cell 15 at 31 * 640 / 32 = 620.
    const int x = (2 * cell + 1) * width / (2 * kEmucamSequenceBits);
    const uint8_t green = bgr[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3 + 1];
    // Cells are painted 235 or 16, so 128 splits them with room for compression loss. The leftmost
    // cell is shifted furthest and becomes bit 15; a sequence past 65535 would read back modulo
    // 65536.
    value = (value << 1) | (green > 128 ? 1u : 0u);
  }
  return value;
}

bool HasMarker(const std::vector<uint8_t>& data, uint8_t marker) {
  // Looks at every byte pair, scan data included. JPEG entropy coding puts a 00 after a data byte
  // of FF, so a table marker cannot turn up in the scan by chance.
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == 0xFF && data[i + 1] == marker) {
      return true;
    }
  }
  return false;
}

bool IsWholeJpeg(const std::vector<uint8_t>& data) {
  // Judges the two ends alone: FF D8 first and FF D9 as the very last bytes. A stream can pass and
  // still not decode, which is why the bad-frame scenario also decodes it.
  return data.size() > 4 && data[0] == 0xFF && data[1] == 0xD8 && data[data.size() - 2] == 0xFF &&
         data.back() == 0xD9;
}

// ---- In the child: helpers ------------------------------------------------------

// Rewrites the config and waits until the emulator has applied it.
void RewriteConfig(const std::string& camera_extra) {
  // An ASSERT in here returns from this helper, not from the scenario that called it; the scenario
  // goes on with the test already marked as failed.
  const char* path = std::getenv("ZEL_EMUCAM_CONFIG");
  ASSERT_NE(path, nullptr);
  // The file is rebuilt from BaseConfig on every call, so faults do not add up: the new extra
  // lines replace the earlier ones, and an empty string clears them.
  ASSERT_TRUE(zel::test::WriteEmucamConfig(path, BaseConfig(camera_extra)));
}

v4l2_capability QueryCap(int fd, int& error) {
  // Zeroed first, so after a failed ioctl the caller holds an empty struct and learns the reason
  // from `error`.
  v4l2_capability cap{};
  error = Xioctl(fd, VIDIOC_QUERYCAP, &cap);
  return cap;
}

// ---- In the child: scenarios ----------------------------------------------------

void IdentityOfTwoCameras() {
  struct Row {
    const char* path;
    const char* card;
    const char* bus;
  };
  const Row rows[] = {{kCamera, "Zel USB2.0 Camera", "usb-0000:00:14.0-1"},
                      {kOtherCamera, "Other Maker Webcam", "usb-0000:00:1d.0-2"}};
  Client clients[2];
  // Both clients live until the scenario returns, so the first camera is still open and streaming
  // while the second is opened and started.
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(rows[i].path);
    ASSERT_EQ(clients[i].Open(rows[i].path), 0);
    int error = 0;
    const v4l2_capability cap = QueryCap(clients[i].fd(), error);
    ASSERT_EQ(error, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(cap.driver), "uvcvideo");
    EXPECT_STREQ(reinterpret_cast<const char*>(cap.card), rows[i].card);
    EXPECT_STREQ(reinterpret_cast<const char*>(cap.bus_info), rows[i].bus);
    // Masked, so further capability bits are allowed; the three named here must all be present.
    EXPECT_EQ(cap.capabilities & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS),
              V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS);
    EXPECT_EQ(cap.capabilities & V4L2_CAP_READWRITE, 0u);
    EXPECT_EQ(cap.device_caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING),
              V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    char byte = 0;
    // Follows from the missing read/write capability checked above: the device hands out frames
    // through mapped buffers, so a plain read is refused.
    EXPECT_EQ(read(clients[i].fd(), &byte, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    // Both stream at the same time, each from its own queue.
    ASSERT_EQ(clients[i].Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), 0);
    ASSERT_EQ(clients[i].Start(), 0);
  }
  for (Client& client : clients) {
    CapturedFrame frame;
    // The clients were opened blocking, so this waits for the first frame and needs no poll.
    ASSERT_EQ(client.Dequeue(frame), 0);
    EXPECT_TRUE(IsWholeJpeg(frame.data));
  }
  // Paths it does not own are the system's.
  EXPECT_EQ(open("/dev/video44", O_RDONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  const int fd = open("/proc/self/stat", O_RDONLY);
  EXPECT_GE(fd, 0);
  char text[8] = {};
  // A descriptor the emulator does not own must still reach the system's read, and not get the
  // EINVAL a camera gives.
  EXPECT_GT(read(fd, text, sizeof(text)), 0);
  close(fd);
}

struct Mode {
  uint32_t fourcc, width, height, fps;
  // Member-wise equality lets a whole list of modes be compared at once, order included.
  bool operator==(const Mode&) const = default;
};

void FormatTable() {
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  std::vector<Mode> modes;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The index starts at 0 from the zeroed struct, and the first error ends the list. The two loops
  // inside walk sizes and intervals the same way, starting again at index 0 for each format and
  // size.
  for (; Xioctl(client.fd(), VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    EXPECT_EQ((desc.flags & V4L2_FMT_FLAG_COMPRESSED) != 0, desc.pixelformat == V4L2_PIX_FMT_MJPEG);
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (; Xioctl(client.fd(), VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      ASSERT_EQ(size.type, V4L2_FRMSIZE_TYPE_DISCRETE);
      v4l2_frmivalenum interval{};
      interval.pixel_format = desc.pixelformat;
      interval.width = size.discrete.width;
      interval.height = size.discrete.height;
      for (; Xioctl(client.fd(), VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        ASSERT_EQ(interval.type, V4L2_FRMIVAL_TYPE_DISCRETE);
        // With a numerator of 1 the interval is 1/n seconds, so the denominator stored as the
        // mode's fps is the frame rate itself.
        ASSERT_EQ(interval.discrete.numerator, 1u);
        modes.push_back({desc.pixelformat, size.discrete.width, size.discrete.height, interval.discrete.denominator});
      }
    }
  }
  const std::vector<Mode> expected = {{V4L2_PIX_FMT_MJPEG, 640, 480, 30},
                                      {V4L2_PIX_FMT_MJPEG, 1280, 720, 30},
                                      {V4L2_PIX_FMT_MJPEG, 1920, 1080, 30},
                                      {V4L2_PIX_FMT_YUYV, 640, 480, 30},
                                      {V4L2_PIX_FMT_YUYV, 1280, 720, 10}};
  // Compares order as well as content: the first format listed is also the one
  // SetFormatPicksNearest expects for an unknown fourcc.
  EXPECT_EQ(modes, expected);
}

void SetFormatPicksNearest() {
  struct Row {
    uint32_t fourcc, width, height;
    Mode expected;
    uint32_t bytesperline;
  };
  // Each row asks for a size or format and names the mode that must result. YUYV takes two bytes a
  // pixel, so 1280 wide gives 2560 bytes a line; a compressed format has no line length and
  // reports 0.
  const Row rows[] = {
      {V4L2_PIX_FMT_MJPEG, 800, 600, {V4L2_PIX_FMT_MJPEG, 640, 480, 30}, 0},
      {V4L2_PIX_FMT_MJPEG, 1920, 1200, {V4L2_PIX_FMT_MJPEG, 1920, 1080, 30}, 0},
      {V4L2_PIX_FMT_MJPEG, 1, 1, {V4L2_PIX_FMT_MJPEG, 640, 480, 30}, 0},
      {V4L2_PIX_FMT_YUYV, 1920, 1080, {V4L2_PIX_FMT_YUYV, 1280, 720, 10}, 2560},
      {V4L2_PIX_FMT_YUYV, 640, 360, {V4L2_PIX_FMT_YUYV, 640, 480, 30}, 1280},
      {V4L2_PIX_FMT_H264, 1280, 720, {V4L2_PIX_FMT_MJPEG, 1280, 720, 30}, 0},  // unknown: the first format
  };
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Fills the first three members of the pixel format, which are width, height and pixelformat
    // in that order; the rest become zero.
    format.fmt.pix = {row.width, row.height, row.fourcc};
    ASSERT_EQ(Xioctl(client.fd(), VIDIOC_S_FMT, &format), 0);
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Read back with a separate call, so the row checks what the device stored and not just what
    // S_FMT answered.
    ASSERT_EQ(Xioctl(client.fd(), VIDIOC_G_FMT, &current), 0);
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(Xioctl(client.fd(), VIDIOC_G_PARM, &parm), 0);
    const Mode got = {current.fmt.pix.pixelformat, current.fmt.pix.width, current.fmt.pix.height,
                      parm.parm.capture.timeperframe.denominator};
    EXPECT_EQ(got, row.expected);
    EXPECT_EQ(parm.parm.capture.timeperframe.numerator, 1u);
    EXPECT_EQ(format.fmt.pix.width, current.fmt.pix.width);
    EXPECT_EQ(current.fmt.pix.bytesperline, row.bytesperline);
    // The same bound for both formats, two bytes a pixel: 640 * 480 * 2 = 614400 bytes, which is
    // the exact size of a YUYV frame and an upper limit for an MJPEG one.
    EXPECT_EQ(current.fmt.pix.sizeimage, row.expected.width * row.expected.height * 2);
    EXPECT_EQ(current.fmt.pix.field, V4L2_FIELD_NONE);
  }
  // TRY_FMT answers without changing; S_PARM gives the nearest interval there is.
  v4l2_format trial{};
  trial.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  trial.fmt.pix = {640, 480, V4L2_PIX_FMT_YUYV};
  ASSERT_EQ(Xioctl(client.fd(), VIDIOC_TRY_FMT, &trial), 0);
  EXPECT_EQ(trial.fmt.pix.pixelformat, V4L2_PIX_FMT_YUYV);
  v4l2_format current{};
  current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(Xioctl(client.fd(), VIDIOC_G_FMT, &current), 0);
  // The last row of the table left the device on MJPEG, so a TRY_FMT that had stored its YUYV
  // trial would show here.
  EXPECT_EQ(current.fmt.pix.pixelformat, V4L2_PIX_FMT_MJPEG);
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Asks for 1/60 s. The current mode is MJPEG, which is listed at 30 fps alone, so 30 is what
  // must come back.
  parm.parm.capture.timeperframe = {1, 60};
  ASSERT_EQ(Xioctl(client.fd(), VIDIOC_S_PARM, &parm), 0);
  EXPECT_EQ(parm.parm.capture.timeperframe.denominator, 30u);
  // Formats are fixed while buffers exist; other memory kinds are refused.
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), 0);
  // Prepare has left two buffers allocated, and the frame size they were made for may not change
  // under them.
  EXPECT_EQ(Xioctl(client.fd(), VIDIOC_S_FMT, &trial), EBUSY);
  // Counts are clamped to what the driver keeps; 0 frees them and frees the format.
  for (const auto& [asked, given] : std::vector<std::pair<uint32_t, uint32_t>>{{20, 8}, {1, 2}, {0, 0}}) {
    // The order of the pairs matters: 20 is cut to 8, 1 is raised to 2, and the closing 0 releases
    // the buffers, without which the S_FMT after the loop would still be EBUSY.
    v4l2_requestbuffers request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    request.count = asked;
    EXPECT_EQ(Xioctl(client.fd(), VIDIOC_REQBUFS, &request), 0);
    EXPECT_EQ(request.count, given);
  }
  EXPECT_EQ(Xioctl(client.fd(), VIDIOC_S_FMT, &trial), 0);
  for (const uint32_t memory : {V4L2_MEMORY_USERPTR, V4L2_MEMORY_DMABUF}) {
    v4l2_requestbuffers request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = memory;
    request.count = 2;
    // The count is 2 and no buffers are left over, so the memory kind is what gets refused.
    EXPECT_EQ(Xioctl(client.fd(), VIDIOC_REQBUFS, &request), EINVAL);
  }
}

void StreamsMjpegAtThirtyFps() {
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  // Four buffers give the reader some slack, so a short delay in the loop need not cost a frame.
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 4), 0);
  ASSERT_EQ(client.Start(), 0);
  int error = 0;
  const std::vector<CapturedFrame> frames = client.Capture(1000, error);
  ASSERT_EQ(error, 0);
  // 30 fps for a second, less what a loaded machine (or a sanitizer) costs.
  EXPECT_GE(frames.size(), 20u);
  // A second at 30 fps holds 30 frames; one more may fall on the edge of the window.
  EXPECT_LE(frames.size(), 31u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const CapturedFrame& frame = frames[i];
    SCOPED_TRACE("sequence " + std::to_string(frame.sequence));
    // The clock kind is a field of several bits within the flags, so it is masked out and compared
    // as a whole.
    EXPECT_EQ(frame.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK, V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC);
    if (i > 0) {
      const CapturedFrame& previous = frames[i - 1];
      // Greater, not one more: a frame lost on a busy machine leaves a gap, and the timestamp
      // check below allows for it. An ASSERT, because the unsigned subtraction there relies on it.
      ASSERT_GT(frame.sequence, previous.sequence);
      // Timestamps follow the sensor's clock: one period for each sequence step.
      const double periods = static_cast<double>(frame.timestamp_us - previous.timestamp_us) / (1e6 / 30);
      // A period is 33333.3 us, so two frames two numbers apart must be 66667 us apart, which
      // gives 2.0. The tolerance of 0.01 is about 333 us.
      EXPECT_NEAR(periods, frame.sequence - previous.sequence, 0.01);
    }
    ASSERT_TRUE(IsWholeJpeg(frame.data));
    EXPECT_FALSE(HasMarker(frame.data, 0xC4)) << "a camera sends no DHT";
    int width = 0, height = 0;
    const std::vector<uint8_t> bgr = DecodeJpeg(frame.data, width, height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    ASSERT_FALSE(bgr.empty());
    // The expected picture is rendered afresh from the sequence number the buffer carried, so
    // number and content are checked against each other. Three steps of 255 on average leave room
    // for JPEG loss.
    EXPECT_LT(MeanAbsoluteDifference(bgr, RenderEmucamFrame(frame.sequence, 640, 480)), 3.0);
    // Reads the number out of the picture itself, which would differ if a buffer were delivered
    // with another frame's metadata.
    EXPECT_EQ(ReadSequenceCells(bgr, width, height), frame.sequence);
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  ASSERT_FALSE(frames.empty());
  // Ties the timestamps to CLOCK_MONOTONIC's own origin. Dropping the nanoseconds of `now` can
  // cost almost a second, hence the tolerance of two.
  EXPECT_NEAR(static_cast<double>(frames.back().timestamp_us) / 1e6, static_cast<double>(now.tv_sec), 2.0);
}

// BT.601 studio swing, computed apart from the emulator's fixed-point path.
void ExpectedYuv(const EmucamColor& c, double& y, double& u, double& v) {
  // A worked value: the first bar is 191 in each channel, so y = 16 + 219 / 255 * 191, about
  // 180.0, while the chroma weights sum to 0 for a grey and leave u and v at 128.
  y = 16 + 219.0 / 255 * (0.299 * c.r + 0.587 * c.g + 0.114 * c.b);
  u = 128 + 224.0 / 255 * (-0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b);
  v = 128 + 224.0 / 255 * (0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b);
}

void StreamsYuyvOfTheSamePicture() {
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_YUYV, 640, 480, 3), 0);
  ASSERT_EQ(client.Start(), 0);
  int error = 0;
  const std::vector<CapturedFrame> frames = client.Capture(300, error);
  ASSERT_EQ(error, 0);
  // 300 ms holds about nine frames; three are enough to see more than one picture.
  ASSERT_GE(frames.size(), 3u);
  for (const CapturedFrame& frame : frames) {
    SCOPED_TRACE("sequence " + std::to_string(frame.sequence));
    ASSERT_EQ(frame.data.size(), 640u * 480u * 2u);
    // Collects the largest error over the frame, so a bad frame gives one failure with its worst
    // value and not one for each of 307200 pixels.
    double worst = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; x += 2) {
        // Two pixels share four bytes, in the order Y, U, Y, V, so x steps by 2 and the byte
        // offset is twice the pixel offset.
        const uint8_t* pair = frame.data.data() + (static_cast<size_t>(y) * 640 + static_cast<size_t>(x)) * 2;
        const EmucamColor left = EmucamPixel(frame.sequence, 640, 480, x, y);
        const EmucamColor right = EmucamPixel(frame.sequence, 640, 480, x + 1, y);
        double y0 = 0, y1 = 0, u = 0, v = 0, unused = 0;
        ExpectedYuv(left, y0, u, v);
        ExpectedYuv(right, y1, unused, unused);
        worst = std::max({worst, std::abs(pair[0] - y0), std::abs(pair[2] - y1)});
        // U and V are computed from the average of the two pixels, so they are compared where both
        // have the same colour. A pair that straddles an edge has its two Y values checked alone.
        if (left.b == right.b && left.g == right.g && left.r == right.r) {
          worst = std::max({worst, std::abs(pair[1] - u), std::abs(pair[3] - v)});
        }
      }
    }
    // Leaves room for rounding in the fixed-point conversion, whose coefficients are whole 256ths,
    // but not for a wrong matrix or range.
    EXPECT_LE(worst, 1.5);
  }
}

void DroppedFramesLeaveSequenceGaps() {
  // Written before the device is opened, so the fault holds from the first frame on.
  RewriteConfig("drop_every=3\n");
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 4), 0);
  ASSERT_EQ(client.Start(), 0);
  int error = 0;
  const std::vector<CapturedFrame> frames = client.Capture(500, error);
  ASSERT_EQ(error, 0);
  // Half a second is about 15 frames, of which a third is dropped. The lower bound of four allows
  // for a slow machine and keeps the loop below from passing on an empty list.
  ASSERT_GE(frames.size(), 4u);
  for (const CapturedFrame& frame : frames) {
    // With drop_every=3 the numbers 2, 5, 8 and so on must be absent: 2 + 1 = 3 divides by 3. The
    // dropped frames still use up their numbers.
    EXPECT_NE((frame.sequence + 1) % 3, 0u) << frame.sequence;
  }
}

// fps_scale makes the sensor itself slow: half the frames, still numbered
// one by one, each a double period apart.
void SlowSensorAsConfigured() {
  RewriteConfig("fps_scale=0.5\n");
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 4), 0);
  ASSERT_EQ(client.Start(), 0);
  int error = 0;
  const std::vector<CapturedFrame> frames = client.Capture(500, error);
  ASSERT_EQ(error, 0);
  ASSERT_GE(frames.size(), 4u);
  // At 15 fps half a second gives seven or eight frames, so the bound is generous; the exact
  // spacing below is the real check.
  EXPECT_LE(frames.size(), 16u);
  for (size_t i = 1; i < frames.size(); ++i) {
    // Exactly one more: a slow sensor numbers the frames it makes, unlike dropped frames, which
    // leave gaps.
    EXPECT_EQ(frames[i].sequence, frames[i - 1].sequence + 1);
    // Two nominal periods are 2000000 / 30 = 66667 us. The 2 us allowed cover the rounding of
    // timestamps to whole microseconds.
    EXPECT_NEAR(static_cast<double>(frames[i].timestamp_us - frames[i - 1].timestamp_us), 2e6 / 30, 2.0);
  }
}

// STREAMOFF from another thread ends a DQBUF that waits, as the driver does.
void StreamoffEndsABlockedDequeue() {
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), 0);
  ASSERT_EQ(client.Start(), 0);
  // Keep both buffers out, so nothing can ever be filled.
  for (int i = 0; i < 2; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    // Taken with the raw ioctl, because Client::Dequeue would hand the buffer straight back.
    // Prepare was asked for two, so after two rounds the driver has nothing to fill.
    ASSERT_EQ(Xioctl(client.fd(), VIDIOC_DQBUF, &buffer), 0);
  }
  int result = -1;
  // Atomic because it is read while the waiter runs. `result` can be a plain int, since it is read
  // after join.
  std::atomic<int> waiterId{0};
  std::thread waiter([&] {
    // Published before the DQBUF, so a 0 seen by the other thread means the waiter has not begun.
    waiterId = zel::test::CurrentThreadId();
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    result = Xioctl(client.fd(), VIDIOC_DQBUF, &buffer);
  });
  // STREAMOFF once the waiter is blocked in its DQBUF.
  EXPECT_TRUE(zel::test::WaitUntil([&] { return waiterId != 0 && zel::test::ThreadSleeps(waiterId); }));
  // Checked with EXPECT, as the wait above is: returning early from here would destroy a joinable
  // thread, which ends the process, so the scenario has to reach the join.
  EXPECT_EQ(client.Stop(), 0);
  waiter.join();
  // The same error a DQBUF gives on a queue that is not streaming. The -1 set at the start would
  // show that the waiter stored nothing.
  EXPECT_EQ(result, EINVAL);
}

void SlowReaderLosesFrames() {
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), 0);
  ASSERT_EQ(client.Start(), 0);
  // The slow reader under test: it takes nothing for at least twelve frames'
  // time (longer on a busy machine, which only loses more).
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // The two buffers hold the first two frames; the sensor's next ones had
  // nowhere to go, as on a device.
  CapturedFrame frame;
  ASSERT_EQ(client.Dequeue(frame), 0);
  // Numbering starts at 0 with STREAMON, and what already sits in a buffer is kept: the oldest
  // frames survive and the newer ones are lost.
  EXPECT_EQ(frame.sequence, 0u);
  ASSERT_EQ(client.Dequeue(frame), 0);
  EXPECT_EQ(frame.sequence, 1u);
  ASSERT_EQ(client.Dequeue(frame), 0);
  // 400 ms at 33.3 ms a frame is twelve periods. This frame was filled after the first Dequeue
  // gave a buffer back, so its number has moved on by the frames that found no buffer, at least to
  // 11.
  EXPECT_GE(frame.sequence, 11u);
}

void NonblockingQueueSaysEagain() {
  Client client;
  ASSERT_EQ(client.Open(kCamera, true), 0);
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), 0);
  CapturedFrame frame;
  // A queue that is not streaming is a mistake of the caller, so it gives EINVAL; EAGAIN is kept
  // for a running queue with nothing ready.
  EXPECT_EQ(client.Dequeue(frame), EINVAL) << "not streaming";
  ASSERT_EQ(client.Start(), 0);
  // Called straight after STREAMON, before the sensor has finished a frame.
  EXPECT_EQ(client.Dequeue(frame), EAGAIN);
  // select() wakes for the device as poll does.
  fd_set read_set;
  FD_ZERO(&read_set);
  FD_SET(client.fd(), &read_set);
  timeval timeout{2, 0};
  // The first argument of select is the highest descriptor plus one. A return of 1 means ready; 0
  // would be the two seconds running out.
  ASSERT_EQ(select(client.fd() + 1, &read_set, nullptr, nullptr, &timeout), 1);
  EXPECT_TRUE(FD_ISSET(client.fd(), &read_set));
  EXPECT_EQ(client.Dequeue(frame), 0);
  // Made blocking, DQBUF waits for the next frame instead.
  ASSERT_EQ(fcntl(client.fd(), F_SETFL, fcntl(client.fd(), F_GETFL) & ~O_NONBLOCK), 0);
  const uint32_t previous = frame.sequence;
  ASSERT_EQ(client.Dequeue(frame), 0);
  // Greater and not one more, since frames may be lost between the two calls on a slow machine.
  EXPECT_GT(frame.sequence, previous);
}

// A caller waiting on the fd itself (epoll, an event loop's ppoll) wakes for
// frames and does not spin between them.
void NativeWaitersWakeForFrames() {
  Client client;
  // Opened non-blocking, which the drain loop below depends on: its last Dequeue has to return
  // EAGAIN and not wait for another frame.
  ASSERT_EQ(client.Open(kCamera, true), 0);
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 4), 0);
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  ASSERT_GE(epoll, 0);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = client.fd();
  ASSERT_EQ(epoll_ctl(epoll, EPOLL_CTL_ADD, client.fd(), &event), 0);
  // Waits 100 ms, about three frame periods, so a descriptor that is readable from the moment it
  // is opened would be caught.
  EXPECT_EQ(epoll_wait(epoll, &event, 1, 100), 0) << "nothing to wake for before streaming";
  ASSERT_EQ(client.Start(), 0);
  int wakes = 0, frames = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < end) {
    if (epoll_wait(epoll, &event, 1, 100) != 1) {
      continue;
    }
    ++wakes;
    CapturedFrame frame;
    // Empties the queue on each wake. The epoll entry is level-triggered, so anything left behind
    // would wake it again at once.
    while (client.Dequeue(frame) == 0) {
      ++frames;
    }
  }
  close(epoll);
  // About 15 frames fit into the 500 ms; eight leave room for a loaded machine.
  EXPECT_GE(frames, 8);
  // A wake should bring at least one frame. Three extra are allowed for wakes that find nothing; a
  // descriptor that stayed readable between frames would run far beyond that.
  EXPECT_LE(wakes, frames + 3);
  // ppoll with a signal mask answers as poll does.
  sigset_t mask;
  sigemptyset(&mask);
  pollfd fds{client.fd(), POLLIN, 0};
  const timespec timeout{1, 0};
  // The device is still streaming, so a frame arrives well within the second and exactly one
  // descriptor is reported.
  ASSERT_EQ(ppoll(&fds, 1, &timeout, &mask), 1);
  EXPECT_EQ(fds.revents, POLLIN);
}

void ControlsAnswerAsTheDriver() {
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  struct Row {
    uint32_t id;
    const char* name;
    int32_t minimum, maximum, default_value;
  };
  // Each class's controls come after the class itself, as a driver lists them.
  const std::vector<Row> expected = {{V4L2_CID_USER_CLASS, "User Controls", 0, 0, 0},
                                     {V4L2_CID_BRIGHTNESS, "Brightness", 0, 255, 128},
                                     {V4L2_CID_CONTRAST, "Contrast", 0, 255, 32},
                                     {V4L2_CID_SATURATION, "Saturation", 0, 255, 64},
                                     {V4L2_CID_HUE, "Hue", -180, 180, 0},
                                     {V4L2_CID_GAIN, "Gain", 0, 255, 0},
                                     {V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", 0, 2, 1},
                                     {V4L2_CID_CAMERA_CLASS, "Camera Controls", 0, 0, 0},
                                     {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 0, 3, 3},
                                     {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 3, 2047, 250}};
  std::vector<Row> found;
  v4l2_queryctrl query{};
  // With this flag the driver answers with the first control whose id is greater than the one
  // given, so starting from id 0 the walk meets the controls in ascending order.
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (Xioctl(client.fd(), VIDIOC_QUERYCTRL, &query) == 0) {
    // The name stays null because `query` is overwritten on the next round; it is compared within
    // this round instead.
    found.push_back({query.id, nullptr, query.minimum, query.maximum, query.default_value});
    // A class entry is number 1 within its class: the user class is 0x00980001 and the camera
    // class 0x009a0001.
    const bool is_class = (query.id & 0xffff) == 1;
    EXPECT_EQ(query.type == V4L2_CTRL_TYPE_CTRL_CLASS, is_class) << query.id;
    if (is_class) {
      EXPECT_EQ(query.flags, V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY);
    }
    // The index is held to the last expected row, so a device that lists too many controls gets a
    // name mismatch here and a failed count below, not a read past the table.
    EXPECT_STREQ(reinterpret_cast<const char*>(query.name), expected[std::min(found.size(), expected.size()) - 1].name);
    // The driver has replaced id with the control it found and cleared the flag, so the flag goes
    // back on to move past that control.
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  // An ASSERT, because the loop below indexes both lists by the same counter.
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(found[i].id, expected[i].id);
    EXPECT_EQ(found[i].minimum, expected[i].minimum);
    EXPECT_EQ(found[i].maximum, expected[i].maximum);
    EXPECT_EQ(found[i].default_value, expected[i].default_value);
  }
  // Exposure time is inactive while the camera picks exposure itself.
  v4l2_query_ext_ctrl exposure{};
  exposure.id = V4L2_CID_EXPOSURE_ABSOLUTE;
  ASSERT_EQ(Xioctl(client.fd(), VIDIOC_QUERY_EXT_CTRL, &exposure), 0);
  EXPECT_EQ(exposure.minimum, 3);
  EXPECT_EQ(exposure.maximum, 2047);
  EXPECT_EQ(exposure.elems, 1u);
  // The default exposure mode is 3, which is automatic, so the exposure time starts out inactive.
  EXPECT_NE(exposure.flags & V4L2_CTRL_FLAG_INACTIVE, 0u);
  // The exposure menu has only the camera's two modes.
  for (const auto& [index, error] : std::vector<std::pair<uint32_t, int>>{{0, EINVAL}, {1, 0}, {2, EINVAL}, {3, 0}}) {
    v4l2_querymenu menu{};
    menu.id = V4L2_CID_EXPOSURE_AUTO;
    menu.index = index;
    // The control's range is 0 to 3, but a menu may have holes: 0 and 2 lie inside the range and
    // are still refused.
    EXPECT_EQ(Xioctl(client.fd(), VIDIOC_QUERYMENU, &menu), error) << index;
  }
  struct Set {
    uint32_t id;
    int32_t value;
    int error;
    int32_t stored;
  };
  const Set sets[] = {
      {V4L2_CID_POWER_LINE_FREQUENCY, 2, 0, 2},
      {V4L2_CID_POWER_LINE_FREQUENCY, 3, ERANGE, 2},
      {V4L2_CID_BRIGHTNESS, 300, 0, 255},  // integers are clamped
      {V4L2_CID_HUE, -500, 0, -180},
      {V4L2_CID_EXPOSURE_AUTO, 2, EINVAL, 3},
      {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL, 0, V4L2_EXPOSURE_MANUAL},
      {V4L2_CID_EXPOSURE_ABSOLUTE, 1000, 0, 1000},
      {V4L2_CID_SHARPNESS, 1, EINVAL, 0},
  };
  for (const Set& set : sets) {
    SCOPED_TRACE(std::to_string(set.id) + "=" + std::to_string(set.value));
    v4l2_control control{set.id, set.value};
    EXPECT_EQ(Xioctl(client.fd(), VIDIOC_S_CTRL, &control), set.error);
    // Cleared between the calls, so the value checked next was written by G_CTRL. For the unknown
    // sharpness control nothing is written and the 0 stays, which is what its row expects.
    control.value = 0;
    EXPECT_EQ(Xioctl(client.fd(), VIDIOC_G_CTRL, &control), set.id == V4L2_CID_SHARPNESS ? EINVAL : 0);
    EXPECT_EQ(control.value, set.stored);
  }
  // Asks again about the exposure time: the table has since switched to manual exposure, so the
  // inactive flag must have gone.
  ASSERT_EQ(Xioctl(client.fd(), VIDIOC_QUERY_EXT_CTRL, &exposure), 0);
  EXPECT_EQ(exposure.flags & V4L2_CTRL_FLAG_INACTIVE, 0u) << "manual exposure";
  // Extended controls: one bad value and none is changed.
  v4l2_ext_control pair[2] = {};
  pair[0].id = V4L2_CID_GAIN;
  pair[0].value = 10;
  pair[1].id = V4L2_CID_POWER_LINE_FREQUENCY;
  pair[1].value = 7;
  v4l2_ext_controls ext{};
  ext.which = V4L2_CTRL_WHICH_CUR_VAL;
  ext.count = 2;
  ext.controls = pair;
  // Gain 10 is valid, but 7 lies outside the menu's 0 to 2, so the whole call fails and error_idx
  // names the second entry.
  EXPECT_EQ(Xioctl(client.fd(), VIDIOC_S_EXT_CTRLS, &ext), ERANGE);
  EXPECT_EQ(ext.error_idx, 1u);
  pair[1].value = 0;
  EXPECT_EQ(Xioctl(client.fd(), VIDIOC_S_EXT_CTRLS, &ext), 0);
  // Neither control can hold -1, so the values checked below must have been written by the get
  // call.
  pair[0].value = pair[1].value = -1;
  EXPECT_EQ(Xioctl(client.fd(), VIDIOC_G_EXT_CTRLS, &ext), 0);
  EXPECT_EQ(pair[0].value, 10);
  EXPECT_EQ(pair[1].value, 0);
  // Asks for defaults in place of current values: gain goes back from 10 to 0 and power line from
  // 0 to 1 in the answer alone; the stored values stay as they were.
  ext.which = V4L2_CTRL_WHICH_DEF_VAL;
  EXPECT_EQ(Xioctl(client.fd(), VIDIOC_G_EXT_CTRLS, &ext), 0);
  EXPECT_EQ(pair[0].value, 0);
  EXPECT_EQ(pair[1].value, 1);
  // Leave power line at 60 Hz for the parent to find in the state file.
  v4l2_control control{V4L2_CID_POWER_LINE_FREQUENCY, 2};
  // ControlChangesReachTheStateFile runs this scenario and looks for its final values, among them
  // brightness 255, hue -180 and gain 10, so a value changed here has to change there too.
  EXPECT_EQ(Xioctl(client.fd(), VIDIOC_S_CTRL, &control), 0);
}

void UnplugMidStream() {
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 3), 0);
  ASSERT_EQ(client.Start(), 0);
  CapturedFrame frame;
  // One frame is taken first, so the unplug strikes a stream that is known to be running.
  ASSERT_EQ(client.Dequeue(frame), 0);
  RewriteConfig("unplug=1\n");
  pollfd fds{client.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&fds, 1, 1000), 1);
  // Poll was asked for POLLIN alone, but errors and hang-ups are reported whether asked for or
  // not; both bits have to be set.
  EXPECT_EQ(fds.revents & (POLLERR | POLLHUP), POLLERR | POLLHUP);
  EXPECT_EQ(client.Dequeue(frame), ENODEV);
  int error = 0;
  QueryCap(client.fd(), error);
  EXPECT_EQ(error, ENODEV);
  // Asks for a new mapping. The ones Prepare made are not touched here and are unmapped when the
  // client closes.
  EXPECT_EQ(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, client.fd(), 0), MAP_FAILED);
  EXPECT_EQ(errno, ENODEV);
  // The failed Open leaves this client without a descriptor, so the same object can open the other
  // camera next.
  Client again;
  EXPECT_EQ(again.Open(kCamera), ENODEV);
  // The other camera is still there.
  EXPECT_EQ(again.Open(kOtherCamera), 0);
}

void OpenFailsAsConfigured() {
  const std::pair<const char*, int> rows[] = {{"open_error=EBUSY\n", EBUSY}, {"open_error=EACCES\n", EACCES}};
  for (const auto& [line, error] : rows) {
    SCOPED_TRACE(line);
    // The row's line goes into the configuration as it is, so it has to end with its own newline.
    RewriteConfig(line);
    Client client;
    EXPECT_EQ(client.Open(kCamera), error);
  }
  // Clearing the fault must be enough for the node to open again in the same process.
  RewriteConfig("");
  Client client;
  EXPECT_EQ(client.Open(kCamera), 0);
}

void StreamonBusyAsConfigured() {
  RewriteConfig("streamon_error=EBUSY\n");
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  // The one key refuses the buffers as well as STREAMON. That is why the fault is lifted for
  // Prepare and put back for Start below. Prepare stops before it maps anything, so this client
  // can try again.
  EXPECT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), EBUSY) << "REQBUFS";
  RewriteConfig("");
  ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), 0);
  RewriteConfig("streamon_error=EBUSY\n");
  EXPECT_EQ(client.Start(), EBUSY);
  RewriteConfig("");
  // The refused STREAMON has to leave the buffers queued: nothing is prepared again before this
  // second attempt.
  ASSERT_EQ(client.Start(), 0);
  CapturedFrame frame;
  EXPECT_EQ(client.Dequeue(frame), 0);
  // A second file may look but not take the queue.
  Client other;
  ASSERT_EQ(other.Open(kCamera), 0);
  // Opening succeeded, so the refusal comes from the queue, which belongs to the file that
  // allocated the buffers.
  EXPECT_EQ(other.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), EBUSY);
}

void BadFramesAsConfigured() {
  for (const char* kind : {"truncated", "garbage"}) {
    SCOPED_TRACE(kind);
    // With bad_every=2 the frames numbered 1, 3, 5 and so on are bad, since 1 + 1 = 2 divides by
    // 2; the even ones must be intact.
    std::string extra = "bad_every=2\nbad_frame=";
    extra += kind;
    extra += '\n';
    RewriteConfig(extra);
    Client client;
    ASSERT_EQ(client.Open(kCamera), 0);
    ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 4), 0);
    ASSERT_EQ(client.Start(), 0);
    int error = 0;
    const std::vector<CapturedFrame> frames = client.Capture(400, error);
    ASSERT_EQ(error, 0);
    int bad = 0, good = 0;
    for (const CapturedFrame& frame : frames) {
      int width = 0, height = 0;
      // Tells whether libjpeg-turbo accepts the frame. It counts for the good frames below; the
      // bad ones are judged by their first and last bytes.
      const bool decodes = !DecodeJpeg(frame.data, width, height).empty();
      if ((frame.sequence + 1) % 2 != 0) {
        EXPECT_TRUE(IsWholeJpeg(frame.data) && decodes) << frame.sequence;
        ++good;
        continue;
      }
      ++bad;
      EXPECT_FALSE(IsWholeJpeg(frame.data)) << frame.sequence;
      const bool starts_as_jpeg = frame.data.size() > 2 && frame.data[0] == 0xFF && frame.data[1] == 0xD8;
      // Separates the two kinds: a truncated frame keeps its opening FF D8 and loses its end,
      // while a garbage frame does not start like a JPEG at all.
      EXPECT_EQ(starts_as_jpeg, std::string(kind) == "truncated") << frame.sequence;
    }
    // Without these two counts a run that captured no frames, or one kind alone, would pass.
    EXPECT_GT(bad, 0);
    EXPECT_GT(good, 0);
  }
}

// Every way of duplicating a descriptor gives the same open file: the copy
// streams from the queue the first took, survives the first's close, and a
// file opened apart is still someone else.
void DuplicatesShareTheOpenFile() {
  struct Way {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    int (*copy)(int);
  };
  // The target numbers are high so that they do not land on a descriptor in use: dup2 and dup3
  // take exactly 200 and 201, and F_DUPFD takes the lowest free one from 100 up.
  const Way ways[] = {
      {"dup", [](int fd) { return dup(fd); }},
      {"dup2", [](int fd) { return dup2(fd, 200); }},
      {"dup3", [](int fd) { return dup3(fd, 201, O_CLOEXEC); }},
      {"F_DUPFD", [](int fd) { return fcntl(fd, F_DUPFD, 100); }},
      {"F_DUPFD_CLOEXEC", [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 100); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Client client;
    ASSERT_EQ(client.Open(kCamera), 0);
    ASSERT_EQ(client.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), 0);
    ASSERT_EQ(client.Start(), 0);
    const int copy = way.copy(client.fd());
    ASSERT_GE(copy, 0);
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    EXPECT_EQ(Xioctl(copy, VIDIOC_DQBUF, &buffer), 0) << "the copy owns the queue too";
    // DQBUF filled in the index, so the same struct hands that buffer straight back.
    EXPECT_EQ(Xioctl(copy, VIDIOC_QBUF, &buffer), 0);
    Client other;
    ASSERT_EQ(other.Open(kCamera), 0);
    // Opening the node again makes a new open file, which does not own the queue. This is what
    // sets it apart from a copied descriptor.
    EXPECT_EQ(Xioctl(other.fd(), VIDIOC_DQBUF, &buffer), EBUSY);
    // Also drops the client's mappings. From here on the copy alone keeps the open file, its
    // buffers and its stream alive.
    client.Close();  // the queue stays with the file the copy still holds
    EXPECT_EQ(Xioctl(copy, VIDIOC_DQBUF, &buffer), 0);
    pollfd fds{copy, POLLIN, 0};
    EXPECT_EQ(Xioctl(copy, VIDIOC_QBUF, &buffer), 0);
    // The buffer is back in the queue, so a frame must arrive. The two seconds are a limit for a
    // slow machine.
    EXPECT_EQ(poll(&fds, 1, 2000), 1);
    EXPECT_EQ(fds.revents, POLLIN);
    // The copy is a bare descriptor with no Client to close it, and it must go before the other
    // file can take the queue.
    ASSERT_EQ(close(copy), 0);
    // The last descriptor closed the file: its queue is free.
    EXPECT_EQ(other.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), 0);
  }
  // A copy made over an emulated descriptor leaves that one's file.
  Client a, b;
  ASSERT_EQ(a.Open(kCamera), 0);
  ASSERT_EQ(b.Open(kOtherCamera), 0);
  ASSERT_EQ(a.Prepare(V4L2_PIX_FMT_MJPEG, 640, 480, 2), 0);
  // `over` starts as a second descriptor for the other camera's file, so the dup2 below replaces a
  // descriptor the emulator already knows.
  const int over = dup(b.fd());
  ASSERT_EQ(dup2(a.fd(), over), over);
  int error = 0;
  // `over` must now answer as the first camera, while b's own descriptor still answers as the
  // second: replacing one copy does not touch the file the other one holds.
  EXPECT_STREQ(reinterpret_cast<const char*>(QueryCap(over, error).card), "Zel USB2.0 Camera");
  EXPECT_STREQ(reinterpret_cast<const char*>(QueryCap(b.fd(), error).card), "Other Maker Webcam");
  close(over);
}

// The node looks like a kernel's: a character device of the video major,
// whose sysfs uevent names it; paths it does not own stay the system's.
void NodeIsACharacterDevice() {
  // Shared by the ways of asking, so each must report the same mode and device number. 81 is the
  // kernel's major for video devices, and the minor 42 matches the node's name.
  const auto check = [](const struct stat& st, const char* how) {
    SCOPED_TRACE(how);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 81u);
    EXPECT_EQ(minor(st.st_rdev), 42u);
  };
  struct stat st {};
  ASSERT_EQ(stat(kCamera, &st), 0);
  check(st, "stat");
  ASSERT_EQ(lstat(kCamera, &st), 0);
  check(st, "lstat");
  ASSERT_EQ(fstatat(AT_FDCWD, kCamera, &st, 0), 0);
  check(st, "fstatat");
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  // Asks about the open descriptor, where no path is left to recognise the camera by.
  ASSERT_EQ(fstat(client.fd(), &st), 0);
  check(st, "fstat");
  // With AT_EMPTY_PATH and an empty name, fstatat describes the descriptor itself, so this has to
  // agree with fstat.
  ASSERT_EQ(fstatat(client.fd(), "", &st, AT_EMPTY_PATH), 0);
  check(st, "fstatat AT_EMPTY_PATH");
  struct statx sx {};
  // statx fills a struct of its own, with major and minor already split, so the lambda above
  // cannot check it.
  ASSERT_EQ(statx(AT_FDCWD, kCamera, 0, STATX_BASIC_STATS, &sx), 0);
  EXPECT_TRUE(S_ISCHR(sx.stx_mode));
  EXPECT_EQ(sx.stx_rdev_major, 81u);
  EXPECT_EQ(sx.stx_rdev_minor, 42u);
  EXPECT_EQ(stat("/dev/video44", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // An ordinary path must come back with the system's own answer.
  ASSERT_EQ(stat("/proc/self", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The uevent, read as programs do: open and read, or stdio.
  const std::string expected = "MAJOR=81\nMINOR=42\nDEVNAME=video42\n";
  const int fd = open("/sys/dev/char/81:42/uevent", O_RDONLY);
  ASSERT_GE(fd, 0);
  char text[128] = {};
  // One byte of the zeroed buffer is held back, so the text stays terminated for the comparison
  // below. A single read must deliver the whole file.
  EXPECT_EQ(read(fd, text, sizeof(text) - 1), static_cast<ssize_t>(expected.size()));
  EXPECT_EQ(std::string(text), expected);
  close(fd);
  // The other camera's uevent, through stdio this time, which reaches the file by a different
  // route than a direct open.
  FILE* file = fopen("/sys/dev/char/81:43/uevent", "r");
  ASSERT_NE(file, nullptr);
  char line[64] = {};
  ASSERT_NE(fgets(line, sizeof(line), file), nullptr);
  EXPECT_STREQ(line, "MAJOR=81\n");
  fclose(file);
  // A node it does not emulate is the system's.
  const int system = open("/sys/dev/char/81:44/uevent", O_RDONLY);
  // The machine may have a real video device with minor 44, so neither outcome is assumed: open
  // must succeed exactly when access says the file exists.
  EXPECT_EQ(system >= 0, access("/sys/dev/char/81:44/uevent", F_OK) == 0);
  if (system >= 0) {
    close(system);
  }
}

// A null argument is a bad address for every ioctl the camera answers; an
// unknown code stays ENOTTY; a request code passed sign-extended (an int
// with the top bit set, widened) is the same ioctl.
void NullArgumentsAndWideRequestCodes() {
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  for (const unsigned long request :
       {VIDIOC_QUERYCAP, VIDIOC_ENUM_FMT, VIDIOC_G_FMT, VIDIOC_S_FMT, VIDIOC_REQBUFS, VIDIOC_QUERYBUF, VIDIOC_QBUF,
        VIDIOC_DQBUF, VIDIOC_STREAMON, VIDIOC_G_PARM, VIDIOC_QUERYCTRL, VIDIOC_G_CTRL, VIDIOC_S_EXT_CTRLS,
        VIDIOC_ENUM_FRAMESIZES, VIDIOC_G_PRIORITY, VIDIOC_SUBSCRIBE_EVENT, VIDIOC_DQEVENT}) {
    // The device is open and idle, so several of these would fail for other reasons with a real
    // argument; the null pointer has to be noticed first.
    EXPECT_EQ(Xioctl(client.fd(), request, nullptr), EFAULT) << std::hex << request;
  }
  // The camera answers no ioctl with the number 0xff. ENOTTY despite the null argument shows that
  // the code is looked up before the pointer is judged.
  EXPECT_EQ(Xioctl(client.fd(), _IOWR('V', 0xff, v4l2_capability), nullptr), ENOTTY);
  const int code = static_cast<int>(VIDIOC_QUERYCAP);
  // The top bit is part of the direction field of a request that returns data: VIDIOC_QUERYCAP is
  // 0x80685600, which is negative as an int.
  ASSERT_LT(code, 0) << "the code has its top bit set";
  v4l2_capability cap{};
  // Widening the negative int gives 0xffffffff80685600 on a 64-bit system, and the low 32 bits
  // still have to be recognised.
  EXPECT_EQ(Xioctl(client.fd(), static_cast<unsigned long>(static_cast<long>(code)), &cap), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(cap.driver), "uvcvideo");
}

// A file that raised its priority keeps the others from changing the device.
void PriorityBetweenFiles() {
  Client a, b;
  ASSERT_EQ(a.Open(kCamera), 0);
  ASSERT_EQ(b.Open(kCamera), 0);
  uint32_t priority = 0;
  ASSERT_EQ(Xioctl(b.fd(), VIDIOC_G_PRIORITY, &priority), 0);
  EXPECT_EQ(priority, static_cast<uint32_t>(V4L2_PRIORITY_DEFAULT));
  priority = V4L2_PRIORITY_RECORD;
  // Raises the priority of a's open file alone; b stays at the default, which is what makes b the
  // lower one below.
  ASSERT_EQ(Xioctl(a.fd(), VIDIOC_S_PRIORITY, &priority), 0);
  ASSERT_EQ(Xioctl(b.fd(), VIDIOC_G_PRIORITY, &priority), 0);
  EXPECT_EQ(priority, static_cast<uint32_t>(V4L2_PRIORITY_RECORD)) << "the highest any file holds";
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(Xioctl(b.fd(), VIDIOC_G_FMT, &format), 0) << "looking is allowed";
  // Sets back the format that G_FMT just returned, so nothing in the request itself can be at
  // fault and the EBUSY comes from the priority.
  EXPECT_EQ(Xioctl(b.fd(), VIDIOC_S_FMT, &format), EBUSY);
  v4l2_control control{V4L2_CID_BRIGHTNESS, 10};
  EXPECT_EQ(Xioctl(b.fd(), VIDIOC_S_CTRL, &control), EBUSY);
  priority = V4L2_PRIORITY_RECORD;
  // While a holds the highest priority, b may not raise its own to the same level.
  EXPECT_EQ(Xioctl(b.fd(), VIDIOC_S_PRIORITY, &priority), EBUSY);
  priority = 7;
  // Tried on the file that holds the priority, so the value is what gets refused: 7 is above the
  // highest level there is.
  EXPECT_EQ(Xioctl(a.fd(), VIDIOC_S_PRIORITY, &priority), EINVAL);
  a.Close();  // its priority goes with it
  // The same call with the same format as the one refused above; what has changed is that a has
  // closed.
  EXPECT_EQ(Xioctl(b.fd(), VIDIOC_S_FMT, &format), 0);
}

v4l2_event NextEvent(int fd, int& error) {
  // Zeroed, so when nothing is pending the caller gets an empty event and ENOENT in `error`.
  v4l2_event event{};
  error = Xioctl(fd, VIDIOC_DQEVENT, &event);
  return event;
}

// Control events: the initial state on subscribing, changes made by another
// file (not by the subscriber itself), and the exposure time's flags when
// the exposure mode turns it on or off.
void ControlEventsReachSubscribers() {
  // The watcher is opened non-blocking below, so asking for an event when none is pending returns
  // ENOENT at once and does not wait for one.
  Client watcher, setter;
  ASSERT_EQ(watcher.Open(kCamera, true), 0);
  ASSERT_EQ(setter.Open(kCamera), 0);
  int error = 0;
  NextEvent(watcher.fd(), error);
  EXPECT_EQ(error, ENOENT) << "nothing subscribed, nothing to dequeue";
  for (const uint32_t id : {uint32_t{V4L2_CID_BRIGHTNESS}, uint32_t{V4L2_CID_EXPOSURE_ABSOLUTE},
                            uint32_t{V4L2_CID_CAMERA_CLASS}}) {
    v4l2_event_subscription sub{};
    sub.type = V4L2_EVENT_CTRL;
    sub.id = id;
    // Asks for an event with the current state straight away, so a subscriber need not read the
    // control separately and risk missing a change in between.
    sub.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    ASSERT_EQ(Xioctl(watcher.fd(), VIDIOC_SUBSCRIBE_EVENT, &sub), 0) << id;
  }
  v4l2_event_subscription unknown{};
  unknown.type = V4L2_EVENT_CTRL;
  unknown.id = V4L2_CID_SHARPNESS;
  EXPECT_EQ(Xioctl(watcher.fd(), VIDIOC_SUBSCRIBE_EVENT, &unknown), EINVAL);
  // Two initial events (a class has no value to send), seen as POLLPRI.
  pollfd fds{watcher.fd(), POLLPRI, 0};
  ASSERT_EQ(poll(&fds, 1, 1000), 1);
  // Events are signalled as POLLPRI, apart from the POLLIN that announces frames, so one poll can
  // wait for both.
  EXPECT_EQ(fds.revents, POLLPRI);
  v4l2_event event = NextEvent(watcher.fd(), error);
  ASSERT_EQ(error, 0);
  // Events come out in the order of subscription: brightness first, then exposure time.
  EXPECT_EQ(event.id, static_cast<uint32_t>(V4L2_CID_BRIGHTNESS));
  EXPECT_EQ(event.u.ctrl.value, 128);
  EXPECT_EQ(event.u.ctrl.changes, V4L2_EVENT_CTRL_CH_VALUE | V4L2_EVENT_CTRL_CH_FLAGS);
  // Counts the events left after this one, so the first of two reports 1.
  EXPECT_EQ(event.pending, 1u);
  event = NextEvent(watcher.fd(), error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(event.id, static_cast<uint32_t>(V4L2_CID_EXPOSURE_ABSOLUTE));
  EXPECT_NE(event.u.ctrl.flags & V4L2_CTRL_FLAG_INACTIVE, 0u);
  NextEvent(watcher.fd(), error);
  EXPECT_EQ(error, ENOENT);
  // With the queue drained the descriptor must stop reporting POLLPRI; a timeout of 0 looks
  // without waiting.
  EXPECT_EQ(poll(&fds, 1, 0), 0);
  // Another file's change arrives; the watcher's own does not.
  v4l2_control control{V4L2_CID_BRIGHTNESS, 40};
  ASSERT_EQ(Xioctl(setter.fd(), VIDIOC_S_CTRL, &control), 0);
  control.value = 41;
  ASSERT_EQ(Xioctl(setter.fd(), VIDIOC_S_CTRL, &control), 0);
  event = NextEvent(watcher.fd(), error);
  ASSERT_EQ(error, 0);
  // The values 40 and 41 were set without a dequeue in between, so one event carries the later
  // value; a second one would upset the ENOENT check further down.
  EXPECT_EQ(event.u.ctrl.value, 41) << "changes to one control merge into one event";
  // Unlike the initial event, which reports value and flags together, a plain change reports the
  // value alone.
  EXPECT_EQ(event.u.ctrl.changes, V4L2_EVENT_CTRL_CH_VALUE);
  control.value = 50;
  ASSERT_EQ(Xioctl(watcher.fd(), VIDIOC_S_CTRL, &control), 0);
  NextEvent(watcher.fd(), error);
  // Proves two things at once: the watcher's own change to 50 raised no event, and the two changes
  // before it left no second one behind.
  EXPECT_EQ(error, ENOENT);
  // Manual exposure makes the exposure time active.
  control = {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL};
  ASSERT_EQ(Xioctl(setter.fd(), VIDIOC_S_CTRL, &control), 0);
  event = NextEvent(watcher.fd(), error);
  ASSERT_EQ(error, 0);
  // The watcher did not subscribe to the mode control that was changed, so the event comes from
  // the exposure time, whose inactive flag was cleared as a result.
  EXPECT_EQ(event.id, static_cast<uint32_t>(V4L2_CID_EXPOSURE_ABSOLUTE));
  EXPECT_EQ(event.u.ctrl.changes, V4L2_EVENT_CTRL_CH_FLAGS);
  EXPECT_EQ(event.u.ctrl.flags & V4L2_CTRL_FLAG_INACTIVE, 0u);
  // Unsubscribed from everything, nothing more comes.
  v4l2_event_subscription all{};
  // Removes the three subscriptions in one call, so no id has to be given.
  all.type = V4L2_EVENT_ALL;
  ASSERT_EQ(Xioctl(watcher.fd(), VIDIOC_UNSUBSCRIBE_EVENT, &all), 0);
  control = {V4L2_CID_BRIGHTNESS, 60};
  ASSERT_EQ(Xioctl(setter.fd(), VIDIOC_S_CTRL, &control), 0);
  // The setter has just changed brightness to 60, which would have raised an event under the first
  // subscription.
  NextEvent(watcher.fd(), error);
  EXPECT_EQ(error, ENOENT);
}

// error_idx of the extended controls as the driver reports it: TRY names
// the control at fault, G and S say `count` (nothing was touched) unless S
// refused a value.
void ExtendedControlErrorIndex() {
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  struct Case {
    const char* name;
    // `which` is either a request for current values, where ids of any class may be mixed, or a
    // control class that the ids have to belong to.
    uint32_t which, id;
    int32_t value;
    unsigned long request;
    int error;
    uint32_t error_idx;  // of 2 controls, the second at fault
  };
  // The "other class" rows name a control that exists but belongs to the camera class while the
  // call is limited to the user class. The last row uses the same limit with a matching control
  // and succeeds.
  const Case cases[] = {
      {"unknown id, get", V4L2_CTRL_WHICH_CUR_VAL, 0, 0, VIDIOC_G_EXT_CTRLS, EINVAL, 2},
      {"unknown id, try", V4L2_CTRL_WHICH_CUR_VAL, 0, 0, VIDIOC_TRY_EXT_CTRLS, EINVAL, 1},
      {"unknown id, set", V4L2_CTRL_WHICH_CUR_VAL, 0, 0, VIDIOC_S_EXT_CTRLS, EINVAL, 2},
      {"class, get", V4L2_CTRL_WHICH_CUR_VAL, V4L2_CID_USER_CLASS, 0, VIDIOC_G_EXT_CTRLS, EACCES, 2},
      {"class, try", V4L2_CTRL_WHICH_CUR_VAL, V4L2_CID_USER_CLASS, 0, VIDIOC_TRY_EXT_CTRLS, EACCES, 1},
      {"class, set", V4L2_CTRL_WHICH_CUR_VAL, V4L2_CID_USER_CLASS, 0, VIDIOC_S_EXT_CTRLS, EACCES, 2},
      {"other class, get", V4L2_CTRL_CLASS_USER, V4L2_CID_EXPOSURE_AUTO, 1, VIDIOC_G_EXT_CTRLS, EINVAL, 2},
      {"other class, try", V4L2_CTRL_CLASS_USER, V4L2_CID_EXPOSURE_AUTO, 1, VIDIOC_TRY_EXT_CTRLS, EINVAL, 1},
      {"other class, set", V4L2_CTRL_CLASS_USER, V4L2_CID_EXPOSURE_AUTO, 1, VIDIOC_S_EXT_CTRLS, EINVAL, 2},
      {"bad value, try", V4L2_CTRL_WHICH_CUR_VAL, V4L2_CID_POWER_LINE_FREQUENCY, 9, VIDIOC_TRY_EXT_CTRLS, ERANGE, 1},
      {"bad value, set", V4L2_CTRL_WHICH_CUR_VAL, V4L2_CID_POWER_LINE_FREQUENCY, 9, VIDIOC_S_EXT_CTRLS, ERANGE, 1},
      {"same class", V4L2_CTRL_CLASS_USER, V4L2_CID_POWER_LINE_FREQUENCY, 2, VIDIOC_S_EXT_CTRLS, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v4l2_ext_control pair[2] = {};
    // The first control is valid in every row, so an index of 1 can point to nothing but the
    // second, and 2 is the count.
    pair[0].id = V4L2_CID_GAIN;
    pair[0].value = 5;
    pair[1].id = c.id;
    pair[1].value = c.value;
    v4l2_ext_controls ext{};
    ext.which = c.which;
    ext.count = 2;
    ext.controls = pair;
    // No row expects 77, so a failing call that left the field alone would be noticed.
    ext.error_idx = 77;
    EXPECT_EQ(Xioctl(client.fd(), c.request, &ext), c.error);
    // The index has a meaning when a call fails; for the row that succeeds it is not looked at.
    if (c.error != 0) {
      EXPECT_EQ(ext.error_idx, c.error_idx);
    }
  }
}

// WriteEmucamConfig returns once the change applies: the very next call sees it.
void RewriteAppliesBeforeItReturns() {
  Client client;
  ASSERT_EQ(client.Open(kCamera), 0);
  const char* path = std::getenv("ZEL_EMUCAM_CONFIG");
  ASSERT_NE(path, nullptr);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    int error = 0;
    // Nothing waits between this write and the query below, and the same descriptor is used
    // throughout, so a change applied late would show as the error of the round before.
    RewriteConfig("unplug=1\n");
    QueryCap(client.fd(), error);
    EXPECT_EQ(error, ENODEV);
    RewriteConfig("");
    QueryCap(client.fd(), error);
    EXPECT_EQ(error, 0);
  }
  // The state says which generation applied, and which process answers.
  std::stringstream state;
  state << std::ifstream(std::string(path) + ".state").rdbuf();
  // Five rounds with two writes each make generation 10. That holds because the parent gives each
  // run a fresh folder whose file starts without a number; another write in this scenario would
  // shift it.
  EXPECT_NE(state.str().find("[emulator]\ngeneration=10\npid=" + std::to_string(getpid()) + "\n"), std::string::npos)
      << state.str();
}

using Body = void (*)();
// Used on both sides: the child registers a test for each entry and the parent makes a parameter
// of it.
struct Scenario {
  const char* name;
  Body body;
};
// GoogleTest finds this by argument lookup when it prints a parameter; without it the struct would
// appear as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* os) { *os << scenario.name; }

// The name is what joins the two processes: the child registers EmucamChild.<name> and the parent
// filters for it. A scenario missing here does not run at all. The names also become parameter
// names, so they must be unique and hold letters, digits or underscores alone.
constexpr Scenario kScenarios[] = {
    {"IdentityOfTwoCameras", IdentityOfTwoCameras},
    {"FormatTable", FormatTable},
    {"SetFormatPicksNearest", SetFormatPicksNearest},
    {"StreamsMjpegAtThirtyFps", StreamsMjpegAtThirtyFps},
    {"StreamsYuyvOfTheSamePicture", StreamsYuyvOfTheSamePicture},
    {"DroppedFramesLeaveSequenceGaps", DroppedFramesLeaveSequenceGaps},
    {"SlowSensorAsConfigured", SlowSensorAsConfigured},
    {"SlowReaderLosesFrames", SlowReaderLosesFrames},
    {"StreamoffEndsABlockedDequeue", StreamoffEndsABlockedDequeue},
    {"NonblockingQueueSaysEagain", NonblockingQueueSaysEagain},
    {"NativeWaitersWakeForFrames", NativeWaitersWakeForFrames},
    {"ControlsAnswerAsTheDriver", ControlsAnswerAsTheDriver},
    {"UnplugMidStream", UnplugMidStream},
    {"OpenFailsAsConfigured", OpenFailsAsConfigured},
    {"StreamonBusyAsConfigured", StreamonBusyAsConfigured},
    {"BadFramesAsConfigured", BadFramesAsConfigured},
    {"DuplicatesShareTheOpenFile", DuplicatesShareTheOpenFile},
    {"NodeIsACharacterDevice", NodeIsACharacterDevice},
    {"NullArgumentsAndWideRequestCodes", NullArgumentsAndWideRequestCodes},
    {"PriorityBetweenFiles", PriorityBetweenFiles},
    {"ControlEventsReachSubscribers", ControlEventsReachSubscribers},
    {"ExtendedControlErrorIndex", ExtendedControlErrorIndex},
    {"RewriteAppliesBeforeItReturns", RewriteAppliesBeforeItReturns},
};

// Wraps a plain function as a test. An ASSERT in a scenario returns from that function, which here
// ends the test as well.
class ChildTest : public testing::Test {
 public:
  explicit ChildTest(Body body) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  Body body_;
};

// The scenarios exist only in the re-run process, where the emulator is loaded.
[[maybe_unused]] const bool g_child_registered = [] {
  // Evaluated while globals are initialised, before main, so the tests are registered by the time
  // GoogleTest applies its filter. In the parent the variable is unset and no EmucamChild test
  // exists.
  if (std::getenv("ZEL_EMUCAM_CHILD") == nullptr) {
    return false;
  }
  for (const Scenario& scenario : kScenarios) {
    // The factory copies the function pointer out of the table; GoogleTest calls it when the test
    // runs and deletes the object afterwards.
    testing::RegisterTest("EmucamChild", scenario.name, nullptr, nullptr, __FILE__, __LINE__,
                          [body = scenario.body]() -> testing::Test* { return new ChildTest(body); });
  }
  // The value itself is of no use; the variable exists so that its initialiser runs.
  return true;
}();

// ---- In the parent ----------------------------------------------------------------

class EmucamProcess : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "emucam-XXXXXX";
    // mkdtemp replaces the trailing X characters in place, so `pattern` holds the real folder name
    // afterwards. Each test gets its own folder, and with it a fresh configuration and state file.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    config_ = dir_ + "/camera.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // child opens it.
    std::ofstream(config_) << BaseConfig();
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed cleanup cannot turn into a test
    // failure.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Runs one scenario with the emulator preloaded; its output on failure.
  void RunScenario(const std::string& name) {
    // Inherited ZEL_EMUCAM_ settings are already taken out, so the two added below are the ones
    // the child sees.
    std::vector<std::string> env = zel::test::EmulatedCameraEnvironment(ZEL_EMUCAM_LIBRARY);
    env.push_back("ZEL_EMUCAM_CHILD=1");
    env.push_back("ZEL_EMUCAM_CONFIG=" + config_);
    std::vector<char*> envp;
    for (std::string& entry : env) {
      // Points into the strings of `env`, which must therefore stay as it is until the spawn:
      // adding an entry later could move them.
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // Names a single test, so one process runs one scenario, with no emulator state left over from
    // another.
    std::string filter = "--gtest_filter=EmucamChild." + name;
    // Starts the same program again without knowing its path; it is a std::string because argv
    // needs writable characters.
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), filter.data(), nullptr};
    const std::string output = dir_ + "/child.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to a file rather than a pipe, so the child cannot block on a full pipe while the
    // parent sits in waitpid.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order they were added, so descriptor 1 is already the file when 2 is made
    // a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    // WEXITSTATUS has a meaning for a normal exit alone, so WIFEXITED is asked first; a child
    // ended by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.str();
    // A filter that matches nothing can also end with status 0, for instance when a name was not
    // registered. The summary line proves that one test really ran and passed.
    EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
  }

  std::string ReadState() {
    std::stringstream text;
    // A missing file reads as an empty string, so callers see its absence as text they cannot
    // find.
    text << std::ifstream(config_ + ".state").rdbuf();
    return text.str();
  }

  std::string dir_;
  std::string config_;
};

// Joins the fixture with the table's entries, so each scenario is reported as a test of its own,
// in its own folder.
class EmucamScenario : public EmucamProcess, public testing::WithParamInterface<Scenario> {};

TEST_P(EmucamScenario, PassesWithTheEmulatorPreloaded) { RunScenario(GetParam().name); }

INSTANTIATE_TEST_SUITE_P(Scenarios, EmucamScenario, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& param_info) { return std::string(param_info.param.name); });

TEST_F(EmucamProcess, ControlChangesReachTheStateFile) {
  // The child has exited by the time this returns, so what is read next is what the emulator left
  // on disk.
  RunScenario("ControlsAnswerAsTheDriver");
  const std::string state = ReadState();
  const size_t section = state.find("[/dev/video42]\n");
  ASSERT_NE(section, std::string::npos) << state;
  for (const char* line : {"power_line_frequency=2\n", "brightness=255\n", "hue=-180\n", "gain=10\n",
                           "exposure_auto=1\n", "exposure_absolute=1000\n", "contrast=32\n"}) {
    // Searched from the first camera's header on. The values are the last ones the scenario
    // stored: brightness 255 is the clamped 300 and gain 10 came from the extended call. Contrast
    // was not touched, so its default of 32 has to be written as well.
    EXPECT_NE(state.find(line, section), std::string::npos) << line << state;
  }
}

// ---- Without the emulator: its parts --------------------------------------------

// The helper's contract, with no emulator in this process: who may answer
// for the camera decides whether it waits.
TEST_F(EmucamProcess, WriteEmucamConfigWaitsOnlyForALiveEmulator) {
  const pid_t gone = fork();
  if (gone == 0) {
    // _exit skips the exit handlers and stream flushing of the copied test process.
    _exit(0);
  }
  ASSERT_GT(gone, 0);
  // Reaping the child matters: until then its process entry would still exist, and the pid could
  // pass for a live one.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string self = std::to_string(getpid());
  struct Case {
    const char* name;
    std::string state;  // empty: no state file
    bool applied;
    uint64_t generation;  // the config's after the write
  };
  // The rows differ in who the state file names: nobody, a process that has gone, or this one,
  // which is alive. The first two return at once with true; the third waits in vain for the 300 ms
  // and returns false.
  const Case cases[] = {
      {"no process has opened a camera", "", true, 1},
      {"its writer has exited", "[emulator]\ngeneration=0\npid=" + std::to_string(gone) + "\n", true, 1},
      // Numbered past what the state says; this process never looks, so the wait times out.
      {"a live process that never looks", "[emulator]\ngeneration=9\npid=" + self + "\n[/dev/video42]\ngain=1\n",
       false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from a file without a generation, so the number after the write depends on
    // the state file alone: none or 0 leads to 1, and 9 leads to 10.
    std::ofstream(config_) << BaseConfig();
    std::filesystem::remove(config_ + ".state");
    if (!c.state.empty()) {
      std::ofstream(config_ + ".state") << c.state;
    }
    // Nothing in this process answers: only the state written above decides.
    EXPECT_EQ(zel::test::WriteEmucamConfig(config_, BaseConfig("drop_every=2\n"), std::chrono::milliseconds(300)),
              c.applied);
    // Read back in every row, the timed-out one included: false means that no one confirmed the
    // change, not that the file was left unwritten.
    std::stringstream text;
    text << std::ifstream(config_).rdbuf();
    const Config config = ParseConfig(text.str());
    EXPECT_TRUE(config.errors.empty());
    EXPECT_EQ(config.generation, c.generation);
    ASSERT_NE(FindDevice(config, kCamera), nullptr);
    EXPECT_EQ(FindDevice(config, kCamera)->drop_every, 2u);
  }
  // Each write numbers one past the last written.
  std::filesystem::remove(config_ + ".state");
  // The last row left generation 10 in the configuration. With the state file gone, the number has
  // to come from there, so the next one is 11 and does not start over at 1.
  ASSERT_TRUE(zel::test::WriteEmucamConfig(config_, BaseConfig()));
  std::stringstream text;
  text << std::ifstream(config_).rdbuf();
  EXPECT_EQ(ParseConfig(text.str()).generation, 11u);
}

TEST(EmucamConfig, ParsesSectionsAndFaults) {
  // One text covers the forms the parser must accept: spaces around key and value, a comment
  // behind a value, an empty line between sections and CRLF line ends.
  const Config config = ParseConfig(
      "[/dev/video42]\n card = Cam A \ndrop_every=3\nunplug=1\nopen_error=EACCES\nstreamon_error=EBUSY\n"
      "bad_frame=garbage\nbad_every=5\nfps_scale=0.5   # slower\nyuyv_range=full\n\n[/dev/video43]\r\ndriver=other\r\n");
  EXPECT_TRUE(config.errors.empty());
  ASSERT_EQ(config.devices.size(), 2u);
  const DeviceConfig& a = config.devices[0];
  EXPECT_EQ(a.path, "/dev/video42");
  // The outer spaces are dropped and the inner one is kept.
  EXPECT_EQ(a.card, "Cam A");
  EXPECT_EQ(a.drop_every, 3u);
  EXPECT_TRUE(a.unplug);
  EXPECT_EQ(a.open_error, EACCES);
  EXPECT_EQ(a.streamon_error, EBUSY);
  EXPECT_EQ(a.bad_frame, BadFrame::kGarbage);
  EXPECT_EQ(a.bad_every, 5u);
  EXPECT_DOUBLE_EQ(a.fps_scale, 0.5);
  EXPECT_TRUE(a.yuyv_full_range);
  ASSERT_NE(FindDevice(config, "/dev/video43"), nullptr);
  // A new section starts from the defaults; nothing carries over from the one before it.
  EXPECT_FALSE(FindDevice(config, "/dev/video43")->yuyv_full_range);
  EXPECT_EQ(FindDevice(config, "/dev/video43")->driver, "other");
  EXPECT_EQ(FindDevice(config, "/dev/video44"), nullptr);
  // A text without a generation line counts as 0, which is why the first numbered write gives 1.
  EXPECT_EQ(config.generation, 0u);
  // The largest 64-bit value must be read without overflow or clipping.
  EXPECT_EQ(ParseConfig("generation=18446744073709551615\n[/dev/v]\n").generation, UINT64_MAX);
}

TEST(EmucamConfig, ReportsBadLinesAndKeepsTheRest) {
  // Each text holds exactly one mistake, and the message names its line counted from 1. The two
  // generation rows show that the key is valid above the first section and unknown inside one.
  const struct {
    const char* text;
    const char* error;
  } rows[] = {
      {"card=x\n[/dev/v]\n", "line 1: outside a section 'card'"},
      {"[/dev/v]\nfoo=1\n", "line 2: unknown key 'foo'"},
      {"[/dev/v]\ndrop_every=-1\n", "line 2: bad value for 'drop_every'"},
      {"[/dev/v]\nfps_scale=0\n", "line 2: bad value for 'fps_scale'"},
      {"[/dev/v]\nopen_error=EIO\n", "line 2: bad value for 'open_error'"},
      {"[/dev/v]\nstreamon_error=EACCES\n", "line 2: bad value for 'streamon_error'"},
      {"[/dev/v]\nbad_frame=late\n", "line 2: bad value for 'bad_frame'"},
      {"[/dev/v]\nunplug=yes\n", "line 2: bad value for 'unplug'"},
      {"[/dev/v]\nyuyv_range=studio\n", "line 2: bad value for 'yuyv_range'"},
      {"[/dev/v]\njust words\n", "line 2: not key=value"},
      {"[video]\n", "line 1: bad section"},
      {"[/dev/v\n", "line 1: bad section"},
      {"generation=x\n[/dev/v]\n", "line 1: bad value for 'generation'"},
      {"[/dev/v]\ngeneration=1\n", "line 2: unknown key 'generation'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const Config config = ParseConfig(row.text);
    // Exactly one error: a bad line must not set off others for the valid lines around it.
    ASSERT_EQ(config.errors.size(), 1u);
    EXPECT_EQ(config.errors[0], row.error);
  }
  const Config config = ParseConfig("[/dev/v]\nunplug=maybe\ndrop_every=2\n");
  ASSERT_EQ(config.devices.size(), 1u);
  // The refused value leaves the default in place, and the line after it still counts.
  EXPECT_FALSE(config.devices[0].unplug);
  EXPECT_EQ(config.devices[0].drop_every, 2u);
}

TEST(EmucamFrames, StrippedTablesDecodeToTheSamePicture) {
  const std::vector<uint8_t> bgr = RenderEmucamFrame(77, 320, 240);
  MjpegEncoder encoder;
  // Encode already returns the stream without its Huffman tables, so nothing is stripped again
  // here.
  const std::vector<uint8_t> stripped = encoder.Encode(bgr.data(), 320, 240);
  ASSERT_TRUE(IsWholeJpeg(stripped));
  EXPECT_FALSE(HasMarker(stripped, 0xC4));
  EXPECT_TRUE(HasMarker(stripped, 0xDB)) << "quantisation tables stay";
  int width = 0, height = 0;
  // Decoding works because the encoder used the standard tables, which the decoder fills in when a
  // stream has none.
  const std::vector<uint8_t> decoded = DecodeJpeg(stripped, width, height);
  ASSERT_EQ(width, 320);
  EXPECT_LT(MeanAbsoluteDifference(decoded, bgr), 3.0);
  // 77 is 1001101 in binary, so dark and bright cells are mixed and have to survive 4:2:2
  // compression at half the usual width, with cells 20 pixels wide.
  EXPECT_EQ(ReadSequenceCells(decoded, width, height), 77u);
  // Not a JPEG stream, or a damaged one: handed back untouched.
  const std::vector<uint8_t> odd = {0xFF, 0xD8, 0xFF, 0xC4, 0x00};
  // The five bytes break off inside the length field of a DHT segment. No whole segment header
  // fits, so the loop over segments does not start and the rest is copied behind the first two
  // bytes.
  EXPECT_EQ(StripHuffmanTables(odd), odd);
}

TEST(EmucamPicture, BlockMovesAndCellsCountFrames) {
  const EmucamBlock first = EmucamBlockAt(0, 640, 480);
  const EmucamBlock later = EmucamBlockAt(10, 640, 480);
  // At 8 pixels a frame, ten frames make 80. The block is 80 wide and wraps after 640 - 80 = 560
  // pixels, so frame 10 is well before the first wrap.
  EXPECT_EQ(later.x - first.x, 80);
  const std::vector<uint8_t> a = RenderEmucamFrame(0xA5C3, 640, 480);
  // Checked on the raw picture, without JPEG in between. The bits 1010010111000011 read
  // differently from the other end, so a mirrored cell order would fail.
  EXPECT_EQ(ReadSequenceCells(a, 640, 480), 0xA5C3u);
  EXPECT_NE(a, RenderEmucamFrame(0xA5C4, 640, 480));
  // A width of 0 must give an empty picture rather than a division by it.
  EXPECT_TRUE(RenderEmucamFrame(1, 0, 480).empty());
}


}  // namespace
}  // namespace zel::emucam::test
