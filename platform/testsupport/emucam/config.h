// The emulated camera's configuration: one [device path] section per camera,
// key=value lines below it, '#' starting a comment. Parsing is a pure
// function of the text so the fuzz target and the tests call it directly.
//
//   generation=7         before any section: the number the emulator's state
//                        file repeats once it has applied this text
//   [/dev/video42]
//   card=Zel USB2.0 Camera
//   bus=usb-0000:00:14.0-1
//   driver=uvcvideo
//   fps_scale=1          sensor runs at this multiple of the chosen rate
//   drop_every=0         every Nth sensor frame is lost (sequence gap)
//   unplug=0             1: every call answers ENODEV, poll POLLERR|POLLHUP
//   open_error=          EBUSY | EACCES
//   streamon_error=      EBUSY (REQBUFS and STREAMON)
//   bad_frame=           truncated | garbage
//   bad_every=0          every Nth MJPEG frame is bad
//   yuyv_range=limited   full: YUYV frames span 0-255 and the format says so
//                        (V4L2_QUANTIZATION_FULL_RANGE)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel::emucam {

enum class BadFrame { kNone, kTruncated, kGarbage };

struct DeviceConfig {
  std::string path;
  std::string card = "USB2.0 Camera";
  std::string bus = "usb-0000:00:14.0-1";
  std::string driver = "uvcvideo";
  double fps_scale = 1.0;
  unsigned drop_every = 0;
  bool unplug = false;
  int open_error = 0;      // errno, 0 for none
  int streamon_error = 0;  // errno, 0 for none
  BadFrame bad_frame = BadFrame::kNone;
  unsigned bad_every = 0;
  bool yuyv_full_range = false;
};

struct Config {
  uint64_t generation = 0;
  std::vector<DeviceConfig> devices;
  // One line per rejected line ("line 3: unknown key 'x'"); the rest still applies.
  std::vector<std::string> errors;
};

// Never fails as a whole: a bad line is reported in errors and skipped; a
// second section for the same path replaces the first.
Config ParseConfig(std::string_view text);

// The device of that path, or nullptr.
const DeviceConfig* FindDevice(const Config& config, std::string_view path);

}  // namespace zel::emucam
