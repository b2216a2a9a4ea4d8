/*
 * Connects the pins of media filters, moves samples between them and hosts the filters' property
 * pages. Connect searches for a media type both ends accept, then the output pin settles an
 * allocator with its peer. Pause commits that allocator, and a source stream then runs a thread
 * that takes a buffer, fills it and passes it to the peer's Receive; an in-place filter transforms
 * it and delivers it onward on the same thread. A sample goes back to its pool on its last
 * Release. Filter state and connections are guarded by the filter's lock. Decommitting the
 * allocator wakes a thread blocked for a buffer, so a stop has to decommit before it joins.
 */
#include "platform/media/baseclasses.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "platform/com/cocreate.h"
#include "platform/media/internal/snapshotenum.h"

namespace {

// Steady time never jumps when the system's date is changed, so differences between two readings
// stay valid.
std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Reference time counts units of 100 ns: 1,000,000,000 ns become 10,000,000 units. StreamTimeNow
// subtracts the start time from this clock, so the value given to Run must be measured on it too.
REFERENCE_TIME zel::media::GraphClockNow() { return SteadyNs() / 100; }

namespace {

void CopyName(WCHAR* target, std::size_t capacity, const std::u16string& name) {
  // The capacity includes the terminator and must be at least 1, since 0 - 1 would wrap around. A
  // name of 200 characters put into room for 128 is cut to 127 plus the terminator.
  const std::size_t n = std::min(name.size(), capacity - 1);
  std::copy_n(name.data(), n, target);
  target[n] = 0;
}

// Each type leaves the enumerator as a fresh allocation that the receiver must free with
// DeleteMediaType, as TryMediaTypes does.
HRESULT HandOutType(const CMediaType& type, AM_MEDIA_TYPE** out) {
  *out = CreateMediaType(type.Ptr());
  return *out ? S_OK : E_OUTOFMEMORY;
}

using CEnumPinsImpl = zel::media::SnapshotEnum<IEnumPins, IPin*, zel::ComPtr<IPin>, zel::media::HandOutReference<IPin>>;
using CEnumMediaTypesImpl = zel::media::SnapshotEnum<IEnumMediaTypes, AM_MEDIA_TYPE*, CMediaType, HandOutType>;

// An empty list is valid input; the in-place pins use it to say they have no preferences while the
// other side is unconnected.
HRESULT MakeTypeEnum(std::vector<CMediaType> types, IEnumMediaTypes** out) {
  return CEnumMediaTypesImpl::Create(std::move(types), out);
}

// A type with every field given can be tried as it is; one with blanks is a
// filter on the candidates.
bool IsComplete(const AM_MEDIA_TYPE& mt) {
  // GUID_NULL counts as a blank. Video with a subtype but no format type is therefore incomplete,
  // and AgreeMediaType searches instead of trying it directly.
  return mt.majortype != GUID_NULL && mt.subtype != GUID_NULL && mt.formattype != GUID_NULL;
}

}  // namespace

// ---------------------------------------------------------------------------
// CMediaSample

CMediaSample::CMediaSample(Owner* owner, long size, long align) : m_owner(owner), m_size(size) {
  // The alignment is raised to at least 16 and the size rounded up to a multiple of it, as
  // aligned_alloc asks. Size 100 with alignment 1 gives (100 + 15) / 16 * 16 = 112 bytes, and size
  // 0 gives 16. m_size keeps the requested 100.
  const auto a = static_cast<std::size_t>(std::max<long>(align, 16));
  const std::size_t bytes = (static_cast<std::size_t>(std::max<long>(size, 1)) + a - 1) / a * a;
  m_storage = static_cast<BYTE*>(std::aligned_alloc(a, bytes));
  m_buffer = m_storage;
}

CMediaSample::~CMediaSample() { std::free(m_storage); }

HRESULT CMediaSample::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMediaSample) return zel::GetInterface(this, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }

ULONG CMediaSample::Release() {
  const long left = m_refs.fetch_sub(1) - 1;
  // The last reference does not delete the sample but returns it to its owner. SampleFree may
  // destroy it, so nothing after this call may touch a member; the result comes from the local
  // count.
  if (left == 0) m_owner->SampleFree(this);
  return static_cast<ULONG>(std::max(left, 0L));
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_buffer;
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  if (!m_timeValid) return static_cast<HRESULT>(0x80040249u);  // no time set
  *start = m_start;
  *end = m_end;
  return S_OK;
}

HRESULT CMediaSample::SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) {
  // A null start clears the times, after which GetTime fails.
  if (!start) {
    m_timeValid = false;
    return S_OK;
  }
  m_timeValid = true;
  m_start = *start;
  // A start without an end gets the shortest possible span: 500 becomes 500 to 501.
  m_end = end ? *end : *start + 1;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
  m_sync = sync != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  m_discontinuity = discontinuity != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(long length) {
  // The limit is the requested size, not the rounded allocation: a 100-byte sample stored in 112
  // bytes refuses 101.
  if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
  m_actual = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  // S_FALSE with a null type means that no type is attached to this sample. With S_OK the caller
  // owns the returned copy and must free it.
  if (!m_type) return S_FALSE;
  *type = CreateMediaType(m_type->Ptr());
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) {
    m_type.reset();
    return S_OK;
  }
  m_type = std::make_unique<CMediaType>(*type);
  return S_OK;
}

