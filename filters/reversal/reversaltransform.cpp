#include "filters/reversal/reversaltransform.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filters/common/bilinear.h"
#include "filters/common/framebytes.h"
#include "filters/reversal/internal/bytewise.h"
#include "filters/reversal/internal/pixelrows.h"
#include "platform/base/cpu.h"

namespace zel {
namespace {

// The crop buffer has this many bytes beyond the crop, which the scaler may
// read so that the ends of rows stay on its vector path.
constexpr int kCropSlack = 16;

// Effects 1-6 and 9 touch each pixel alone.
void PerPixelEffect(BYTE* p, std::size_t pixels, int effect) {
  switch (effect) {
    case 4:
      return reversal::rows::Grey(p, pixels, true);
    case 5:
      return reversal::rows::SwapRedBlue(p, pixels);
    case 6:
      return reversal::rows::Grey(p, pixels, false);
    default:
#if ZEL_SIMD_X86
      if (cpu::Has(cpu::kAvx2)) return reversal::BytewiseEffectAvx2(p, pixels, effect);
#endif
      return reversal::BytewiseEffect(p, pixels, effect);
  }
}

// Emboss: b[k] = b[k] + 125 - b[k + 3], the right neighbour still unchanged;
// above 255 is 255, below 0 is 0. The row's last pixel keeps its value.
void Emboss(BYTE* frame, int w, int h) {
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  for (int y = 0; y < h; ++y) reversal::rows::EmbossRow(frame + y * stride, w);
}

}  // namespace

namespace reversal {

void Mosaic(BYTE* frame, int w, int h, int block) {
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  for (int y = 0; y < h; ++y) {
    BYTE* row = frame + y * stride;
    if (y % block != 0) {
      std::memcpy(row, row - stride, stride);
      continue;
    }
    for (int x = 0; x < w; x += block) {
      const BYTE b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
      const int end = std::min(w, x + block);
      // Wide stores of the repeated colour: eight bytes for two pixels and two
      // bytes of the next, which the next store writes whole, while that next
      // pixel is still in the block; then four, and three for the last pixel.
      const BYTE pattern[8] = {b, g, r, b, g, r, b, g};
      int i = x + 1;
      for (; i + 2 < end; i += 2) std::memcpy(row + 3 * i, pattern, 8);
      for (; i < end - 1; ++i) std::memcpy(row + 3 * i, pattern, 4);
      if (i < end) std::memcpy(row + 3 * i, pattern, 3);
    }
  }
}

void ReverseV(BYTE* frame, int w, int h, BYTE* rowScratch) {
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  for (int y = 0; y < h / 2; ++y) {
    BYTE* top = frame + y * stride;
    BYTE* bottom = frame + (h - 1 - y) * stride;
    std::memcpy(rowScratch, top, stride);
    std::memcpy(top, bottom, stride);
    std::memcpy(bottom, rowScratch, stride);
  }
}

void ReverseH(BYTE* frame, int w, int h) {
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  for (int y = 0; y < h; ++y) reversal::rows::ReversePixels(frame + y * stride, w);
}

void ScaleCrop(const BYTE* crop, int cw, int ch, BYTE* frame, int w, int h) {
  bilinear::ScaleDoubleWeights(crop, cw, ch, frame, w, h, kCropSlack);
}

void Zoom(BYTE* frame, int w, int h, int cx, int cy, int cw, int ch, BYTE* crop) {
  const std::size_t stride = static_cast<std::size_t>(w) * 3;
  const std::size_t cropStride = static_cast<std::size_t>(cw) * 3;
  for (int r = 0; r < ch; ++r) std::memcpy(crop + r * cropStride, frame + (cy + r) * stride + cx * 3, cropStride);
  ScaleCrop(crop, cw, ch, frame, w, h);
}

void ColourEffect(BYTE* frame, int w, int h, int effect) {
  if (effect == 7) {
    reversal::rows::SharpenFrame(frame, w, h);
  } else if (effect == 8) {
    Emboss(frame, w, h);
  } else {
    PerPixelEffect(frame, static_cast<std::size_t>(w) * h, effect);
  }
}

}  // namespace reversal

CReversalTransform::CReversalTransform() = default;

CReversalTransform::~CReversalTransform() {
  std::free(m_pRowBuffer);
  std::free(m_pCropBuffer);
}

HRESULT CReversalTransform::Transform(BYTE* frame, std::size_t length) {
  AutoLock lock(m_csReversal);
  if (!frame) return S_FALSE;
  const std::size_t needed = FrameBytes(m_nVideoWidth, m_nVideoHeight, 3);
  if (needed == 0 || length < needed) return S_OK;  // nothing we could do safely
  Mosaic(frame);
  const bool wholeFrameFits = 3LL * m_nVideoWidth * m_nVideoHeight <= INT_MAX;
  if (m_bReversalV && m_bReversalH && m_pRowBuffer && wholeFrameFits) {
    // Upside down and mirrored is all the frame's pixels in reverse order.
    reversal::rows::ReversePixels(frame, m_nVideoWidth * m_nVideoHeight);
  } else {
    ReverseV(frame);
    ReverseH(frame);
  }
  Zoom(frame);
  ColourEffect(frame);
  return S_OK;
}

void CReversalTransform::Mosaic(BYTE* frame) const {
  if (m_nMosaicWidth > 1) reversal::Mosaic(frame, m_nVideoWidth, m_nVideoHeight, m_nMosaicWidth);
}

void CReversalTransform::ReverseV(BYTE* frame) const {
  if (m_bReversalV && m_pRowBuffer) reversal::ReverseV(frame, m_nVideoWidth, m_nVideoHeight, m_pRowBuffer);
}

void CReversalTransform::ReverseH(BYTE* frame) const {
  if (m_bReversalH) reversal::ReverseH(frame, m_nVideoWidth, m_nVideoHeight);
}

void CReversalTransform::Zoom(BYTE* frame) const {
  if (m_nZoom <= 1 || !m_pCropBuffer || m_nCropWidth < 1 || m_nCropHeight < 1) return;
  // The crop was placed for the size held when the factor was set; after a
  // size change it may no longer fit, and then there is nothing to zoom.
  if (m_nCropX < 0 || m_nCropY < 0 || m_nCropX + m_nCropWidth > m_nVideoWidth ||
      m_nCropY + m_nCropHeight > m_nVideoHeight)
    return;
  reversal::Zoom(frame, m_nVideoWidth, m_nVideoHeight, m_nCropX, m_nCropY, m_nCropWidth, m_nCropHeight, m_pCropBuffer);
}

void CReversalTransform::ColourEffect(BYTE* frame) const {
  if (m_nEffectNumber < 1 || m_nEffectNumber > 9) return;
  reversal::ColourEffect(frame, m_nVideoWidth, m_nVideoHeight, m_nEffectNumber);
}

int CReversalTransform::SetVideoSize(int width, int height) {
  AutoLock lock(m_csReversal);
  if (width == m_nVideoWidth && height == m_nVideoHeight) return 1;
  std::free(m_pRowBuffer);
  m_pRowBuffer = nullptr;
  m_nVideoWidth = width;
  m_nVideoHeight = height;
  if (width > 0) m_pRowBuffer = static_cast<BYTE*>(std::malloc(static_cast<std::size_t>(width) * 3));
  return 1;
}

int CReversalTransform::SetReversalV(int on) {
  AutoLock lock(m_csReversal);
  m_bReversalV = on;
  return 1;
}

int CReversalTransform::SetReversalH(int on) {
  AutoLock lock(m_csReversal);
  m_bReversalH = on;
  return 1;
}

int CReversalTransform::SetMosaicWidth(int blockSize) {
  AutoLock lock(m_csReversal);
  m_nMosaicWidth = blockSize;
  return 1;
}

int CReversalTransform::SetZoom(int factor) {
  AutoLock lock(m_csReversal);
  if (factor == m_nZoom || factor <= 0) return 1;
  m_nZoom = factor;
  m_nCropWidth = m_nVideoWidth / factor;
  m_nCropHeight = m_nVideoHeight / factor;
  m_nCropX = (m_nVideoWidth - m_nCropWidth) / 2;
  m_nCropY = (m_nVideoHeight - m_nCropHeight) / 2;
  std::free(m_pCropBuffer);
  m_pCropBuffer = nullptr;
  const std::size_t bytes = FrameBytes(m_nCropWidth, m_nCropHeight, 3);
  if (factor > 1 && bytes > 0) m_pCropBuffer = static_cast<BYTE*>(std::malloc(bytes + kCropSlack));
  return 1;
}

int CReversalTransform::SetEffectNumber(int effect) {
  AutoLock lock(m_csReversal);
  m_nEffectNumber = effect;
  return 1;
}

}  // namespace zel
