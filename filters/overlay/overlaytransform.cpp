#include "filters/overlay/overlaytransform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filters/common/framebytes.h"
#include "filters/overlay/internal/blend.h"
#include "platform/base/cpu.h"

namespace zel {
namespace {

// The picture pass per frame byte f is (add + f * keep) >> 8, with add and
// keep prepared from the picture byte p and its pixel's alpha a when the
// picture is handed over:
//   a = 255: add = p * 256, keep = 0       -> p
//   a = 0:   add = 255,     keep = 255     -> (255 (f + 1)) >> 8 = f
//   else:    add = p * a,   keep = 255 - a -> (p * a + f * (255 - a)) >> 8
// Every sum stays below 65536, so the loop runs on 16-bit lanes.
void PrepareBlend(const BYTE* picture, std::size_t pixels, std::uint16_t* add, BYTE* keep, BYTE* colour) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned a = picture[4 * i + 3];
    for (int c = 0; c < 3; ++c) {
      const unsigned p = picture[4 * i + c];
      add[3 * i + c] = static_cast<std::uint16_t>(a == 255 ? p * 256 : a == 0 ? 255 : p * a);
      keep[3 * i + c] = static_cast<BYTE>(255 - a);
      colour[3 * i + c] = static_cast<BYTE>(p);
    }
  }
}

// The pass works in blocks of frame bytes: a block whose pixels are all
// clear is skipped, one whose pixels are all opaque is copied, others are
// blended. Picture frames are clear or opaque over most of the picture.
constexpr std::size_t kRunBlock = 64;

std::size_t MaxRuns(std::size_t bytes) { return (bytes + kRunBlock - 1) / kRunBlock; }

// Merges touching blocks of one kind into runs; answers their number.
template <typename Run>
std::size_t FindBlendRuns(const BYTE* keep, std::size_t bytes, Run* runs) {
  std::size_t count = 0;
  for (std::size_t b = 0; b < bytes; b += kRunBlock) {
    const std::size_t e = std::min(bytes, b + kRunBlock);
    bool clear = true, opaque = true;
    for (std::size_t i = b; i < e; ++i) {
      clear = clear && keep[i] == 255;
      opaque = opaque && keep[i] == 0;
    }
    if (clear) continue;
    if (count && runs[count - 1].end == b && runs[count - 1].opaque == opaque)
      runs[count - 1].end = e;
    else
      runs[count++] = Run{b, e, opaque};
  }
  return count;
}

void Blend(BYTE* f, const std::uint16_t* add, const BYTE* keep, std::size_t bytes) {
#if ZEL_SIMD_X86
  if (cpu::Has(cpu::kAvx2)) return overlay::BlendAvx2(f, add, keep, bytes);
#endif
  overlay::BlendBody(f, add, keep, bytes);
}

}  // namespace

COverlayTransform::COverlayTransform() = default;

COverlayTransform::~COverlayTransform() {
  std::free(m_pPhotoFrame);
  std::free(m_pTextMask);
  std::free(m_pBlendAdd);
  std::free(m_pBlendRuns);
}

HRESULT COverlayTransform::Transform(BYTE* frame, std::size_t length) {
  AutoLock lock(m_csOverlay);
  if (!frame) return S_FALSE;
  const std::size_t needed = FrameBytes(m_nVideoWidth, m_nVideoHeight, 3);
  if (needed == 0 || length < needed) return S_OK;  // nothing we could draw safely
  BlendPicture(frame);
  PaintText(frame);
  return S_OK;
}

void COverlayTransform::BlendPicture(BYTE* frame) const {
  if (!m_pPhotoFrame || !m_pBlendAdd || m_nPictureWidth != m_nVideoWidth || m_nPictureHeight != m_nVideoHeight) return;
  for (std::size_t r = 0; r < m_nBlendRuns; ++r) {
    const auto [b, e, opaque] = m_pBlendRuns[r];
    if (opaque)
      std::memcpy(frame + b, m_pBlendOpaque + b, e - b);
    else
      Blend(frame + b, m_pBlendAdd + b, m_pBlendKeep + b, e - b);
  }
}

void COverlayTransform::PaintText(BYTE* frame) const {
  if (!m_pTextMask) return;
  const int rows = std::min(m_nTextHeight, m_nVideoHeight);
  const int cols = std::min(m_nTextWidth, m_nVideoWidth);
  const BYTE b = static_cast<BYTE>(m_crTextColor), g = static_cast<BYTE>(m_crTextColor >> 8),
             r = static_cast<BYTE>(m_crTextColor >> 16);
  const std::size_t frameRow = static_cast<std::size_t>(m_nVideoWidth) * 3;
  // Mask row 0 is the top of the picture, which is the last frame row in memory.
  for (int i = rows - 1; i >= 0; --i) {
    const BYTE* mask = m_pTextMask + static_cast<std::size_t>(i) * m_nTextWidth;
    BYTE* row = frame + static_cast<std::size_t>(m_nVideoHeight - 1 - i) * frameRow;
    for (int j = 0; j < cols; ++j) {
      if (mask[j]) {
        row[3 * j] = b;
        row[3 * j + 1] = g;
        row[3 * j + 2] = r;
      }
    }
  }
}

