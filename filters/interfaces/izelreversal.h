// The reversal filter's custom interface and identifiers, shared by the
// filter module and the camera application.
//
// Every method answers 1 and never reports failure. The settings apply from
// the next frame: each setter waits for the frame being processed.
#pragma once

#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_ZelReversalFilter = zel::MakeGuid("{C7069381-7B26-4CAD-8FE2-3BDFA4572D06}");
inline constexpr IID IID_IZelReversal = zel::MakeGuid("{CD532CCC-10BD-4090-BE8D-16D9C5DD0D39}");

struct IZelReversal : IUnknown {
  static constexpr const IID& kIid = IID_IZelReversal;
  // The same size does nothing; a new one reallocates the row scratch.
  virtual int SetVideoSize(int width, int height) = 0;
  virtual int SetReversalV(int on) = 0;
  virtual int SetReversalH(int on) = 0;
  // 1 or less: mosaic off.
  virtual int SetMosaicWidth(int blockSize) = 0;
  // A centred crop of 1/factor of the frame scaled back up; 1 is off, the
  // current factor and factors below 1 are ignored. Call after SetVideoSize.
  virtual int SetZoom(int factor) = 0;
  // 0 none, 1..9 the colour effects; other values apply nothing.
  virtual int SetEffectNumber(int effect) = 0;

 protected:
  ~IZelReversal() = default;
};
