// The in-place transform that the package's video filters derive from.
#pragma once

#include "platform/media/base/pins.h"
#include "platform/media/base/streamingfilter.h"

// An in-place transform: one input and one output pin; each sample that comes
// in is changed by Transform and the same sample goes out.
class ZEL_PLATFORM_API CTransInPlaceFilter : public CStreamingFilter {
 public:
  // `modifiesData`: the transform writes into samples, so read-only buffers are copied first.
  CTransInPlaceFilter(const char16_t* name, IUnknown* owner, REFCLSID clsid, HRESULT* result,
                      bool modifiesData = true);
  ~CTransInPlaceFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  // The hooks a derived filter overrides.
  virtual HRESULT CheckInputType(const CMediaType* type) = 0;
  // S_FALSE drops the frame; a failure stops the stream with EC_ERRORABORT.
  virtual HRESULT Transform(IMediaSample* sample) = 0;
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receiver);
  virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* peer);
  virtual HRESULT BreakConnect(PIN_DIRECTION direction);
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }

  HRESULT Stop() override;
  HRESULT Pause() override;

  class InputPin;
  class OutputPin;
  // Runs Transform and delivers; on the streaming thread.
  HRESULT Receive(IMediaSample* sample);

 protected:
  InputPin* m_pInput = nullptr;
  OutputPin* m_pOutput = nullptr;
  bool m_bModifiesData;
  bool m_bStreaming = false;
};

class ZEL_PLATFORM_API CTransInPlaceFilter::InputPin final : public CBaseInputPin {
 public:
  InputPin(CTransInPlaceFilter* filter, HRESULT* result);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT CheckConnect(IPin* peer) override;
  HRESULT CompleteConnect(IPin* receiver) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;

 private:
  CTransInPlaceFilter* m_pTIPFilter;
};

class ZEL_PLATFORM_API CTransInPlaceFilter::OutputPin final : public CBaseOutputPin {
 public:
  OutputPin(CTransInPlaceFilter* filter, HRESULT* result);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT CheckConnect(IPin* peer) override;
  HRESULT CompleteConnect(IPin* receiver) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;

 private:
  CTransInPlaceFilter* m_pTIPFilter;
};
