// The virtual camera's frames as it sends them: each scene frame encoded by
// libjpeg-turbo as a baseline JPEG with 4:2:2 sampling (the only layout the
// camera's decoder turns into YUY2), tables in every frame as Motion-JPEG
// carries them. One turn of the scene is encoded once per size and process.
#include <turbojpeg.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/devices/virtualcamera.h"

namespace zel::media {

namespace {

struct TurboCompressor {
  tjhandle handle = tjInitCompress();
  ~TurboCompressor() {
    if (handle) tjDestroy(handle);
  }
  TurboCompressor() = default;
  TurboCompressor(const TurboCompressor&) = delete;
  TurboCompressor& operator=(const TurboCompressor&) = delete;
};

// One size's loop, made once by whoever asks first.
struct LoopSlot {
  std::once_flag once;
  std::shared_ptr<const MjpegLoop> loop;
};

std::shared_ptr<const MjpegLoop> EncodeLoop(int width, int height) {
  std::vector<std::vector<std::uint8_t>> frames;
  frames.reserve(kSceneLoopFrames);
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * 3 * height);
  for (int i = 0; i < kSceneLoopFrames; ++i) {
    RenderScene(i, width, height, bgr, static_cast<std::size_t>(width) * 3);
    frames.push_back(EncodeMjpegFrame(bgr, width, height, MjpegLoop::kQuality));
    if (frames.back().empty()) return nullptr;
  }
  return std::make_shared<const MjpegLoop>(width, height, std::move(frames));
}

}  // namespace

std::vector<std::uint8_t> EncodeMjpegFrame(std::span<const std::uint8_t> bgr, int width, int height, int quality) {
  if (width <= 0 || height <= 0 || bgr.size() < static_cast<std::size_t>(width) * 3 * height) return {};
  TurboCompressor compressor;
  if (!compressor.handle) return {};
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // No progressive or arithmetic flag: sequential Huffman, 8-bit tables (baseline).
  if (tjCompress2(compressor.handle, bgr.data(), width, width * 3, height, TJPF_BGR, &jpeg, &size, TJSAMP_422, quality,
                  TJFLAG_ACCURATEDCT) != 0) {
    tjFree(jpeg);
    return {};
  }
  std::vector<std::uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  return out;
}

MjpegLoop::MjpegLoop(int width, int height, std::vector<std::vector<std::uint8_t>> frames)
    : m_width(width), m_height(height), m_frames(std::move(frames)) {}

std::span<const std::uint8_t> MjpegLoop::Frame(std::uint64_t index) const {
  if (m_frames.empty()) return {};
  return m_frames[index % m_frames.size()];
}

std::shared_ptr<const MjpegLoop> MjpegLoop::Get(int width, int height) {
  if (!IsSceneSizeSupported(width, height)) return nullptr;
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::shared_ptr<LoopSlot>> slots;
  std::shared_ptr<LoopSlot> slot;
  {
    std::lock_guard lock(mutex);
    auto& entry = slots[{width, height}];
    if (!entry) entry = std::make_shared<LoopSlot>();
    slot = entry;
  }
  // Encoding runs outside the map's lock: another size need not wait for it.
  std::call_once(slot->once, [&] { slot->loop = EncodeLoop(width, height); });
  return slot->loop;
}

}  // namespace zel::media
