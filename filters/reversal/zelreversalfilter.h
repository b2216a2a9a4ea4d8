// The reversal filter: an in-place video transform around the reversal and
// effect pass, with IZelReversal for the application. The class keeps the
// name of the overlay module's filter; the two modules never meet.
#pragma once

#include "filters/interfaces/izelreversal.h"
#include "filters/reversal/reversaltransform.h"
#include "platform/media/baseclasses.h"

class CZelOverlayFilter final : public CTransInPlaceFilter, public IZelReversal {
 public:
  static zel::CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  ~CZelOverlayFilter() override;

  HRESULT CheckInputType(const CMediaType* type) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receiver) override;
  HRESULT Transform(IMediaSample* sample) override;

  // IZelReversal
  int SetVideoSize(int width, int height) override;
  int SetReversalV(int on) override;
  int SetReversalH(int on) override;
  int SetMosaicWidth(int blockSize) override;
  int SetZoom(int factor) override;
  int SetEffectNumber(int effect) override;

 private:
  CZelOverlayFilter(IUnknown* outer, HRESULT* result);

  // The reversal state and its lock (m_csReversal), shared by the setters
  // and the transform.
  zel::CReversalTransform m_reversal;
};
