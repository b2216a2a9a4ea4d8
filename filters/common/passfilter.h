// The filter object both modules build around their pass: an in-place video
// transform on RGB24 pictures that hands each sample's bytes to `Pass` (a
// class with HRESULT Transform(BYTE* frame, std::size_t length)). A module's
// filter derives from CPassFilter<itself, its pass>, adds its interfaces and
// forwards their setters to m_pass.
#pragma once

#include <cstddef>
#include <new>

#include "filters/common/inplacefilter.h"
#include "platform/media/baseclasses.h"

namespace zel::filters {

template <class Derived, class Pass>
class CPassFilter : public CTransInPlaceFilter {
 public:
  // The module's class factory calls this; `Derived` makes CPassFilter a
  // friend so its constructor can stay private.
  static zel::CUnknown* CreateInstance(IUnknown* outer, HRESULT* result) {
    auto* filter = new (std::nothrow) Derived(outer, result);
    if (!filter) *result = E_OUTOFMEMORY;
    return filter;
  }

  HRESULT CheckInputType(const CMediaType* type) override { return CheckRgb24Input(*this, type); }

  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receiver) override {
    const HRESULT hr = CTransInPlaceFilter::CompleteConnect(direction, receiver);
    if (FAILED(hr) || direction == PINDIR_OUTPUT) return hr;
    return CheckVideoInfoInput(m_pInput);
  }

  HRESULT Transform(IMediaSample* sample) override {
    BYTE* data;
    std::size_t length;
    if (!SampleBytes(sample, &data, &length)) return S_FALSE;
    return m_pass.Transform(data, length);
  }

 protected:
  CPassFilter(IUnknown* outer, HRESULT* result, REFCLSID clsid)
      : CTransInPlaceFilter(nullptr, outer, clsid, result, true) {}

  // The pass's state and its lock, shared by the setters and the transform.
  Pass m_pass;
};

}  // namespace zel::filters
