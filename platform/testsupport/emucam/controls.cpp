// Control table of the emulated camera.
#include "platform/testsupport/emucam/controls.h"

#include <linux/videodev2.h>

#include <cerrno>

namespace zel::emucam {
namespace {
// The position is the control's value, and a null marks a value the camera lacks. With a maximum
// of 3 the array needs four entries, because ValidateControl and QueryMenu index it up to the
// maximum.
constexpr const char* kExposureMenu[] = {nullptr, "Manual Mode", nullptr, "Aperture Priority Mode"};
constexpr const char* kPowerLineMenu[] = {"Disabled", "50 Hz", "60 Hz"};
}  // namespace

// Sorted by id, so NEXT_CTRL enumeration is a scan.
const ControlInfo kControls[kControlCount] = {
    {V4L2_CID_BRIGHTNESS, "Brightness", "brightness", V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 128, nullptr},
    {V4L2_CID_CONTRAST, "Contrast", "contrast", V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 32, nullptr},
    {V4L2_CID_SATURATION, "Saturation", "saturation", V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 64, nullptr},
    {V4L2_CID_HUE, "Hue", "hue", V4L2_CTRL_TYPE_INTEGER, -180, 180, 1, 0, nullptr},
    {V4L2_CID_GAIN, "Gain", "gain", V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 0, nullptr},
    {V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", "power_line_frequency", V4L2_CTRL_TYPE_MENU, 0, 2, 1, 1,
     kPowerLineMenu},
    {V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", "exposure_auto", V4L2_CTRL_TYPE_MENU, 0, 3, 1, 3, kExposureMenu},
    {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", "exposure_absolute", V4L2_CTRL_TYPE_INTEGER, 3, 2047, 1,
     250, nullptr},
};

// Callers use the index for Device's array of current values too, which runs parallel to this
// table.
int FindControl(uint32_t id) {
  for (int i = 0; i < kControlCount; ++i) {
    if (kControls[i].id == id) {
      return i;
    }
  }
  return -1;
}

// The first hit is the smallest larger id only because the table is sorted.
int NextControl(uint32_t id) {
  for (int i = 0; i < kControlCount; ++i) {
    if (kControls[i].id > id) {
      return i;
    }
  }
  return -1;
}

// A refused menu value is left as it was; an integer is adjusted and never refused.
int ValidateControl(const ControlInfo& info, int32_t& value) {
  if (info.type == V4L2_CTRL_TYPE_MENU) {
    if (value < info.minimum || value > info.maximum) {
      return ERANGE;
    }
    return info.menu[value] == nullptr ? EINVAL : 0;
  }
  // Adding half a step before dividing rounds to the nearest step. With minimum 0 and step 10, 14
  // becomes 10 and 15 becomes 20; a hue of -200 is first clamped to -180. The sums are 64-bit so
  // they cannot overflow.
  const int64_t clamped = value < info.minimum ? info.minimum : (value > info.maximum ? info.maximum : value);
  const int64_t steps = (clamped - info.minimum + info.step / 2) / info.step;
  value = static_cast<int32_t>(info.minimum + steps * info.step);
  return 0;
}

}  // namespace zel::emucam
