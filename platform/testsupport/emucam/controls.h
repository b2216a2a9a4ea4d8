// The emulated camera's controls: what a USB 2.0 camera's processing and
// camera terminal units offer, with the values drivers report for them.
#pragma once

#include <cstdint>
#include <string>

namespace zel::emucam {

struct ControlInfo {
  uint32_t id;
  const char* name;
  const char* key;  // name in the state file
  uint32_t type;    // V4L2_CTRL_TYPE_*
  int32_t minimum, maximum, step, default_value;
  const char* const* menu;  // maximum + 1 entries, nullptr for a skipped index
};

inline constexpr int kControlCount = 8;
extern const ControlInfo kControls[kControlCount];

// Index into kControls, or -1.
int FindControl(uint32_t id);
// The first control with an id above `id`, or -1 (V4L2_CTRL_FLAG_NEXT_CTRL).
int NextControl(uint32_t id);
// 0 with `value` clamped onto the integer range and step as the driver does;
// ERANGE for a menu value outside it, EINVAL for a menu entry the camera lacks.
int ValidateControl(const ControlInfo& info, int32_t& value);

}  // namespace zel::emucam
