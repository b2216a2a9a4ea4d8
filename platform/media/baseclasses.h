// Base classes for filters: a filter with pins, input and output pins with
// type negotiation and allocators, media samples, a live source whose output
// pins push from their own streaming threads, the in-place transform that the
// package's video filters derive from, and the property page base.
//
// A derived filter implements only its settings and its per-frame work; the
// bases own negotiation, buffers, state changes and delivery (see graph.h for
// the threading model).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/critsec.h"
#include "platform/com/comptr.h"
#include "platform/com/filtermapper.h"
#include "platform/com/unknownbase.h"
#include "platform/media/capture.h"
#include "platform/media/graph.h"
#include "platform/media/mediatype.h"
#include "platform/ui/dialogtemplate.h"
#include "platform/ui/window.h"

using CMediaType = zel::media::MediaType;
using CCritSec = zel::CriticalSection;
using CAutoLock = zel::AutoLock;

inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;

class CBasePin;
class CBaseFilter;

// A sample of an allocator: a buffer with its times, flags and length.
class ZEL_PLATFORM_API CMediaSample final : public IMediaSample {
 public:
  class Owner {
   public:
    // The last reference went: take the sample back.
    virtual void SampleFree(CMediaSample* sample) = 0;

   protected:
    ~Owner() = default;
  };
  CMediaSample(Owner* owner, long size, long align);
  ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetPointer(BYTE** buffer) override;
  long GetSize() override { return m_size; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  long GetActualDataLength() override { return m_actual; }
  HRESULT SetActualDataLength(long length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;

  bool Valid() const { return m_buffer != nullptr; }
  // Clears times, flags and type for the next use.
  void Reset();

 private:
  Owner* m_owner;
  std::atomic<long> m_refs{0};
  BYTE* m_storage = nullptr;
  BYTE* m_buffer = nullptr;
  long m_size;
  long m_actual = 0;
  REFERENCE_TIME m_start = 0, m_end = 0;
  bool m_timeValid = false, m_sync = false, m_discontinuity = false;
  std::unique_ptr<CMediaType> m_type;
};

// An allocator of a fixed number of equal buffers. GetBuffer waits for a free
// one; Decommit wakes the waiters and frees buffers as they come back.
class ZEL_PLATFORM_API CMemAllocator final : public zel::CUnknown, public IMemAllocator, CMediaSample::Owner {
 public:
  static HRESULT Create(IMemAllocator** allocator);
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

 private:
  CMemAllocator();
  ~CMemAllocator() override;
  void SampleFree(CMediaSample* sample) override;
  void FreeIdle();

  std::mutex m_lock;
  std::condition_variable m_freed;
  ALLOCATOR_PROPERTIES m_props{};
  bool m_committed = false;
  long m_outstanding = 0;
  std::vector<std::unique_ptr<CMediaSample>> m_all;
  std::vector<CMediaSample*> m_free;
};

// Pin enumerator over a filter's GetPin list.
class CEnumPins;

// A filter: state, graph membership, events, and its pins through GetPin.
class ZEL_PLATFORM_API CBaseFilter : public zel::CUnknown, public IBaseFilter {
 public:
  // `lock` guards the filter's state; pins share it.
  CBaseFilter(const char16_t* objectName, IUnknown* owner, CCritSec* lock, REFCLSID clsid);
  ~CBaseFilter() override;
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  virtual int GetPinCount() = 0;
  // No reference added; null past the end.
  virtual CBasePin* GetPin(int n) = 0;

  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) override;
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* info) override;

  // Tells the graph of an event; E_NOTIMPL outside a graph.
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
  bool IsStopped() const { return m_State == State_Stopped; }
  bool IsActive() const { return m_State != State_Stopped; }
  CCritSec* pStateLock() const { return m_pLock; }
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  // Since the start Run gave (on the graph clock), 0 when not running.
  REFERENCE_TIME StreamTimeNow() const;
  // The graph-clock time of stream time 0, as the last Run gave it.
  REFERENCE_TIME StartTime() const { return m_tStart; }

