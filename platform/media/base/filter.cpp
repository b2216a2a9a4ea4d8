/*
 * Implements the filter's side of a media graph: it moves the connected pins between stopped,
 * paused and running, and answers the graph's questions about pins, names and membership. The pins
 * come from the derived class through GetPinCount and GetPin. State changes run under the lock
 * shared with the pins, and a Run from Stopped goes through Pause first, so pins are activated
 * before they are run. The graph and its event sink are kept without a reference.
 */
#include "platform/media/base/filter.h"

#include <chrono>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/media/base/helpers.h"
#include "platform/media/base/pins.h"

using zel::media::base::CopyName;

namespace {

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Reference time counts units of 100 ns, so one second, 1,000,000,000 ns, becomes 10,000,000. The
// steady clock does not jump when the wall clock is set.
REFERENCE_TIME zel::media::GraphClockNow() { return SteadyNs() / 100; }

namespace {

using CEnumPinsImpl = zel::media::SnapshotEnum<IEnumPins, IPin*, zel::ComPtr<IPin>, zel::media::HandOutReference<IPin>>;

}  // namespace

// ---------------------------------------------------------------------------
// CBaseFilter

CBaseFilter::CBaseFilter(const char16_t*, IUnknown* owner, CCritSec* lock, REFCLSID clsid)
    : zel::CUnknown(owner), m_pLock(lock), m_clsid(clsid) {}

CBaseFilter::~CBaseFilter() = default;

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  // One pointer serves all three, because IBaseFilter derives from IMediaFilter, which derives
  // from IPersist.
  if (object && (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist))
    return zel::GetInterface(static_cast<IBaseFilter*>(this), object);
  return zel::CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = m_clsid;
  return S_OK;
}

HRESULT CBaseFilter::Stop() {
  CAutoLock lock(*m_pLock);
  HRESULT result = S_OK;
  if (m_State != State_Stopped) {
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        const HRESULT hr = pin->Inactive();
        // Keeps the first failure but goes on, so one failing pin does not leave the others
        // active. The filter ends up Stopped either way.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
      }
    }
  }
  m_State = State_Stopped;
  return result;
}

// Pins are activated only when leaving Stopped. Coming from Running, just the state changes and no
// pin is called.
HRESULT CBaseFilter::Pause() {
  CAutoLock lock(*m_pLock);
  if (m_State == State_Stopped) {
    // Pins must see the new state when their streaming starts.
    m_State = State_Paused;
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        const HRESULT hr = pin->Active();
        if (FAILED(hr)) {
          // Undoes the pins activated so far: if pin 2 fails, pins 0 and 1 are made inactive
          // before the state returns to Stopped.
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
  if (m_State == State_Stopped) {
    // Pause takes the same lock again on this thread, so the lock has to be recursive.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // Set before the pins run, so a pin can already read StartTime from its own Run. A repeated Run
  // while running updates these values without calling the pins.
  m_tStart = start;
  m_runClockNs = SteadyNs();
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

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (!state) return E_POINTER;
  *state = m_State;
  return S_OK;
}

// With a start of 50,000,000 and a clock of 80,000,000 the result is 30,000,000, or 3 seconds. It
// is negative while the start still lies ahead.
REFERENCE_TIME CBaseFilter::StreamTimeNow() const {
  if (m_State != State_Running) return 0;
  return zel::media::GraphClockNow() - m_tStart;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins) {
  if (!pins) return E_POINTER;
  *pins = nullptr;
  // The list is fixed at this call; pins the filter gains or loses later do not appear in the
  // enumerator.
  std::vector<zel::ComPtr<IPin>> list;
  for (int i = 0; i < GetPinCount(); ++i)
    if (CBasePin* pin = GetPin(i)) list.emplace_back(static_cast<IPin*>(pin));
  return CEnumPinsImpl::Create(std::move(list), pins);
}

// Matches the pin's name, the same string QueryId gives out. The pin found carries a reference the
// caller must release.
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
  m_pGraph = graph;
  // Cleared first, so leaving the graph, or joining one without an event sink, makes NotifyEvent
  // return E_NOTIMPL.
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

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  return sink->Notify(code, param1, param2);
}
