// The overlay filter: an in-place video transform around the overlay pass,
// with IZelFilter for the application and one property page.
#pragma once

#include "filters/interfaces/izelfilter.h"
#include "filters/overlay/overlaytransform.h"
#include "platform/media/baseclasses.h"

class CZelOverlayFilter final : public CTransInPlaceFilter, public ISpecifyPropertyPages, public IZelFilter {
 public:
  static zel::CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ~CZelOverlayFilter() override;

  HRESULT CheckInputType(const CMediaType* type) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receiver) override;
  HRESULT Transform(IMediaSample* sample) override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

  // IZelFilter
  int SetPhotoFrame(const BYTE* pixels, int width, int height) override;
  int GetPhotoFrame(BYTE* dest, int* width, int* height) override;
  int SetVideoSize(int width, int height) override;
  int SetTextMask(const BYTE* mask, int width, int height, COLORREF color) override;

 private:
  CZelOverlayFilter(IUnknown* outer, HRESULT* result);

  // The overlay state and its lock (m_csOverlay), shared by the setters and
  // the transform.
  zel::COverlayTransform m_overlay;
};