 protected:
  // Tells the pins of a change out of or into Stopped.
  CCritSec* m_pLock;
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  // Not held: the graph holds the filter, not the other way round.
  IFilterGraph* m_pGraph = nullptr;
  IMediaEventSink* m_pSink = nullptr;
  std::u16string m_pName;
  CLSID m_clsid;
  REFERENCE_TIME m_tStart = 0;
  std::int64_t m_runClockNs = 0;
};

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

// The output pin of a live source: one streaming thread that calls FillBuffer
// for each sample and delivers it while the filter runs.
class ZEL_PLATFORM_API CSourceStream : public CBaseOutputPin {
 public:
  CSourceStream(const char16_t* objectName, HRESULT* result, CBaseFilter* filter, const char16_t* name);
  ~CSourceStream() override;

  // Fills one sample, waiting for the next frame as a device would. S_OK
  // delivers it; S_FALSE skips it (a dropped frame); a failure ends streaming
  // with EC_ERRORABORT; E_ABORT ends it quietly (the device left; the filter
  // has told the graph).
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  // Called on the streaming thread before the first and after the last sample.
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  virtual void OnThreadDestroy() {}

  HRESULT Active() override;
  HRESULT Inactive() override;

  // True once Stop was asked; FillBuffer waits should end early then.
  bool StopRequested() const { return m_stop.load(); }
  // Wakes a FillBuffer that waits in WaitFor.
  void WakeWaiters();

 protected:
  // Waits until `deadline` or a stop; false when stopping.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  void ThreadProc();

  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::mutex m_waitLock;
  std::condition_variable m_wake;
};

// An in-place transform: one input and one output pin; each sample that comes
// in is changed by Transform and the same sample goes out.
class ZEL_PLATFORM_API CTransInPlaceFilter : public CBaseFilter {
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
  CCritSec m_csFilter;
  // Held while a sample goes through, so Stop waits for it.
  CCritSec m_csReceive;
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

// A property page built from a dialog resource of its module. Derived pages
// override the On* hooks; the base keeps the site, the dirty flag and the
// dialog window.
class ZEL_PLATFORM_API CBasePropertyPage : public zel::CUnknown, public IPropertyPage {
 public:
  CBasePropertyPage(const char16_t* name, IUnknown* owner, int dialogId, int titleId);
  ~CBasePropertyPage() override;
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // Messages of the page's dialog; the base answers 0 (not handled).
  virtual INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, const RECT* rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(UINT command) override;
  HRESULT Move(const RECT* rect) override;
  HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT Apply() override;

  // Delivers a message to the page as its dialog would (tests, the frame).
  INT_PTR SendPageMessage(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  void SetTitle(std::u16string title) { m_title = std::move(title); }
  // Builds the page's dialog from its template as a child of `parent` (a
  // QWidget*) and answers the widget: the page is then active on it (its
  // window is the dialog's, it gets WM_INITDIALOG, and WM_COMMAND from its
  // controls) until the widget goes. Null when the page is already active.
  void* CreateDialogView(const zel::DialogTemplate& dialog, void* parent);

  std::unique_ptr<zel::MessageTarget> m_window;
  std::u16string m_title;
  bool m_bDirty = false;
  zel::ComPtr<IPropertyPageSite> m_pPageSite;
  HWND m_hwnd = nullptr;
  int m_DialogId;
  int m_TitleId;
  bool m_bObjectSet = false;

 private:
  // Lets a dialog view outliving the page know it has gone.
  std::shared_ptr<char> m_alive = std::make_shared<char>();
};

// Setup data of a filter for registration through the filter mapper.
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const char16_t* strName;
  DWORD dwMerit;
  UINT nPins;
  const REGFILTERPINS* lpPin;
};
