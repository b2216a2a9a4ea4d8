// What a camera's driver answers to the format enumerations, as any device
// may answer them: turning it into capabilities must stay in bounds, never
// divide by a zero rate, and offer only even, positive sizes with intervals.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/media/capture/internal/v4l2camera.h"

namespace {

// Takes the next struct's bytes from the input; false when too few are left.
template <typename T>
bool Take(const std::uint8_t*& data, std::size_t& size, T& out) {
  if (size < sizeof out) return false;
  std::memcpy(&out, data, sizeof out);
  data += sizeof out;
  size -= sizeof out;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zel::media::v4l2::FormatList list;
  // The first bytes say how many of each: formats, sizes, then intervals.
  if (size < 3) return 0;
  const int formats = data[0] % 4, sizes = data[1] % 16;
  data += 3;
  size -= 3;
  for (int i = 0; i < formats; ++i) {
    v4l2_fmtdesc f{};
    if (!Take(data, size, f.pixelformat)) break;
    list.formats.push_back(f);
  }
  for (int i = 0; i < sizes; ++i) {
    v4l2_frmsizeenum s{};
    if (!Take(data, size, s)) break;
    list.sizes.push_back(s);
  }
  for (v4l2_frmivalenum v{}; Take(data, size, v);) list.intervals.push_back(v);
  for (const auto& c : zel::media::v4l2::CapabilitiesOf(list)) {
    if (c.width <= 0 || c.height <= 0 || c.width % 2 != 0 || c.intervals.empty()) std::abort();
    for (REFERENCE_TIME t : c.intervals)
      if (t <= 0) std::abort();
  }
  return 0;
}
