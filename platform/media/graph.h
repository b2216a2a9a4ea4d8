// The media graph: filters with pins, connected into a graph that pushes
// video and audio samples from capture devices to renderers and files.
//
// Threading model (everything built on the graph relies on it):
// - The graph, its filters' set-up (adding, connecting, removing, property
//   calls) and media control belong to the thread that builds the graph, the
//   application's user-interface thread. They are not meant to be called from
//   two threads at once; the graph serialises them with one lock anyway.
// - Each output pin of a live source (a capture device) owns one streaming
//   thread. It starts when the filter leaves Stopped and ends when it returns
//   there; while the filter is Paused the thread waits and delivers nothing,
//   while Running it pushes each new sample downstream by calling the
//   connected input pin's IMemInputPin::Receive. Receive runs the whole chain
//   synchronously on that thread: a transform works on the sample and calls
//   Receive of the next pin, a tee calls each of its outputs in turn, a
//   renderer presents the frame and returns. So a frame is complete at the
//   renderer before the source fetches the next one.
// - Run, Pause and Stop go to the filters from the renderers upstream to the
//   sources, so a downstream filter is ready before samples reach it. Stop
//   waits for the streaming threads to finish: a source's Stop raises a flag,
//   decommits its allocator (waking a thread blocked in GetBuffer) and joins
//   its thread, which at worst finishes the frame it is pushing. Nothing on a
//   streaming thread waits for the user-interface thread, so Stop cannot
//   deadlock; window messages go by PostMessage.
// - A sample belongs to its allocator. The source takes one with GetBuffer,
//   fills it and hands it down; whoever keeps it beyond Receive (a grabber's
//   current sample) holds a reference. When the last reference goes, the
//   sample returns to its allocator's free list.
// - Errors on a streaming thread never end it silently: a Receive that fails
//   (a transform answering a failure, or throwing) stops the source's
//   delivery, and the filter that failed tells the graph EC_ERRORABORT (3)
//   with the failure; a device that disappears gives EC_DEVICE_LOST (0x1F)
//   with the filter's IUnknown and 0 (removed): the sender adds a reference
//   that the event carries and FreeEventParams drops. The graph queues events and posts
//   the window message that SetNotifyWindow named; the window takes them with
//   GetEvent and frees each with FreeEventParams.
// - A transform answering S_FALSE drops that frame: nothing is delivered
//   downstream and streaming goes on.
//
// Locks, and the order they are taken in (while a thread holds a lock of
// the list, it takes none of the ones above it):
// 1. The graph's lock: set-up and media control; it calls into filters, so
//    it comes before every filter's.
// 2. A filter's state lock (the base classes' m_csFilter, a capture filter's
//    m_lock), shared by the filter and its pins: state changes, connections,
//    set-up calls. Never taken on a streaming thread while that thread holds
//    a receive lock.
// 3. A filter's receive lock (m_csReceive), held while one sample goes
//    through the filter on the streaming thread; Stop takes it after the
//    state lock is released, so it returns only once no sample is inside
//    (CStreamingFilter; the multiplexer's m_muxLock plays the same part). A
//    state change that sets up streaming (an encoder opened in Pause, a range
//    taken at connection) takes it under the state lock: state lock first,
//    receive lock second. Receive locks nest along the stream: a filter
//    delivers while it holds its own, so the next filter's is taken under
//    it, upstream first.
// 4. Settings locks: what the application sets while frames go through (an
//    effect's state, a grabber's type, buffer and callback, a capture
//    filter's picture size or format). Taken for the work on one frame, and
//    never held across Deliver: the frame goes downstream after they are
//    released, so a downstream filter can never wait on an upstream
//    setting.
// 5. Innermost, taken with nothing under them: an allocator's lock (GetBuffer
//    lets it go while it waits for a buffer, and Decommit wakes the waiters,
//    which is how Stop frees a thread blocked for one); a source stream's wait
//    lock; the graph's event lock (NotifyEvent may be called under any lock
//    above); and the minidriver's call lock, which serialises every call
//    into the per-frame libraries (one frame decoded, pictured and tracked
//    at a time, from whichever capture pin calls) and is held only for that
//    call, with the frame's commands read before it is taken.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/com/unknown.h"
#include "platform/media/bitmapinfo.h"
#include "platform/media/mediatype.h"
#include "platform/ui/window.h"

struct IBaseFilter;
struct IFilterGraph;
struct IMediaSample;
struct IPin;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
using OAFilterState = long;
using OAHWND = std::intptr_t;
using LONG_PTR = std::intptr_t;

inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

