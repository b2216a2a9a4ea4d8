// A camera's formats, as the format enumerations answer them, turned into the
// capture filter's capabilities. Pure: the answers come from any device, so
// nothing here trusts a size, a step or a rate.
#include <algorithm>
#include <utility>

#include "platform/media/capture/internal/v4l2camera.h"

namespace zel::media::v4l2 {
namespace {

constexpr REFERENCE_TIME kDefaultInterval = kUnitsPerSecond / 30;

REFERENCE_TIME Interval(const v4l2_fract& f) {
  if (f.numerator == 0 || f.denominator == 0) return 0;
  return static_cast<REFERENCE_TIME>(static_cast<std::uint64_t>(f.numerator) * kUnitsPerSecond / f.denominator);
}

std::vector<REFERENCE_TIME> IntervalsOf(const FormatList& list, std::uint32_t format, std::uint32_t w, std::uint32_t h) {
  std::vector<REFERENCE_TIME> out;
  for (const v4l2_frmivalenum& i : list.intervals) {
    if (i.pixel_format != format || i.width != w || i.height != h) continue;
    if (i.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      out.push_back(Interval(i.discrete));
    } else {
      out.push_back(Interval(i.stepwise.min));
      out.push_back(Interval(i.stepwise.max));
    }
  }
  std::erase(out, REFERENCE_TIME{0});
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.empty()) out.push_back(kDefaultInterval);
  return out;
}

// The sizes of one format, in the order the camera gave them.
std::vector<std::pair<std::uint32_t, std::uint32_t>> SizesOf(const FormatList& list, std::uint32_t format) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const v4l2_frmsizeenum& s : list.sizes) {
    if (s.pixel_format != format) continue;
    if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      out.emplace_back(s.discrete.width, s.discrete.height);
      continue;
    }
    const v4l2_frmsize_stepwise& r = s.stepwise;
    out.emplace_back(r.max_width, r.max_height);
    const auto holds = [&](std::uint32_t w, std::uint32_t h) {
      const std::uint32_t sw = std::max(r.step_width, 1u), sh = std::max(r.step_height, 1u);
      return w >= r.min_width && w <= r.max_width && h >= r.min_height && h <= r.max_height &&
             (w - r.min_width) % sw == 0 && (h - r.min_height) % sh == 0;
    };
    for (const auto& [w, h] : {std::pair{640u, 480u}, std::pair{320u, 240u}})
      if (holds(w, h) && (w != r.max_width || h != r.max_height)) out.emplace_back(w, h);
  }
  return out;
}

}  // namespace

std::vector<Capability> CapabilitiesOf(const FormatList& list) {
  std::vector<Capability> caps;
  for (const std::uint32_t format : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}) {
    const bool listed = std::any_of(list.formats.begin(), list.formats.end(),
                                    [&](const v4l2_fmtdesc& f) { return f.pixelformat == format; });
    if (!listed) continue;
    for (const auto& size : SizesOf(list, format)) {
      const std::uint32_t w = size.first, h = size.second;
      // YUY2 pairs pixels; sizes the graph's frame types cannot hold are left out.
      if (w == 0 || h == 0 || w % 2 != 0 || w > 16384 || h > 16384) continue;
      const int width = static_cast<int>(w), height = static_cast<int>(h);
      const bool known = std::any_of(caps.begin(), caps.end(),
                                     [&](const Capability& c) { return c.width == width && c.height == height; });
      if (known) continue;
      caps.push_back({format, width, height, IntervalsOf(list, format, w, h)});
    }
  }
  return caps;
}

YuvRange RangeOfFormat(const v4l2_pix_format& pix) {
  if (pix.pixelformat == V4L2_PIX_FMT_MJPEG) return YuvRange::Full;
  // The fields past the colour space hold something only when the driver says so.
  const bool extended = pix.priv == V4L2_PIX_FMT_PRIV_MAGIC;
  std::uint32_t quantization = extended ? pix.quantization : std::uint32_t{V4L2_QUANTIZATION_DEFAULT};
  // For Y'CbCr the default is full range in the JPEG colour space only.
  if (quantization == V4L2_QUANTIZATION_DEFAULT)
    quantization = pix.colorspace == V4L2_COLORSPACE_JPEG ? std::uint32_t{V4L2_QUANTIZATION_FULL_RANGE}
                                                          : std::uint32_t{V4L2_QUANTIZATION_LIM_RANGE};
  return quantization == V4L2_QUANTIZATION_FULL_RANGE ? YuvRange::Full : YuvRange::Studio;
}

}  // namespace zel::media::v4l2