void COverlayTransform::FreePhotoFrame() {
  std::free(m_pPhotoFrame);
  m_pPhotoFrame = nullptr;
  std::free(m_pBlendAdd);
  m_pBlendAdd = nullptr;
  m_pBlendKeep = nullptr;
  m_pBlendOpaque = nullptr;
  std::free(m_pBlendRuns);
  m_pBlendRuns = nullptr;
  m_nBlendRuns = 0;
}

int COverlayTransform::SetPhotoFrame(const BYTE* pixels, int width, int height) {
  AutoLock lock(m_csOverlay);
  if (!pixels) {
    FreePhotoFrame();
    return 1;
  }
  if (width != m_nVideoWidth || height != m_nVideoHeight) {
    FreePhotoFrame();
    m_nVideoWidth = width;
    m_nVideoHeight = height;
  }
  if (m_pPhotoFrame && (m_nPictureWidth != width || m_nPictureHeight != height)) FreePhotoFrame();
  const std::size_t bytes = FrameBytes(width, height, 4);
  if (bytes == 0) return 1;
  if (!m_pPhotoFrame) m_pPhotoFrame = static_cast<BYTE*>(std::malloc(bytes));
  const std::size_t pixelCount = bytes / 4;
  if (m_pPhotoFrame && !m_pBlendAdd) {
    // One block for the blend tables: 3 sixteen-bit and 6 eight-bit values a pixel.
    m_pBlendAdd = static_cast<std::uint16_t*>(std::malloc(pixelCount * 3 * (sizeof(std::uint16_t) + 2)));
    m_pBlendKeep = m_pBlendAdd ? reinterpret_cast<BYTE*>(m_pBlendAdd + pixelCount * 3) : nullptr;
    m_pBlendOpaque = m_pBlendKeep ? m_pBlendKeep + pixelCount * 3 : nullptr;
    m_pBlendRuns = static_cast<BlendRun*>(std::malloc(MaxRuns(pixelCount * 3) * sizeof(BlendRun)));
  }
  if (!m_pPhotoFrame || !m_pBlendAdd || !m_pBlendRuns) {  // out of memory: no picture is drawn
    FreePhotoFrame();
    return 1;
  }
  std::memcpy(m_pPhotoFrame, pixels, bytes);
  PrepareBlend(m_pPhotoFrame, pixelCount, m_pBlendAdd, m_pBlendKeep, m_pBlendOpaque);
  m_nBlendRuns = FindBlendRuns(m_pBlendKeep, pixelCount * 3, m_pBlendRuns);
  m_nPictureWidth = width;
  m_nPictureHeight = height;
  return 1;
}

int COverlayTransform::GetPhotoFrame(BYTE* dest, int* width, int* height) {
  AutoLock lock(m_csOverlay);
  if (dest && m_pPhotoFrame && m_nPictureWidth == m_nVideoWidth && m_nPictureHeight == m_nVideoHeight)
    std::memcpy(dest, m_pPhotoFrame, FrameBytes(m_nVideoWidth, m_nVideoHeight, 4));
  if (width) *width = m_nVideoWidth;
  if (height) *height = m_nVideoHeight;
  return 1;
}

int COverlayTransform::SetVideoSize(int width, int height) {
  AutoLock lock(m_csOverlay);
  m_nVideoWidth = width;
  m_nVideoHeight = height;
  return 1;
}

int COverlayTransform::SetTextMask(const BYTE* mask, int width, int height, COLORREF color) {
  AutoLock lock(m_csOverlay);
  if (!mask) {
    std::free(m_pTextMask);
    m_pTextMask = nullptr;
    return 1;
  }
  // 0x00BBGGRR -> bytes B, G, R of a frame pixel.
  m_crTextColor = ((color >> 16) & 0xFF) | (color & 0xFF00) | ((color & 0xFF) << 16);
  if (width != m_nTextWidth || height != m_nTextHeight) {
    std::free(m_pTextMask);
    m_pTextMask = nullptr;
    m_nTextWidth = width;
    m_nTextHeight = height;
  }
  const std::size_t bytes = FrameBytes(width, height, 1);
  if (bytes == 0) {
    std::free(m_pTextMask);
    m_pTextMask = nullptr;
    return 1;
  }
  if (!m_pTextMask) m_pTextMask = static_cast<BYTE*>(std::malloc(bytes));
  if (m_pTextMask) std::memcpy(m_pTextMask, mask, bytes);
  return 1;
}

}  // namespace zel