// Wipes what the previous user left, so a reused sample does not carry an old time, flag or type.
// The data bytes themselves are not cleared.
void CMediaSample::Reset() {
  m_timeValid = m_sync = m_discontinuity = false;
  m_actual = 0;
  m_type.reset();
}

// ---------------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator() : zel::CUnknown(nullptr) {}

CMemAllocator::~CMemAllocator() = default;

HRESULT CMemAllocator::Create(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  auto* a = new (std::nothrow) CMemAllocator();
  if (!a) return E_OUTOFMEMORY;
  return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object && iid == IID_IMemAllocator) return zel::GetInterface(static_cast<IMemAllocator*>(this), object);
  return zel::CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard lock(m_lock);
  // The pool is built from these properties, so they are fixed while it is in use. Both tests are
  // needed, because samples can still be out after a Decommit.
  if (m_committed) return static_cast<HRESULT>(0x80040212u);    // already committed
  if (m_outstanding) return static_cast<HRESULT>(0x80040213u);  // buffers still out
  // A prefix is refused because CMediaSample lays out its buffer without one.
  if (request->cBuffers < 1 || request->cbBuffer < 0 || request->cbAlign < 0 || request->cbPrefix != 0)
    return E_INVALIDARG;
  m_props = *request;
  // Zero means the caller has no demand on alignment; it is stored and reported as 1.
  if (m_props.cbAlign == 0) m_props.cbAlign = 1;
  m_all.clear();
  m_free.clear();
  *actual = m_props;
  return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard lock(m_lock);
  *props = m_props;
  return S_OK;
}

HRESULT CMemAllocator::Commit() {
  std::lock_guard lock(m_lock);
  if (m_committed) return S_OK;
  if (m_props.cBuffers < 1) return static_cast<HRESULT>(0x80040210u);  // size not set
  // Samples still out from before a Decommit belong to m_all, so the pool is kept rather than
  // rebuilt. With three buffers and one out, Decommit leaves two in m_free; a new Commit hands
  // those out again, and the third rejoins when it is released afterwards.
  if (m_all.empty() && m_outstanding == 0) {
    for (long i = 0; i < m_props.cBuffers; ++i) {
      auto sample = std::unique_ptr<CMediaSample>(new (std::nothrow) CMediaSample(this, m_props.cbBuffer, m_props.cbAlign));
      if (!sample || !sample->Valid()) {
        // The pool is all or nothing: one failed sample discards those already built, and the
        // allocator stays uncommitted.
        m_all.clear();
        m_free.clear();
        return E_OUTOFMEMORY;
      }
      m_free.push_back(sample.get());
      m_all.push_back(std::move(sample));
    }
  }
  m_committed = true;
  return S_OK;
}

HRESULT CMemAllocator::Decommit() {
  {
    std::lock_guard lock(m_lock);
    m_committed = false;
    FreeIdle();
  }
  // Every thread blocked in GetBuffer has to wake, since each of them must return
  // VFW_E_NOT_COMMITTED.
  m_freed.notify_all();
  return S_OK;
}

// The caller holds m_lock. m_all owns the samples and m_free only points to them, so both are
// emptied together, and only when no sample is out; otherwise a holder would be left with a
// destroyed one.
void CMemAllocator::FreeIdle() {
  if (m_outstanding == 0) {
    m_free.clear();
    m_all.clear();
  }
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CMediaSample* s = nullptr;
  {
    std::unique_lock lock(m_lock);
    // Blocks without a time limit until a sample comes back or the allocator is decommitted. The
    // times and flags passed in have no influence.
    m_freed.wait(lock, [&] { return !m_committed || !m_free.empty(); });
    // Tested before taking a sample: idle ones can remain in m_free after a Decommit while others
    // are still out, and they must not be handed out then.
    if (!m_committed) return VFW_E_NOT_COMMITTED;
    s = m_free.back();
    m_free.pop_back();
    ++m_outstanding;
  }
  // A sample out keeps its allocator alive.
  NonDelegatingAddRef();
  // This can run outside the lock because the sample has left m_free and no other thread can get
  // at it. A returned sample has a count of zero, so AddRef gives the caller the only reference.
  s->Reset();
  s->AddRef();
  *sample = s;
  return S_OK;
}

// Samples come back through their last Release and SampleFree, so there is nothing to do here
// except refuse null.
HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample) { return sample ? S_OK : E_POINTER; }

// Called by a sample whose count has reached zero. While committed it goes back to the pool; after
// a Decommit the last one to return lets FreeIdle destroy the whole pool, this sample included.
void CMemAllocator::SampleFree(CMediaSample* sample) {
  {
    std::lock_guard lock(m_lock);
    --m_outstanding;
    if (m_committed)
      m_free.push_back(sample);
    else
      FreeIdle();
  }
  m_freed.notify_one();
  // Drops the reference GetBuffer took. It has to come last and outside the lock, because it may
  // destroy this allocator together with its mutex and condition variable.
  NonDelegatingRelease();
}

// ---------------------------------------------------------------------------
// CBaseFilter

