// A renderer: the end of a stream, one input pin; each sample that comes in
// is rendered under the receive lock.
#pragma once

#include "platform/media/base/pins.h"
#include "platform/media/base/streamingfilter.h"

class ZEL_PLATFORM_API CBaseRenderer : public CStreamingFilter {
 public:
  CBaseRenderer(const char16_t* name, IUnknown* owner, REFCLSID clsid, HRESULT* result);
  ~CBaseRenderer() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  // The hooks a derived renderer overrides.
  virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
  // The input took `type` (at connection).
  virtual HRESULT SetMediaType(const CMediaType*) { return S_OK; }
  // One sample, under the receive lock while the filter streams; S_FALSE
  // drops it.
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;

  class InputPin;

 protected:
  InputPin* m_pInputPin = nullptr;
};

class ZEL_PLATFORM_API CBaseRenderer::InputPin final : public CBaseInputPin {
 public:
  InputPin(CBaseRenderer* renderer, HRESULT* result);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;

 private:
  CBaseRenderer* m_pRenderer;
};
