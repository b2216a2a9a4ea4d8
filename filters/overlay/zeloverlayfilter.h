// The overlay filter: an in-place video transform around the overlay pass,
// with IZelFilter for the application and one property page.
#pragma once

#include "filters/common/passfilter.h"
#include "filters/interfaces/izelfilter.h"
#include "filters/overlay/overlaytransform.h"

class CZelOverlayFilter final : public zel::filters::CPassFilter<CZelOverlayFilter, zel::COverlayTransform>,
                                public ISpecifyPropertyPages,
                                public IZelFilter {
 public:
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ~CZelOverlayFilter() override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

  // IZelFilter
  int SetPhotoFrame(const BYTE* pixels, int width, int height) override;
  int GetPhotoFrame(BYTE* dest, int* width, int* height) override;
  int SetVideoSize(int width, int height) override;
  int SetTextMask(const BYTE* mask, int width, int height, COLORREF color) override;

 private:
  friend class zel::filters::CPassFilter<CZelOverlayFilter, zel::COverlayTransform>;
  CZelOverlayFilter(IUnknown* outer, HRESULT* result);
};