CBaseFilter::CBaseFilter(const char16_t*, IUnknown* owner, CCritSec* lock, REFCLSID clsid)
    : zel::CUnknown(owner), m_pLock(lock), m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer answers all
  // three.
  if (object && (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist))
    return zel::GetInterface(static_cast<IBaseFilter*>(this), object);
  return zel::CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

// Every connected pin is stopped even if an earlier one fails, and the first failure is returned.
// The lock is held while a source pin joins its thread, so code on that thread must not wait for
// this lock.
HRESULT CBaseFilter::Stop() {
  CAutoLock lock(*m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        const HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  m_State = State_Stopped;
  return result;
}

HRESULT CBaseFilter::Pause() {
  CAutoLock lock(*m_pLock);
  if (m_State == State_Stopped) {
    // Pins must see the new state when their streaming starts.
    m_State = State_Paused;
    // Only leaving the stopped state activates pins; pausing a running filter just changes the
    // state.
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        const HRESULT hr = pin->Active();
        if (FAILED(hr)) {
          // Undoes a partial start: if pin 2 fails, the connected ones among pins 0 and 1 are made
          // inactive again. The failing pin gets no such call, so its Active must clean up after
          // itself.
          for (int j = 0; j < i; ++j)
            if (CBasePin* p = GetPin(j); p && p->IsConnected()) p->Inactive();
          m_State = State_Stopped;
          return hr;
        }
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(*m_pLock);
  // Pause is virtual, so a derived filter's start work also happens when Run is called on a
  // stopped filter. It takes the same lock again, which therefore has to be re-entrant.
  if (m_State == State_Stopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // Set before the pins run and before the state changes, so StreamTimeNow never computes with an
  // old start once the filter starts running.
  m_tStart = start;
  m_runClockNs = SteadyNs();
  // Run on a filter that is already running only moves the start time; the pins are not told
  // again.
  if (m_State != State_Running) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        const HRESULT hr = pin->Run(start);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

// Takes no lock: a source's thread calls this while Stop may hold the lock and wait for that very
// thread, so locking here would deadlock.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_State;
  return S_OK;
}

// Gives 0 unless the filter is running. With a start of 50,000,000 and a clock of 80,000,000 the
// result is 30,000,000, or three seconds; a start that lies ahead gives a negative time.
REFERENCE_TIME CBaseFilter::StreamTimeNow() const {
  if (m_State != State_Running) return 0;
  return zel::media::GraphClockNow() - m_tStart;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  *pins = nullptr;
  std::vector<zel::ComPtr<IPin>> list;
  for (int i = 0; i < GetPinCount(); ++i)
    if (CBasePin* pin = GetPin(i)) list.emplace_back(static_cast<IPin*>(pin));
  return CEnumPinsImpl::Create(std::move(list), pins);
}

// A pin's id is its name, the same string QueryId returns. The first match wins, so names must be
// unique within a filter.
HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (!id || !pin) return E_POINTER;
  *pin = nullptr;
  for (int i = 0; i < GetPinCount(); ++i) {
    CBasePin* p = GetPin(i);
    if (p && p->Name() == id) {
      *pin = p;
      p->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (!info) return E_POINTER;
  CopyName(info->achName, MAX_FILTER_NAME, m_pName);
  info->pGraph = m_pGraph;
  // The caller owns this reference and must release pGraph when it is not null.
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  CAutoLock lock(*m_pLock);
  // A null graph means the filter is leaving: both pointers become null, and NotifyEvent then
  // returns E_NOTIMPL.
  m_pGraph = graph;
  m_pSink = nullptr;
  if (graph) {
    // Held weakly, like the graph itself: the graph outlives its filters' membership.
    if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))) && m_pSink)
      m_pSink->Release();
  }
  m_pName = name ? name : u"";
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

// Also called from a source's streaming thread, so like GetState it must not take the filter's
// lock.
HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  return sink->Notify(code, param1, param2);
}

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(const char16_t*, CBaseFilter* filter, CCritSec* lock, HRESULT*, const char16_t* name,
                   PIN_DIRECTION direction)
    : zel::CUnknown(nullptr), m_pFilter(filter), m_pLock(lock), m_pName(name ? name : u""), m_dir(direction) {}

// Drops only the peer's reference. A virtual BreakConnect called from here would no longer reach a
// derived pin.
CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object && iid == IID_IPin) return zel::GetInterface(static_cast<IPin*>(this), object);
  return zel::CUnknown::NonDelegatingQueryInterface(iid, object);
}

// A pin has no count of its own: a reference to it keeps the whole filter alive. The filter can
// therefore delete its pins directly in its destructor.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->GetOwner()->AddRef(); }
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->GetOwner()->Release(); }

HRESULT CBasePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (!receiver) return E_POINTER;
  CAutoLock lock(*m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return AgreeMediaType(receiver, type);
}

