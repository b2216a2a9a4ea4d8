// The reversal filter: an in-place video transform around the reversal and
// effect pass, with IZelReversal for the application. The class keeps the
// name of the overlay module's filter; the two modules never meet.
#pragma once

#include "filters/common/passfilter.h"
#include "filters/interfaces/izelreversal.h"
#include "filters/reversal/reversaltransform.h"

class CZelOverlayFilter final : public zel::filters::CPassFilter<CZelOverlayFilter, zel::CReversalTransform>,
                                public IZelReversal {
 public:
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ~CZelOverlayFilter() override;

  // IZelReversal
  int SetVideoSize(int width, int height) override;
  int SetReversalV(int on) override;
  int SetReversalH(int on) override;
  int SetMosaicWidth(int blockSize) override;
  int SetZoom(int factor) override;
  int SetEffectNumber(int effect) override;

 private:
  friend class zel::filters::CPassFilter<CZelOverlayFilter, zel::CReversalTransform>;
  CZelOverlayFilter(IUnknown* outer, HRESULT* result);
};
