#include "filters/overlay/overlaytransform.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zel {
namespace {

// Bytes of a w x h frame of `bpp` bytes a pixel, or 0 when that overflows.
std::size_t FrameBytes(int w, int h, int bpp) {
  if (w <= 0 || h <= 0) return 0;
  const unsigned long long n = 1ull * static_cast<unsigned>(w) * static_cast<unsigned>(h) * static_cast<unsigned>(bpp);
  return n > (1ull << 40) ? 0 : static_cast<std::size_t>(n);
}

// One picture pixel over one frame pixel: alpha 255 takes the picture, alpha 0
// keeps the frame, anything else blends with a divisor of 256.
inline void BlendPixel(BYTE* f, const BYTE* p) {
  const unsigned a = p[3];
  if (a == 0) return;
  if (a == 255) {
    f[0] = p[0];
    f[1] = p[1];
    f[2] = p[2];
    return;
  }
  for (int c = 0; c < 3; ++c) f[c] = static_cast<BYTE>((p[c] * a + f[c] * (255 - a)) >> 8);
}

// One row of the picture pass. The blend runs on 16-bit lanes, one pixel a
// step: p * a + f * (255 - a) is at most 255 * 255 and fits. A frame pixel is
// read as four bytes, so the row's last pixel goes the plain way.
void BlendRow(BYTE* __restrict f, const BYTE* __restrict p, int width) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 1 < width; ++x) {
    std::uint32_t pv;
    std::memcpy(&pv, p + 4 * x, 4);
    const unsigned a = pv >> 24;
    if (a == 0) continue;
    if (a == 255) {
      std::memcpy(f + 3 * x, &pv, 3);
      continue;
    }
    std::uint32_t fv;
    std::memcpy(&fv, f + 3 * x, 4);
    const __m128i pw = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(pv)), zero);
    const __m128i fw = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(fv)), zero);
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(pw, _mm_set1_epi16(static_cast<short>(a))),
                                      _mm_mullo_epi16(fw, _mm_set1_epi16(static_cast<short>(255 - a))));
    const int out = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(sum, 8), zero));
    std::memcpy(f + 3 * x, &out, 3);
  }
#endif
  for (; x < width; ++x) BlendPixel(f + 3 * x, p + 4 * x);
}

}  // namespace

COverlayTransform::COverlayTransform() = default;

COverlayTransform::~COverlayTransform() {
  std::free(m_pPhotoFrame);
  std::free(m_pTextMask);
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
  if (!m_pPhotoFrame || m_nPictureWidth != m_nVideoWidth || m_nPictureHeight != m_nVideoHeight) return;
  const std::size_t frameRow = static_cast<std::size_t>(m_nVideoWidth) * 3;
  const std::size_t pictureRow = static_cast<std::size_t>(m_nVideoWidth) * 4;
  for (int y = 0; y < m_nVideoHeight; ++y)
    BlendRow(frame + y * frameRow, m_pPhotoFrame + y * pictureRow, m_nVideoWidth);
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
  if (!m_pPhotoFrame) return 1;  // out of memory: no picture is drawn
  std::memcpy(m_pPhotoFrame, pixels, bytes);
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