HRESULT CBasePin::AgreeMediaType(IPin* receiver, const AM_MEDIA_TYPE* partial) {
  // A complete type is the caller's exact demand: it is tried alone, and there is no search if it
  // fails.
  if (partial && IsComplete(*partial)) {
    const CMediaType type(*partial);
    return AttemptConnection(receiver, &type);
  }
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  // The receiver's preferences first, then this pin's own.
  for (int pass = 0; pass < 2; ++pass) {
    zel::ComPtr<IEnumMediaTypes> types;
    const HRESULT hr = pass == 0 ? receiver->EnumMediaTypes(types.GetAddressOf()) : EnumMediaTypes(types.GetAddressOf());
    if (FAILED(hr) || !types) continue;
    const HRESULT tried = TryMediaTypes(receiver, partial, types.Get());
    if (SUCCEEDED(tried)) return S_OK;
    // Keeps the more telling error. If a type was tried and refused, the caller sees that reason
    // rather than the general code for having found no candidate.
    if (tried != VFW_E_NO_ACCEPTABLE_TYPES) last = tried;
  }
  return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  const CMediaType filter = partial ? CMediaType(*partial) : CMediaType();
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &mt, &fetched) != S_OK || fetched != 1) break;
    // The candidate is made first and the fetched struct freed at once, so no path below has
    // anything left to clean up.
    const CMediaType candidate(*mt);
    DeleteMediaType(mt);
    if (partial && !filter.Matches(candidate.Get())) continue;
    const HRESULT hr = AttemptConnection(receiver, &candidate);
    if (SUCCEEDED(hr)) return S_OK;
    last = hr;
  }
  return last;
}

// Tries one type with one peer. Each failing path ends with BreakConnect, so a derived pin can
// undo what it acquired in CheckConnect or later, and the next candidate starts fresh.
HRESULT CBasePin::AttemptConnection(IPin* receiver, const CMediaType* type) {
  HRESULT hr = CheckConnect(receiver);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  // Only S_OK accepts a type; S_FALSE is a refusal although it is a success code.
  if (CheckMediaType(type) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Peer and type are recorded before the receiver is asked, so that it can already query this pin
  // from within ReceiveConnection.
  m_Connected = receiver;
  m_Connected->AddRef();
  hr = SetMediaType(type);
  if (SUCCEEDED(hr)) hr = receiver->ReceiveConnection(this, type->Ptr());
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receiver);
    if (SUCCEEDED(hr)) return S_OK;
    // The receiver has already accepted and considers itself connected; without this it would stay
    // tied to a pin that has given up.
    receiver->Disconnect();
  }
  ClearConnection();
  BreakConnect();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

void CBasePin::ClearConnection() {
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  m_mt.Clear();
}

// The receiving half of AttemptConnection. It does no searching: the offered type is accepted or
// refused, and the connecting pin moves on to its next candidate.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  CAutoLock lock(*m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const CMediaType mt(*type);
  if (CheckMediaType(&mt) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&mt);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (SUCCEEDED(hr)) return S_OK;
  ClearConnection();
  BreakConnect();
  return hr;
}

// Ends this side only; the peer has to be disconnected by its own call. S_FALSE reports that there
// was no connection.
HRESULT CBasePin::Disconnect() {
  CAutoLock lock(*m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!m_Connected) return S_FALSE;
  // Runs before ClearConnection so that an override can still reach the peer and the agreed type.
  const HRESULT hr = BreakConnect();
  ClearConnection();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  CAutoLock lock(*m_pLock);
  *pin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CAutoLock lock(*m_pLock);
  // The struct is zeroed on this path, so the caller does not read leftover values from it.
  if (!m_Connected) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, m_mt.Ptr());
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = static_cast<IBaseFilter*>(m_pFilter);
  // The caller receives this reference and must release pFilter.
  info->pFilter->AddRef();
  info->dir = m_dir;
  CopyName(info->achName, MAX_PIN_NAME, m_pName);
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = m_dir;
  return S_OK;
}

// The string comes from CoTaskMemAlloc, so the caller frees it with CoTaskMemFree. "Input" needs
// (5 + 1) * 2 = 12 bytes, terminator included.
HRESULT CBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc((m_pName.size() + 1) * sizeof(char16_t)));
  if (!*id) return E_OUTOFMEMORY;
  std::copy(m_pName.begin(), m_pName.end(), *id);
  (*id)[m_pName.size()] = 0;
  return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  const CMediaType mt(*type);
  // Failures are turned into S_FALSE as well, so the asking side gets a plain yes or no.
  return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  std::vector<CMediaType> list;
  for (int i = 0;; ++i) {
    CMediaType mt;
    // The end of the list, VFW_S_NO_MORE_ITEMS, is itself a success code, so the test must be
    // against S_OK. An override of GetMediaType has to stop returning S_OK at some position, or
    // this loop would not end.
    if (GetMediaType(i, &mt) != S_OK) break;
    list.push_back(std::move(mt));
  }
  return MakeTypeEnum(std::move(list), types);
}

