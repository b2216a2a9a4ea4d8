// A copying transform: one input and one output pin; what comes in is made
// into new samples in buffers of the output pin's own allocator, sized for
// what goes out.
#pragma once

#include <memory>

#include "platform/media/base/pins.h"
#include "platform/media/base/streamingfilter.h"

class ZEL_PLATFORM_API CTransformFilter : public CStreamingFilter {
 public:
  CTransformFilter(const char16_t* name, IUnknown* owner, REFCLSID clsid, HRESULT* result);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  // The hooks a derived filter overrides.
  virtual HRESULT CheckInputType(const CMediaType* type) = 0;
  // The input took `type` (at connection).
  virtual HRESULT SetInputType(const CMediaType*) { return S_OK; }
  virtual HRESULT CheckOutputType(const CMediaType* type) = 0;
  virtual HRESULT GetOutputType(int position, CMediaType* type) = 0;
  // Before the output pin's own checks of a peer.
  virtual HRESULT CheckOutputConnect(IPin*) { return S_OK; }
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // One sample in, under the receive lock while the filter streams; makes
  // its output with the output pin's GetDeliveryBuffer and Deliver.
  virtual HRESULT Transform(IMediaSample* in) = 0;

  class InputPin;
  class OutputPin;

 protected:
  std::unique_ptr<InputPin> m_pInput;
  std::unique_ptr<OutputPin> m_pOutput;
};

class ZEL_PLATFORM_API CTransformFilter::InputPin final : public CBaseInputPin {
 public:
  InputPin(CTransformFilter* filter, HRESULT* result);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT SetMediaType(const CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;

 private:
  CTransformFilter* m_pTransform;
};

class ZEL_PLATFORM_API CTransformFilter::OutputPin final : public CBaseOutputPin {
 public:
  OutputPin(CTransformFilter* filter, HRESULT* result);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT CheckConnect(IPin* peer) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  // Always an allocator of its own: the peer's may hold buffers of what came
  // in, handed through an in-place filter, and what goes out is another size.
  HRESULT DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator) override;

 private:
  CTransformFilter* m_pTransform;
};
