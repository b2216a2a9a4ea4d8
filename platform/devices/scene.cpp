// The virtual camera's scene: a face-like ellipse (skin, two eyes, a mouth)
// on a figure-eight path over diagonal stripes that drift by one period per
// turn, lit darker at the top. Everything is a function of the frame number
// modulo the loop length and of the frame size, so the scene is the same in
// every run and at every size its proportions hold.
#include <algorithm>
#include <cmath>

#include "platform/devices/virtualcamera.h"

namespace zel::media {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kMaxSide = 4096;

struct Bgr {
  double b, g, r;
};

// Hue 105 (blue) and hue 87 (teal) on OpenCV's 0..180 scale.
constexpr Bgr kStripeBlue{180, 120, 60};
constexpr Bgr kStripeTeal{150, 160, 70};
constexpr Bgr kSkin{kSkinB, kSkinG, kSkinR};
// Neutral grey: hue 0, so eyes caught in the tracker's sample square do not
// make it follow the blue background.
constexpr Bgr kEye{45, 45, 45};
constexpr Bgr kMouth{70, 70, 160};

int LoopFrame(int frameIndex) {
  const int t = frameIndex % kSceneLoopFrames;
  return t < 0 ? t + kSceneLoopFrames : t;
}

// The face and its features in pixels, for one frame.
struct FaceShape {
  double cx, cy, rx, ry;  // the head
  double eyeDx, eyeY, eyeR;
  double mouthY, mouthRx, mouthRy;
};

FaceShape ShapeAt(int frameIndex, int width, int height) {
  const ScenePoint c = FaceCentre(frameIndex, width, height);
  FaceShape f{};
  f.cx = c.x;
  f.cy = c.y;
  f.rx = std::max(2.0, width * 0.11);
  f.ry = std::max(2.0, height * 0.20);
  f.eyeDx = f.rx * 0.4;
  f.eyeY = f.cy - f.ry * 0.25;
  f.eyeR = std::max(1.0, f.rx * 0.13);
  f.mouthY = f.cy + f.ry * 0.5;
  f.mouthRx = f.rx * 0.4;
  f.mouthRy = std::max(1.0, f.ry * 0.08);
  return f;
}

bool InEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  const double dx = (x - cx) / rx, dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1.0;
}

// Skin shaded a little towards the rim; shading scales all three channels, so
// the hue stays the tracker's.
bool FacePixel(const FaceShape& f, double x, double y, Bgr& out) {
  const double dx = (x - f.cx) / f.rx, dy = (y - f.cy) / f.ry;
  const double d2 = dx * dx + dy * dy;
  if (d2 > 1.0) return false;
  if (InEllipse(x, y, f.cx - f.eyeDx, f.eyeY, f.eyeR, f.eyeR) ||
      InEllipse(x, y, f.cx + f.eyeDx, f.eyeY, f.eyeR, f.eyeR))
    out = kEye;
  else if (InEllipse(x, y, f.cx, f.mouthY, f.mouthRx, f.mouthRy))
    out = kMouth;
  else {
    const double light = 1.0 - 0.12 * d2;
    out = {kSkin.b * light, kSkin.g * light, kSkin.r * light};
  }
  return true;
}

// The stripes of one row: the band of each pixel, drifting one period a turn.
Bgr BackgroundPixel(int x, int y, int frameIndex, int width, int height) {
  const int period = std::max(8, width / 20) & ~1;
  const int shift = LoopFrame(frameIndex) * period / kSceneLoopFrames;
  const bool teal = ((x + y + period - shift) / (period / 2)) % 2 != 0;
  const Bgr base = teal ? kStripeTeal : kStripeBlue;
  const double light = 0.7 + 0.3 * y / std::max(1, height - 1);
  return {base.b * light, base.g * light, base.r * light};
}

std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

bool IsSceneSizeSupported(int width, int height) {
  return width >= 2 && width <= kMaxSide && width % 2 == 0 && height >= 2 && height <= kMaxSide;
}

ScenePoint FaceCentre(int frameIndex, int width, int height) {
  // A figure eight: across and back once, up and down twice per turn.
  const double phase = kTwoPi * LoopFrame(frameIndex) / kSceneLoopFrames;
  return {width / 2 + static_cast<int>(std::lround(width / 16.0 * std::sin(phase))),
          height / 2 + static_cast<int>(std::lround(height / 24.0 * std::sin(2 * phase)))};
}

void RenderScene(int frameIndex, int width, int height, std::span<std::uint8_t> bgr, std::size_t stride) {
  if (!IsSceneSizeSupported(width, height)) return;
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  if (stride < row || bgr.size() < stride * static_cast<std::size_t>(height - 1) + row) return;
  const FaceShape face = ShapeAt(frameIndex, width, height);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = bgr.data() + stride * static_cast<std::size_t>(y);
    const bool faceRow = std::abs(y - face.cy) <= face.ry;
    for (int x = 0; x < width; ++x, out += 3) {
      Bgr c;
      if (!faceRow || !FacePixel(face, x, y, c)) c = BackgroundPixel(x, y, frameIndex, width, height);
      out[0] = Byte(c.b);
      out[1] = Byte(c.g);
      out[2] = Byte(c.r);
    }
  }
}

std::vector<std::uint8_t> RenderScene(int frameIndex, int width, int height) {
  if (!IsSceneSizeSupported(width, height)) return {};
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * 3 * height);
  RenderScene(frameIndex, width, height, bgr, static_cast<std::size_t>(width) * 3);
  return bgr;
}

}  // namespace zel::media