HRESULT CBasePin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
  m_mt = *type;
  return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* peer) {
  PIN_DIRECTION direction;
  const HRESULT hr = peer->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
// Overrides must cope with a missing peer: Disconnect calls this while the peer is still recorded,
// but a failed attempt calls it after ClearConnection or before a peer was set.
HRESULT CBasePin::BreakConnect() { return S_OK; }

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                             const char16_t* name)
    : CBasePin(objectName, filter, lock, result, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() = default;

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object && iid == IID_IMemInputPin) return zel::GetInterface(static_cast<IMemInputPin*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(*m_pLock);
  // Created on the first request and then kept, until NotifyAllocator replaces it or BreakConnect
  // releases it.
  if (!m_pAllocator) {
    const HRESULT hr = CMemAllocator::Create(m_pAllocator.GetAddressOf());
    if (FAILED(hr)) return hr;
  }
  *allocator = m_pAllocator.Get();
  (*allocator)->AddRef();
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(*m_pLock);
  // The connecting pin has the final say, so this may be a different allocator from the one
  // GetAllocator offered.
  m_pAllocator = zel::ComPtr<IMemAllocator>(allocator);
  m_bReadOnly = readOnly != FALSE;
  return S_OK;
}

// States no demands. DecideAllocator ignores this code and carries on with its zeroed request.
HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  return S_OK;
}

// Only checks that samples may arrive now. A derived pin calls it first and goes on when the
// result is S_OK.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return CheckStreaming();
}

HRESULT CBaseInputPin::BreakConnect() {
  m_pAllocator.Reset();
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() { return S_OK; }

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                               const char16_t* name)
    : CBasePin(objectName, filter, lock, result, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() = default;

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator) {
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES request{};
  peer->GetAllocatorRequirements(&request);
  if (request.cbAlign == 0) request.cbAlign = 1;
  HRESULT hr = peer->GetAllocator(allocator);
  // The peer's own allocator is preferred. If sizing it or announcing it fails, the code below
  // falls back to a new one made here.
  if (SUCCEEDED(hr) && *allocator) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) hr = peer->NotifyAllocator(*allocator, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
    (*allocator)->Release();
    *allocator = nullptr;
  }
  hr = CMemAllocator::Create(allocator);
  if (FAILED(hr)) return hr;
  hr = DecideBufferSize(*allocator, &request);
  if (SUCCEEDED(hr)) hr = peer->NotifyAllocator(*allocator, FALSE);
  if (FAILED(hr)) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  return hr;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* receiver) {
  zel::ComPtr<IMemInputPin> input;
  HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, input.GetVoidAddressOf());
  // Samples travel through IMemInputPin, so a peer without it cannot be connected.
  if (FAILED(hr)) return VFW_E_NO_ALLOCATOR;
  zel::ComPtr<IMemAllocator> allocator;
  hr = DecideAllocator(input.Get(), allocator.GetAddressOf());
  if (FAILED(hr)) return hr;
  // The members are set only once both steps have succeeded, so a failed attempt leaves no
  // half-made transport behind.
  m_pInputPin = std::move(input);
  m_pAllocator = std::move(allocator);
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  // Decommitting first wakes a thread still blocked in GetBuffer before the pin lets go of the
  // allocator.
  if (m_pAllocator) m_pAllocator->Decommit();
  m_pAllocator.Reset();
  m_pInputPin.Reset();
  return S_OK;
}

// Starting without an allocator is an error, while stopping without one is harmless and succeeds.
HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT CBaseOutputPin::Inactive() { return m_pAllocator ? m_pAllocator->Decommit() : S_OK; }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(sample, start, end, flags);
}

// The peer does its work inside this call, on the caller's thread, and its result comes back
// unchanged.
HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  IMemInputPin* peer = m_pInputPin.Get();
  if (!peer) return VFW_E_NOT_CONNECTED;
  return peer->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

// ---------------------------------------------------------------------------
// CSourceStream

CSourceStream::CSourceStream(const char16_t* objectName, HRESULT* result, CBaseFilter* filter, const char16_t* name)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), result, name) {}

CSourceStream::~CSourceStream() {
  // A filter destroyed while streaming (its graph released without a stop) still ends its thread.
  m_stop = true;
  WakeWaiters();
  if (m_pAllocator) m_pAllocator->Decommit();
  // Destroying a std::thread that is still joinable terminates the program. The stop flag, the
  // wake-up and the Decommit come first so that the thread can leave its waits.
  if (m_thread.joinable()) m_thread.join();
}

HRESULT CSourceStream::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  // A thread that ended by itself still counts as joinable until Inactive joins it, so no second
  // one is started before then.
  if (m_thread.joinable()) return S_OK;
  // Cleared before the thread exists; a value left from the last stop would end its loop at once.
  m_stop = false;
  try {
    m_thread = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error&) {
    // The base class has already committed the allocator, and the caller does not make a failing
    // pin inactive, so that is undone here.
    CBaseOutputPin::Inactive();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSourceStream::Inactive() {
  // Set before the Decommit, so that when GetDeliveryBuffer fails the thread knows it is a stop
  // and does not report an error.
  m_stop = true;
  WakeWaiters();
  // Wakes a thread blocked for a buffer; it sees the stop and ends.
  const HRESULT hr = CBaseOutputPin::Inactive();
  // A stop that arrives on the streaming thread itself must not join, because the thread would
  // wait for its own end.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  return hr;
}

// Taking the lock and letting it go closes the gap between a waiter's test of m_stop and its going
// to sleep. Without it the notification could fall into that gap, and WaitUntil would sleep on
// until its deadline.
void CSourceStream::WakeWaiters() {
  { std::lock_guard lock(m_waitLock); }
  m_wake.notify_all();
}

// True means the deadline passed with no stop; false means the stream is stopping and the caller
// should leave. A deadline already past returns at once.
bool CSourceStream::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_waitLock);
  m_wake.wait_until(lock, deadline, [&] { return m_stop.load(); });
  return !m_stop.load();
}

