// What the virtual camera films: a deterministic animated scene (a face-like
// shape in skin colour moving slowly over a striped, shaded background) and
// its frames as the camera would send them, 4:2:2 baseline Motion-JPEG.
//
// The scene repeats every kSceneLoopFrames frames and its last frame leads
// smoothly into the first, so a camera may play the encoded loop forever. The
// loop of each frame size is encoded once per process and shared, so a
// streaming camera costs a copy per frame, not an encode.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/types.h"
#include "platform/devices/virtualmicrophone.h"

namespace zel::media {

struct ScenePoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScenePoint&, const ScenePoint&) = default;
};

// Frames of one turn of the scene (2 s at 30 frames a second).
inline constexpr int kSceneLoopFrames = 60;

// The face's skin, B G R: hue 17 on OpenCV's 0..180 scale, the kind of colour
// the face tracker samples and follows, and the middle of its hue bin 11.25..22.5
// so that the colour's small shifts through JPEG and YUY2 keep it in that bin.
// The background stays between hues 85 and 105 (teal and blue), well away.
inline constexpr std::uint8_t kSkinB = 110, kSkinG = 161, kSkinR = 200;

// Sizes the scene and the loop are made for: width even, 2..4096; height 2..4096.
ZEL_PLATFORM_API bool IsSceneSizeSupported(int width, int height);

// Centre of the face in frame `frameIndex` (any value; the scene repeats
// every kSceneLoopFrames), in pixels from the top-left corner. Frame 0 has the
// face in the middle of the picture, where the tracker first samples.
ZEL_PLATFORM_API ScenePoint FaceCentre(int frameIndex, int width, int height);

// Renders frame `frameIndex` as B G R bytes, rows top to bottom, `stride`
// bytes apart (at least width * 3). Does nothing for an unsupported size or a
// buffer smaller than stride * (height - 1) + width * 3.
ZEL_PLATFORM_API void RenderScene(int frameIndex, int width, int height, std::span<std::uint8_t> bgr,
                                  std::size_t stride);
// The same into a new buffer of width * 3 * height bytes; empty for an
// unsupported size.
ZEL_PLATFORM_API std::vector<std::uint8_t> RenderScene(int frameIndex, int width, int height);

// Encodes one B G R frame (rows top to bottom, width * 3 bytes apart) as a
// baseline JPEG with 4:2:2 sampling and the tables in every frame, the way
// the camera sends it. Empty when libjpeg-turbo refuses.
ZEL_PLATFORM_API std::vector<std::uint8_t> EncodeMjpegFrame(std::span<const std::uint8_t> bgr, int width, int height,
                                                            int quality = 85);

// One turn of the scene at one frame size, encoded.
class ZEL_PLATFORM_API MjpegLoop {
 public:
  static constexpr int kQuality = 85;

  // The process's loop of this size, encoded on first use (thread-safe; later
  // callers of the same size wait for that one encode and share it). Null for
  // an unsupported size or when encoding failed.
  static std::shared_ptr<const MjpegLoop> Get(int width, int height);

  int width() const { return m_width; }
  int height() const { return m_height; }
  // Number of frames: kSceneLoopFrames.
  int frameCount() const { return static_cast<int>(m_frames.size()); }
  // Frame `index` of the endless stream (index modulo the frame count).
  std::span<const std::uint8_t> Frame(std::uint64_t index) const;

  MjpegLoop(int width, int height, std::vector<std::vector<std::uint8_t>> frames);

 private:
  int m_width;
  int m_height;
  std::vector<std::vector<std::uint8_t>> m_frames;
};

}  // namespace zel::media
