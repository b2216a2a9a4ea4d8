// The overlay filter's custom interface and identifiers, shared by the
// filter module and the camera application.
//
// Every method answers 1 and checks nothing: the application hands over
// buffers that match the sizes it gives. The filter copies what it is given
// under its own lock; the next frame uses it.
#pragma once

#include "platform/base/types.h"
#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_ZelOverlayFilter = zel::MakeGuid("{3008202E-1C94-492A-8309-94FEB1CEE6AB}");
inline constexpr CLSID CLSID_ZelOverlayPropertyPage = zel::MakeGuid("{238CA33C-3D1D-4F43-8694-330031F65FB6}");
inline constexpr IID IID_IZelFilter = zel::MakeGuid("{414E80BF-864F-407A-9F33-A6DE03CC825E}");

struct IZelFilter : IUnknown {
  static constexpr const IID& kIid = IID_IZelFilter;
  // B,G,R,A pixels, rows bottom-up, width x height x 4 bytes; null removes
  // the picture. A size other than the video size becomes the video size.
  virtual int SetPhotoFrame(const BYTE* pixels, int width, int height) = 0;
  // Copies the held picture into `dest` (video width x height x 4 bytes)
  // when both exist; always reports the video size.
  virtual int GetPhotoFrame(BYTE* dest, int* width, int* height) = 0;
  virtual int SetVideoSize(int width, int height) = 0;
  // One byte a pixel, rows top-down, non-zero where the caption is drawn in
  // `color` (0x00BBGGRR); null removes the caption.
  virtual int SetTextMask(const BYTE* mask, int width, int height, COLORREF color) = 0;

 protected:
  ~IZelFilter() = default;
};
