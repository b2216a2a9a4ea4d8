// The overlay filter's per-frame work: a picture frame blended by its own
// alpha over the whole video frame, then a caption mask painted in one colour.
//
// Frames are 24-bit B,G,R, rows bottom-up, exactly width x 3 bytes apart. The
// held picture is 4 bytes a pixel (B,G,R,A) in the same row order; the mask
// is one byte a pixel, rows top-down. The filter object wraps this state and
// hands the setters' arguments through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/critsec.h"
#include "platform/base/types.h"

namespace zel {

class COverlayTransform {
 public:
  COverlayTransform();
  ~COverlayTransform();
  COverlayTransform(const COverlayTransform&) = delete;
  COverlayTransform& operator=(const COverlayTransform&) = delete;

  // Blends the picture and paints the mask over `frame` in place, under the
  // lock. A frame shorter than width x height x 3 bytes is left untouched
  // (answers S_OK: it is delivered as it came). Null: S_FALSE (dropped).
  HRESULT Transform(BYTE* frame, std::size_t length);

  // Null pixels free the held picture (the size stays). Otherwise a size other
  // than the held one frees it and becomes the video size; then the picture
  // (width x height x 4 bytes) is copied in. Answers 1.
  int SetPhotoFrame(const BYTE* pixels, int width, int height);
  // Copies the held picture into dest when both exist; always reports the
  // video size. Answers 1.
  int GetPhotoFrame(BYTE* dest, int* width, int* height);
  // Stores the video size only. A held picture of another size is no longer
  // drawn (it is never walked with a size other than its own). Answers 1.
  int SetVideoSize(int width, int height);
  // Null mask frees the held mask (colour and size stay). Otherwise stores the
  // colour (0x00BBGGRR) in frame byte order, and copies the mask
  // (width x height bytes), reallocating on a new size. Answers 1.
  int SetTextMask(const BYTE* mask, int width, int height, COLORREF color);

 protected:
  BYTE* m_pPhotoFrame = nullptr;
  CriticalSection m_csOverlay;
  int m_nVideoWidth = 0;
  int m_nVideoHeight = 0;
  BYTE* m_pTextMask = nullptr;
  int m_nTextWidth = 0;
  int m_nTextHeight = 0;
  DWORD m_crTextColor = 0xFF;

 private:
  void BlendPicture(BYTE* frame) const;
  void PaintText(BYTE* frame) const;
  void FreePhotoFrame();

  // The size the held picture was copied with (it may differ from the video
  // size after SetVideoSize).
  int m_nPictureWidth = 0;
  int m_nPictureHeight = 0;
  // The picture prepared for the blend, per frame byte (see the .cpp); kept
  // with the picture and remade only when a new one is handed over.
  std::uint16_t* m_pBlendAdd = nullptr;
  BYTE* m_pBlendKeep = nullptr;
  BYTE* m_pBlendOpaque = nullptr;  // the picture's colour bytes in frame layout
  // The frame byte ranges the picture is opaque over (copied) or partly
  // clear over (blended); the pass leaves everything else alone.
  struct BlendRun {
    std::size_t begin, end;
    bool opaque;
  };
  BlendRun* m_pBlendRuns = nullptr;
  std::size_t m_nBlendRuns = 0;
};

}  // namespace zel