void CSourceStream::ThreadProc() {
  // If the start hook fails, OnThreadDestroy is not called, so the hook has to undo its own
  // partial work.
  if (FAILED(OnThreadStartPlay())) {
    m_pFilter->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    return;
  }
  while (!m_stop) {
    zel::ComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) {
      // During a stop the decommitted allocator makes this call fail as intended, so only other
      // failures are reported.
      if (!m_stop) m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
      break;
    }
    // An exception that leaves a thread's function terminates the program, so it is turned into an
    // ordinary failure.
    try {
      hr = FillBuffer(sample.Get());
    } catch (...) {
      hr = E_FAIL;
    }
    // E_ABORT lets FillBuffer end the stream quietly, without an error event.
    if (m_stop || hr == E_ABORT) break;
    if (FAILED(hr)) {
      m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
      break;
    }
    // S_FALSE skips this sample; it returns to the pool as the pointer goes out of scope.
    if (hr == S_FALSE) continue;
    // A paused live source fills but shows nothing.
    if (!m_pFilter->IsActive()) break;
    FILTER_STATE state = State_Stopped;
    m_pFilter->GetState(0, &state);
    if (state != State_Running) continue;
    try {
      hr = Deliver(sample.Get());
    } catch (...) {
      hr = E_FAIL;
    }
    // The filter that failed has reported it; a stopped peer only means the
    // graph is stopping. Either way this stream delivers no more.
    if (FAILED(hr)) break;
  }
  OnThreadDestroy();
}

// ---------------------------------------------------------------------------
// CTransInPlaceFilter

CTransInPlaceFilter::CTransInPlaceFilter(const char16_t* name, IUnknown* owner, REFCLSID clsid, HRESULT* result,
                                         bool modifiesData)
    : CBaseFilter(name, owner, &m_csFilter, clsid), m_bModifiesData(modifiesData) {
  m_pInput = new (std::nothrow) InputPin(this, result);
  m_pOutput = new (std::nothrow) OutputPin(this, result);
  if (result && (!m_pInput || !m_pOutput)) *result = E_OUTOFMEMORY;
}

CTransInPlaceFilter::~CTransInPlaceFilter() {
  delete m_pInput;
  delete m_pOutput;
}