// Answers of the graph and its pins.
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207u);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208u);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
inline constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
inline constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227u);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = static_cast<HRESULT>(0x80040211u);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = static_cast<HRESULT>(0x8004020Au);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217u);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218u);
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004025Fu);
inline constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004023Bu);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = static_cast<HRESULT>(0x8004020Bu);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = static_cast<HRESULT>(0x8004020Du);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004020Bu);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200u);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
// AddFilter gave the filter a name of its own, as the one asked for was taken.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_NOTIMPL_MEDIA = E_NOTIMPL;

// Event codes.
inline constexpr long EC_COMPLETE = 0x01;
inline constexpr long EC_ERRORABORT = 0x03;
inline constexpr long EC_DEVICE_LOST = 0x1F;

// IIDs.
inline constexpr IID IID_IPersist = zel::MakeGuid("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IMediaFilter = zel::MakeGuid("{56A86899-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IBaseFilter = zel::MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IPin = zel::MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IEnumPins = zel::MakeGuid("{56A86892-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IEnumFilters = zel::MakeGuid("{56A86893-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IEnumMediaTypes = zel::MakeGuid("{89C31040-846B-11CE-97D3-00AA0055595A}");
inline constexpr IID IID_IMediaSample = zel::MakeGuid("{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMemAllocator = zel::MakeGuid("{56A8689C-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMemInputPin = zel::MakeGuid("{56A8689D-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IFilterGraph = zel::MakeGuid("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IGraphBuilder = zel::MakeGuid("{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaEventSink = zel::MakeGuid("{56A868A2-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaControl = zel::MakeGuid("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaEvent = zel::MakeGuid("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IMediaEventEx = zel::MakeGuid("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr IID IID_IVideoWindow = zel::MakeGuid("{56A868B4-0AD4-11CE-B03A-0020AF0BA770}");

inline constexpr CLSID CLSID_FilterGraph = zel::MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");

struct PIN_INFO {
  IBaseFilter* pFilter;  // with a reference for the receiver
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // with a reference for the receiver; null outside a graph
};

struct ALLOCATOR_PROPERTIES {
  long cBuffers;
  long cbBuffer;
  long cbAlign;
  long cbPrefix;
};

struct IPersist : IUnknown {
  static constexpr const IID& kIid = IID_IPersist;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

struct IMediaSample : IUnknown {
  static constexpr const IID& kIid = IID_IMediaSample;
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual long GetSize() = 0;
  // Stream time of the sample's start and end, in 100 ns; VFW_E_SAMPLE_TIME_NOT_SET style failure when unset.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) = 0;
  virtual HRESULT IsSyncPoint() = 0;  // S_OK or S_FALSE
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  virtual long GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(long length) = 0;  // VFW_E_BUFFER_OVERFLOW beyond GetSize
  // S_FALSE and null when the type is unchanged since the last sample.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;

 protected:
  ~IMediaSample() = default;
};

struct IMemAllocator : IUnknown {
  static constexpr const IID& kIid = IID_IMemAllocator;
  virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  // Refuses further GetBuffer calls and wakes waiting ones; buffers still out
  // are freed when they come back.
  virtual HRESULT Decommit() = 0;
  // Waits for a free sample; VFW_E_NOT_COMMITTED when decommitted.
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;

 protected:
  ~IMemAllocator() = default;
};

struct IEnumMediaTypes : IUnknown {
  static constexpr const IID& kIid = IID_IEnumMediaTypes;
  // Each type comes from CreateMediaType; the receiver frees it with DeleteMediaType.
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** copy) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};

struct IPin : IUnknown {
  static constexpr const IID& kIid = IID_IPin;
  // On an output pin: connect to `receiver`, with `type` or (null) a type both accept.
  virtual HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type) = 0;
  // On an input pin: called by the connecting output pin.
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
  // This pin's half only; the graph disconnects both ends. S_FALSE when not connected.
  virtual HRESULT Disconnect() = 0;
  // The peer with a reference; VFW_E_NOT_CONNECTED and null when free.
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT QueryId(LPWSTR* id) = 0;  // CoTaskMemAlloc'd
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;

 protected:
  ~IPin() = default;
};

struct IEnumPins : IUnknown {
  static constexpr const IID& kIid = IID_IEnumPins;
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;  // S_FALSE when fewer came
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** copy) = 0;

 protected:
  ~IEnumPins() = default;
};

struct IMemInputPin : IUnknown {
  static constexpr const IID& kIid = IID_IMemInputPin;
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  // Runs on the streaming thread; see the threading model above.
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};

// IPersist + IMediaFilter + IBaseFilter in one.
struct IBaseFilter : IPersist {
  static constexpr const IID& kIid = IID_IBaseFilter;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  virtual HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) = 0;
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  // The graph calls this when it adds (graph, name) or removes (null, null) the filter.
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;

 protected:
  ~IBaseFilter() = default;
};

struct IEnumFilters : IUnknown {
  static constexpr const IID& kIid = IID_IEnumFilters;
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** copy) = 0;

 protected:
  ~IEnumFilters() = default;
};

struct IFilterGraph : IUnknown {
  static constexpr const IID& kIid = IID_IFilterGraph;
  // A null or taken name gets a unique one ("name 0001"); the graph holds a reference.
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  // Disconnects the filter's pins first; the graph's reference goes.
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  // Filters in the order they were added, newest first.
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Connects two pins as they are, with no filter in between.
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;

 protected:
  ~IFilterGraph() = default;
};

struct IGraphBuilder : IFilterGraph {
  static constexpr const IID& kIid = IID_IGraphBuilder;
  // Intelligent connection: directly, else through registered converters.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  // Connects `out` to a renderer, adding what is needed.
  virtual HRESULT Render(IPin* out) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;

 protected:
  ~IGraphBuilder() = default;
};

// How filters tell the graph of events (device lost, errors).
struct IMediaEventSink : IUnknown {
  static constexpr const IID& kIid = IID_IMediaEventSink;
  virtual HRESULT Notify(long code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEventSink() = default;
};

struct IMediaControl : IUnknown {
  static constexpr const IID& kIid = IID_IMediaControl;
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(long msTimeout, OAFilterState* state) = 0;
  virtual HRESULT StopWhenReady() = 0;

 protected:
  ~IMediaControl() = default;
};

struct IMediaEvent : IUnknown {
  static constexpr const IID& kIid = IID_IMediaEvent;
  // E_ABORT when no event came within msTimeout (0: do not wait).
  virtual HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long msTimeout) = 0;
  virtual HRESULT WaitForCompletion(long msTimeout, long* code) = 0;
  virtual HRESULT CancelDefaultHandling(long code) = 0;
  virtual HRESULT RestoreDefaultHandling(long code) = 0;
  // Releases what an event's parameters hold (the device-lost filter reference).
  virtual HRESULT FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) = 0;

 protected:
  ~IMediaEvent() = default;
};

// SetNotifyFlags: queue events without posting the window message.
inline constexpr long AM_MEDIAEVENT_NONOTIFY = 0x01;

struct IMediaEventEx : IMediaEvent {
  static constexpr const IID& kIid = IID_IMediaEventEx;
  // Posts `message` (wParam 0, lParam `instance`) to the window for each event
  // queued; a null window stops the posting.
  virtual HRESULT SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) = 0;
  virtual HRESULT SetNotifyFlags(long flags) = 0;
  virtual HRESULT GetNotifyFlags(long* flags) = 0;

 protected:
  ~IMediaEventEx() = default;
};

inline constexpr long WS_CHILD = 0x40000000;
inline constexpr long WS_CLIPCHILDREN = 0x02000000;
inline constexpr long WS_CLIPSIBLINGS = 0x04000000;
inline constexpr long OATRUE = -1;
inline constexpr long OAFALSE = 0;

// The renderer's window. Its owner is a window handle of the user-interface
// layer that shows frames (zel::media::VideoSurface); without one, frames are
// only counted.
struct IVideoWindow : IUnknown {
  static constexpr const IID& kIid = IID_IVideoWindow;
  virtual HRESULT put_Owner(OAHWND owner) = 0;
  virtual HRESULT get_Owner(OAHWND* owner) = 0;
  virtual HRESULT put_WindowStyle(long style) = 0;
  virtual HRESULT get_WindowStyle(long* style) = 0;
  virtual HRESULT put_Visible(long visible) = 0;
  virtual HRESULT get_Visible(long* visible) = 0;
  virtual HRESULT SetWindowPosition(long left, long top, long width, long height) = 0;
  virtual HRESULT GetWindowPosition(long* left, long* top, long* width, long* height) = 0;
  virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
  virtual HRESULT get_VideoWidth(long* width) = 0;
  virtual HRESULT get_VideoHeight(long* height) = 0;

 protected:
  ~IVideoWindow() = default;
};

inline constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
inline constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFF;

namespace zel::media {

// The graph clock: one monotonic clock for every graph of the process, in
// 100 ns units. A graph's Run gives all its filters the same start, the clock
// time at which their stream time is 0, so the samples of a camera and a
// microphone stamped against it line up in a recording.
ZEL_PLATFORM_API REFERENCE_TIME GraphClockNow();

}  // namespace zel::media
