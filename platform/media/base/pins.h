// Pins: the base pin with connection and type negotiation, the input pin
// that takes samples, and the output pin that delivers them.
#pragma once

#include <string>

#include "platform/com/comptr.h"
#include "platform/media/base/filter.h"
#include "platform/media/base/sample.h"

// A pin: connection, type negotiation, and the hooks a derived pin overrides.
class ZEL_PLATFORM_API CBasePin : public zel::CUnknown, public IPin {
 public:
  CBasePin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, const char16_t* name,
           PIN_DIRECTION direction);
  ~CBasePin() override;
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
  // Pins live as long as their filter: references go to the filter.
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

  // S_OK when the pin takes the type, else a failure.
  virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
  // The pin's preferred types in order; VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int position, CMediaType* type);
  virtual HRESULT SetMediaType(const CMediaType* type);
  virtual HRESULT CheckConnect(IPin* peer);
  virtual HRESULT CompleteConnect(IPin* receiver);
  virtual HRESULT BreakConnect();
  // The filter leaves / returns to Stopped.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

  bool IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  CBaseFilter* Filter() const { return m_pFilter; }
  const std::u16string& Name() const { return m_pName; }
  bool IsStopped() const { return m_pFilter->IsStopped(); }

 protected:
  // Tries one type on the receiver; sets it and completes on success.
  HRESULT AttemptConnection(IPin* receiver, const CMediaType* type);
  HRESULT TryMediaTypes(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
  HRESULT AgreeMediaType(IPin* receiver, const AM_MEDIA_TYPE* partial);
  void ClearConnection();

  CBaseFilter* m_pFilter;
  CCritSec* m_pLock;
  std::u16string m_pName;
  PIN_DIRECTION m_dir;
  IPin* m_Connected = nullptr;  // held
  CMediaType m_mt;
};

// An input pin: takes samples through IMemInputPin.
class ZEL_PLATFORM_API CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                const char16_t* name);
  ~CBaseInputPin() override;
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  // Refuses samples while the filter is stopped; derived pins call this first.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

  bool IsReadOnly() const { return m_bReadOnly; }
  IMemAllocator* Allocator() const { return m_pAllocator.Get(); }

 protected:
  HRESULT CheckStreaming();
  zel::ComPtr<IMemAllocator> m_pAllocator;
  bool m_bReadOnly = false;
};

// An output pin: picks an allocator with its peer and delivers samples.
class ZEL_PLATFORM_API CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                 const char16_t* name);
  ~CBaseOutputPin() override;

  // Sizes the allocator for the connection's type.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  // The peer's allocator when it offers one, else a new one; sized by DecideBufferSize.
  virtual HRESULT DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator);
  HRESULT CompleteConnect(IPin* receiver) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
  // Hands the sample to the peer's Receive; VFW_E_NOT_CONNECTED when there is none.
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();

  IMemInputPin* PeerInput() const { return m_pInputPin.Get(); }

 protected:
  zel::ComPtr<IMemAllocator> m_pAllocator;
  zel::ComPtr<IMemInputPin> m_pInputPin;
};