CBasePin* CTransInPlaceFilter::GetPin(int n) {
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT CTransInPlaceFilter::Pause() {
  CAutoLock lock(m_csFilter);
  // The start hook runs before any pin is active. m_bStreaming pairs it with StopStreaming: if the
  // base Pause fails afterwards, the flag stays set, a second Pause does not start again, and Stop
  // still calls the stop hook.
  if (m_State == State_Stopped && !m_bStreaming) {
    const HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
    m_bStreaming = true;
  }
  return CBaseFilter::Pause();
}

HRESULT CTransInPlaceFilter::Stop() {
  CAutoLock lock(m_csFilter);
  {
    // Waits for a sample on its way through.
    CAutoLock receiving(m_csReceive);
    // Once this is set under m_csReceive, no sample is inside Transform, and later ones are turned
    // away by CheckStreaming.
    m_State = State_Stopped;
  }
  HRESULT hr = S_OK;
  // The pins are stopped here because CBaseFilter::Stop skips them when the state is already
  // stopped.
  for (int i = 0; i < 2; ++i)
    if (CBasePin* pin = GetPin(i); pin && pin->IsConnected()) pin->Inactive();
  // The stop hook comes after the pins, so it may release what Transform uses.
  if (m_bStreaming) {
    hr = StopStreaming();
    m_bStreaming = false;
  }
  return hr;
}

HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransInPlaceFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransInPlaceFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
  CAutoLock receiving(m_csReceive);
  // The qualified call is essential: the pin's own Receive leads back to this method and would
  // recurse without end.
  HRESULT hr = m_pInput->CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  zel::ComPtr<IMediaSample> work(sample);
  // A copy is made only if the transform writes, the buffer is read-only and there is an output
  // pin whose allocator can supply one.
  if (m_bModifiesData && m_pInput->IsReadOnly() && m_pOutput->IsConnected()) {
    // Someone else still reads this buffer: change a copy.
    zel::ComPtr<IMediaSample> copy;
    hr = m_pOutput->GetDeliveryBuffer(copy.GetAddressOf(), nullptr, nullptr, 0);
    // A stop decommits the allocator and makes this fail, which is then reported as a wrong state
    // and not as a buffer error.
    if (FAILED(hr)) return IsStopped() ? VFW_E_WRONG_STATE : hr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    sample->GetPointer(&from);
    copy->GetPointer(&to);
    // Limited by the room in the copy: 1000 valid bytes going into an 800-byte buffer copy 800,
    // and the copy's length is set to match.
    const long bytes = std::min(sample->GetActualDataLength(), copy->GetSize());
    std::memcpy(to, from, static_cast<std::size_t>(bytes));
    copy->SetActualDataLength(bytes);
    REFERENCE_TIME start = 0, end = 0;
    if (SUCCEEDED(sample->GetTime(&start, &end))) copy->SetTime(&start, &end);
    work = std::move(copy);
  }
  try {
    hr = Transform(work.Get());
  } catch (...) {
    hr = E_FAIL;
  }
  if (hr == S_FALSE) return S_OK;  // frame dropped, streaming goes on
  if (FAILED(hr)) {
    // Only a failing Transform raises the event. A failure from Deliver is simply returned
    // upstream, since the filter that caused it does its own reporting.
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
  // The transform has run by now, so the filter also works as the end of a chain, with its output
  // left open.
  if (!m_pOutput->IsConnected()) return S_OK;
  return m_pOutput->Deliver(work.Get());
}

CTransInPlaceFilter::InputPin::InputPin(CTransInPlaceFilter* filter, HRESULT* result)
    : CBaseInputPin(u"Input", filter, &filter->m_csFilter, result, u"Input"), m_pTIPFilter(filter) {}

HRESULT CTransInPlaceFilter::InputPin::CheckMediaType(const CMediaType* type) {
  HRESULT hr = m_pTIPFilter->CheckInputType(type);
  // An S_FALSE from the hook becomes a real failure code, so callers that test with FAILED also
  // see the refusal.
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  // The same type goes out: the downstream pin must take it too.
  if (m_pTIPFilter->m_pOutput->IsConnected()) {
    hr = m_pTIPFilter->m_pOutput->GetConnected()->QueryAccept(type->Ptr());
    if (hr != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CTransInPlaceFilter::InputPin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT CTransInPlaceFilter::InputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  // What the downstream pin prefers, when there is one.
  if (IPin* downstream = m_pTIPFilter->m_pOutput->GetConnected()) return downstream->EnumMediaTypes(types);
  return MakeTypeEnum({}, types);
}

HRESULT CTransInPlaceFilter::InputPin::CheckConnect(IPin* peer) {
  // The general direction check comes first; the filter's hook is asked only about a peer that
  // passed it.
  const HRESULT hr = CBaseInputPin::CheckConnect(peer);
  return FAILED(hr) ? hr : m_pTIPFilter->CheckConnect(PINDIR_INPUT, peer);
}

HRESULT CTransInPlaceFilter::InputPin::CompleteConnect(IPin* receiver) {
  const HRESULT hr = CBaseInputPin::CompleteConnect(receiver);
  return FAILED(hr) ? hr : m_pTIPFilter->CompleteConnect(PINDIR_INPUT, receiver);
}

HRESULT CTransInPlaceFilter::InputPin::BreakConnect() {
  // The filter's hook runs while the pin still holds its allocator, in the reverse order of
  // connecting.
  m_pTIPFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransInPlaceFilter::InputPin::Receive(IMediaSample* sample) { return m_pTIPFilter->Receive(sample); }

CTransInPlaceFilter::OutputPin::OutputPin(CTransInPlaceFilter* filter, HRESULT* result)
    : CBaseOutputPin(u"Output", filter, &filter->m_csFilter, result, u"Output"), m_pTIPFilter(filter) {}

HRESULT CTransInPlaceFilter::OutputPin::CheckMediaType(const CMediaType* type) {
  InputPin* input = m_pTIPFilter->m_pInput;
  // The input has to be connected first, because its type decides what the output can offer.
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  // In place: the output carries exactly what came in.
  const CMediaType& in = input->CurrentMediaType();
  // Only the major type and subtype must be equal. The format details may differ, and
  // CheckInputType judges those.
  if (type->Major() != in.Major() || type->Sub() != in.Sub()) return VFW_E_TYPE_NOT_ACCEPTED;
  return m_pTIPFilter->CheckInputType(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceFilter::OutputPin::GetMediaType(int position, CMediaType* type) {
  InputPin* input = m_pTIPFilter->m_pInput;
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  // There is a single type to offer, at position 0, so the enumeration ends at position 1.
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  *type = input->CurrentMediaType();
  return S_OK;
}

HRESULT CTransInPlaceFilter::OutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  // Upstream's preferences stand for this pin's own.
  if (!m_pTIPFilter->m_pInput->IsConnected()) return MakeTypeEnum({}, types);
  return CBaseOutputPin::EnumMediaTypes(types);
}

HRESULT CTransInPlaceFilter::OutputPin::CheckConnect(IPin* peer) {
  const HRESULT hr = CBaseOutputPin::CheckConnect(peer);
  return FAILED(hr) ? hr : m_pTIPFilter->CheckConnect(PINDIR_OUTPUT, peer);
}

HRESULT CTransInPlaceFilter::OutputPin::CompleteConnect(IPin* receiver) {
  // The allocator is settled before the filter's hook runs, so the hook may rely on it.
  const HRESULT hr = CBaseOutputPin::CompleteConnect(receiver);
  return FAILED(hr) ? hr : m_pTIPFilter->CompleteConnect(PINDIR_OUTPUT, receiver);
}

HRESULT CTransInPlaceFilter::OutputPin::BreakConnect() {
  m_pTIPFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransInPlaceFilter::OutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Only for copies of read-only samples: frames of the connected type.
  const CMediaType& mt = m_pTIPFilter->m_pInput->CurrentMediaType();
  // Takes the larger of the two sizes the type states, since either may be unset. With a zeroed
  // request, lSampleSize 0 and biSizeImage 921600, the result is one buffer of 921600 bytes with
  // alignment 1.
  long bytes = static_cast<long>(mt.Get().lSampleSize);
  if (const VIDEOINFOHEADER* vih = mt.VideoInfo()) bytes = std::max(bytes, static_cast<long>(vih->bmiHeader.biSizeImage));
  ALLOCATOR_PROPERTIES want{};
  want.cBuffers = std::max(request->cBuffers, 1L);
  want.cbBuffer = std::max({request->cbBuffer, bytes, 1L});
  want.cbAlign = std::max(request->cbAlign, 1L);
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&want, &actual);
}

// ---------------------------------------------------------------------------
// CBasePropertyPage

namespace {
// The page's dialog window as a message target; messages sent to it reach the page.
class PageWindow final : public zel::MessageTarget {
 public:
  explicit PageWindow(CBasePropertyPage* page) : m_page(page) {}
  ~PageWindow() override { Unregister(); }
  // Queued messages are discarded; the page gets its messages through direct calls in
  // SendPageMessage.
  void Enqueue(const zel::WindowMessage&) override {}
  CBasePropertyPage* m_page;
};
}  // namespace

CBasePropertyPage::CBasePropertyPage(const char16_t*, IUnknown* owner, int dialogId, int titleId)
    : zel::CUnknown(owner), m_DialogId(dialogId), m_TitleId(titleId) {}

CBasePropertyPage::~CBasePropertyPage() {
  if (m_hwnd) Deactivate();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object && iid == IID_IPropertyPage) return zel::GetInterface(static_cast<IPropertyPage*>(this), object);
  return zel::CUnknown::NonDelegatingQueryInterface(iid, object);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  // A site must be cleared with null before another one can be set.
  if (site && m_pPageSite) return E_UNEXPECTED;
  m_pPageSite = zel::ComPtr<IPropertyPageSite>(site);
  return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  // A count of zero takes the object away, and OnDisconnect runs only if one was connected.
  if (count == 0) {
    if (!m_bObjectSet) return S_OK;
    m_bObjectSet = false;
    return OnDisconnect();
  }
  if (!objects || !objects[0]) return E_POINTER;
  if (m_bObjectSet) {
    // The old object is let go before the new one is connected. If OnConnect then fails, the page
    // has no object and Apply returns E_UNEXPECTED.
    OnDisconnect();
    m_bObjectSet = false;
  }
  const HRESULT hr = OnConnect(objects[0]);
  if (SUCCEEDED(hr)) m_bObjectSet = true;
  return hr;
}

HRESULT CBasePropertyPage::Activate(HWND, const RECT*, BOOL) {
  if (m_hwnd) return E_UNEXPECTED;
  auto* window = new (std::nothrow) PageWindow(this);
  if (!window) return E_OUTOFMEMORY;
  // The handle is stored before WM_INITDIALOG is sent, because SendPageMessage passes it on.
  // OnActivate follows, so it can count on an initialised dialog.
  m_hwnd = window->Handle();
  m_window.reset(window);
  SendPageMessage(WM_INITDIALOG, 0, 0);
  return OnActivate();
}

HRESULT CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  // Runs while the window still exists, so the page can read its state one last time.
  const HRESULT hr = OnDeactivate();
  m_window.reset();
  m_hwnd = nullptr;
  return hr;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  info->title = m_title;
  info->size = {0, 0};
  return S_OK;
}

HRESULT CBasePropertyPage::Show(UINT) { return m_hwnd ? S_OK : E_UNEXPECTED; }
HRESULT CBasePropertyPage::Move(const RECT*) { return m_hwnd ? S_OK : E_UNEXPECTED; }

HRESULT CBasePropertyPage::Apply() {
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  const HRESULT hr = OnApplyChanges();
  // After a failure the page stays dirty, so a later Apply tries again.
  if (SUCCEEDED(hr)) m_bDirty = false;
  return hr;
}

void* CBasePropertyPage::CreateDialogView(const zel::DialogTemplate& dialog, void* parent) {
  if (m_hwnd) return nullptr;
  // The view may outlive the page. Its callbacks test this token and do nothing once m_alive is
  // gone, so they do not use a destroyed page.
  const std::weak_ptr<char> alive = m_alive;
  zel::DialogView* view = zel::DialogView::Create(dialog, parent, [this, alive](int id, WORD code, HWND control) {
    if (!alive.expired())
      SendPageMessage(WM_COMMAND, zel::MAKEWPARAM(static_cast<WORD>(id), code), reinterpret_cast<LPARAM>(control));
  });
  m_hwnd = view->Handle();
  // Does the work of Deactivate when the view goes away. There is no m_window to reset, since this
  // path never creates one.
  view->OnDestroyed([this, alive] {
    if (alive.expired()) return;
    OnDeactivate();
    m_hwnd = nullptr;
  });
  SendPageMessage(WM_INITDIALOG, 0, 0);
  OnActivate();
  return view->Widget();
}

// A direct call on the caller's thread: the page has handled the message by the time this returns.
INT_PTR CBasePropertyPage::SendPageMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return OnReceiveMessage(m_hwnd, message, wParam, lParam);
}
