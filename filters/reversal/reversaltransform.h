// The reversal filter's per-frame work, always in this order: mosaic,
// vertical reversal, horizontal reversal, zoom (a centred crop scaled back to
// the whole frame) and one of nine colour effects.
//
// Frames are 24-bit B,G,R, rows bottom-up, exactly width x 3 bytes apart; row
// 0 below is the first row in memory. The filter object wraps this state and
// hands the setters' arguments through unchanged.
#pragma once

#include <cstddef>

#include "platform/base/critsec.h"
#include "platform/base/types.h"

namespace zel {

class CReversalTransform {
 public:
  CReversalTransform();
  ~CReversalTransform();
  CReversalTransform(const CReversalTransform&) = delete;
  CReversalTransform& operator=(const CReversalTransform&) = delete;

  // Applies the operations to `frame` in place, under the lock. A frame shorter
  // than width x height x 3 bytes is left untouched (answers S_OK: it is
  // delivered as it came). Null: S_FALSE (dropped).
  HRESULT Transform(BYTE* frame, std::size_t length);

  // A new size reallocates the row scratch; the same size does nothing. The
  // zoom geometry is kept (zoom is skipped while its crop does not fit).
  int SetVideoSize(int width, int height);
  int SetReversalV(int on);
  int SetReversalH(int on);
  int SetMosaicWidth(int blockSize);
  // Ignored when equal to the current factor or not positive; otherwise
  // computes the crop from the size held now. 1 turns zoom off.
  int SetZoom(int factor);
  int SetEffectNumber(int effect);

 protected:
  CriticalSection m_csReversal;
  int m_nVideoWidth = 0;
  int m_nVideoHeight = 0;
  int m_bReversalV = 0;
  int m_bReversalH = 0;
  BYTE* m_pRowBuffer = nullptr;
  int m_nMosaicWidth = 1;
  int m_nZoom = 1;
  int m_nCropWidth = 0;
  int m_nCropHeight = 0;
  int m_nCropX = 0;
  int m_nCropY = 0;
  int m_nEffectNumber = 0;
  BYTE* m_pCropBuffer = nullptr;

 private:
  void Mosaic(BYTE* frame) const;
  void ReverseV(BYTE* frame) const;
  void ReverseH(BYTE* frame) const;
  void Zoom(BYTE* frame) const;
  void ColourEffect(BYTE* frame) const;
  void Sharpen(BYTE* frame) const;
};

// The kernels, on a frame of w x h pixels. Exposed for tests and benchmarks.
namespace reversal {
void Mosaic(BYTE* frame, int w, int h, int block);
void ReverseV(BYTE* frame, int w, int h, BYTE* rowScratch);
void ReverseH(BYTE* frame, int w, int h);
// Copies the cw x ch crop at (cx, cy) into `crop`, then scales it bilinearly
// back over the whole frame. The crop must lie inside the frame; `crop` holds
// cw x ch x 3 bytes and 16 more that may be read.
void Zoom(BYTE* frame, int w, int h, int cx, int cy, int cw, int ch, BYTE* crop);
// Scales a crop of cw x ch pixels (with 16 readable bytes after it) over a
// w x h frame.
void ScaleCrop(const BYTE* crop, int cw, int ch, BYTE* frame, int w, int h);
void ColourEffect(BYTE* frame, int w, int h, int effect);
}  // namespace reversal

}  // namespace zel
