/*
 * Builds filter graphs: it adds and removes filters, connects their pins and puts converters
 * between pins that refuse each other. A connection is first tried directly; when that fails,
 * ConnectLocked takes the candidates in order, and ConnectThrough adds one to the graph, joins the
 * output to it and calls ConnectLocked again for the rest of the way. The two recurse until the
 * chain reaches the input pin or the depth limit, and an attempt that fails takes its converter
 * out again. The public methods take m_lock and the Locked helpers expect it held; it is
 * recursive, so a helper may call a public method such as AddFilter.
 */
#include "platform/media/graph/filtergraph.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/com/filtermapper.h"
#include "platform/media/capture.h"
#include "platform/media/graph/converters.h"
#include "platform/media/graph/pinwalk.h"
#include "platform/media/internal/snapshotenum.h"

namespace zel::media::graph {
namespace {

// Chains longer than this are not searched: each level tries every candidate.
constexpr int kMaxConverters = 2;

// A snapshot of the graph's filters when the enumerator was made.
using CEnumFilters = SnapshotEnum<IEnumFilters, IBaseFilter*, ComPtr<IBaseFilter>, HandOutReference<IBaseFilter>>;

// The (major, subtype) pairs an output pin offers; empty when it lists none.
std::vector<std::pair<GUID, GUID>> OfferedTypes(IPin* pin) {
  std::vector<std::pair<GUID, GUID>> offered;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.GetAddressOf())) || !types) return offered;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  // Each fetched media type belongs to the caller, so it is freed as soon as its two GUIDs are
  // copied.
  while (types->Next(1, &type, &fetched) == S_OK && fetched == 1) {
    offered.emplace_back(type->majortype, type->subtype);
    DeleteMediaType(type);
  }
  return offered;
}

// GUID_NULL is a wildcard on either side: a wanted GUID_NULL takes every offer, and an offered
// GUID_NULL suits every wish.
bool Fits(const GUID& wanted, const GUID& offered) { return wanted == GUID_NULL || offered == GUID_NULL || wanted == offered; }

// Whether a mapper filter's registered input pins could take one of the offered types.
bool TakesAny(const RegisteredFilter& f, const std::vector<std::pair<GUID, GUID>>& offered) {
  // With no offered types there is nothing to rule a filter out by, so it stays a candidate and
  // the connection attempt decides.
  if (offered.empty()) return true;
  // Tells a filter that registered no input types, which is still worth trying, from one whose
  // types all failed to match. A pin registered for (video, YUY2) against an offer of (video,
  // RGB24) fits on the major type but not on the subtype, so that filter is dropped.
  bool anyTypes = false;
  for (const RegisteredPin& pin : f.pins) {
    if (pin.output) continue;
    for (const auto& [major, minor] : pin.mediaTypes) {
      anyTypes = true;
      for (const auto& [om, os] : offered)
        if (Fits(major, om) && Fits(minor, os)) return true;
    }
  }
  return !anyTypes;
}

// One filter class to try and the name AddFilter is given for it, the same shape for both sources.
struct Candidate {
  CLSID clsid;
  std::u16string name;
};

// The platform's converters first, then the mapper's filters by merit.
std::vector<Candidate> Candidates(IPin* out, IPin* in) {
  std::vector<Candidate> list;
  // A class found both among the converters and in the mapper is listed once, at its earlier place
  // as a converter.
  auto known = [&list](REFCLSID clsid) {
    return std::any_of(list.begin(), list.end(), [&](const Candidate& c) { return c.clsid == clsid; });
  };
  // A filter is never put between its own pins.
  const CLSID from = FilterClass(PinFilter(out).Get()), to = FilterClass(PinFilter(in).Get());
  for (const Converter& c : RegisteredConverters())
    if (!known(c.clsid) && c.clsid != from && c.clsid != to) list.push_back({c.clsid, c.name});

  std::vector<RegisteredFilter> mapped = RegisteredFilters(CLSID_LegacyAmFilterCategory);
  // Highest merit first; the stable sort keeps the mapper's own order between filters of equal
  // merit.
  std::stable_sort(mapped.begin(), mapped.end(),
                   [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
  const auto offered = OfferedTypes(out);
  // The merit must be strictly above MERIT_DO_NOT_USE. The type check spares creating filters that
  // could not take the output; the converters above skip it and are simply tried.
  for (const RegisteredFilter& f : mapped)
    if (f.merit > MERIT_DO_NOT_USE && !known(f.clsid) && f.clsid != from && f.clsid != to && TakesAny(f, offered))
      list.push_back({f.clsid, f.name});
  return list;
}

}  // namespace

// The temporary reference keeps the graph alive across the query; releasing it afterwards leaves
// only the reference the query handed out, and if the query failed the graph goes away here.
HRESULT CFilterGraph::Create(IUnknown* outer, REFIID iid, void** object) {
  auto* graph = new (std::nothrow) CFilterGraph(outer);
  if (!graph) return E_OUTOFMEMORY;
  graph->NonDelegatingAddRef();
  const HRESULT hr = graph->NonDelegatingQueryInterface(iid, object);
  graph->NonDelegatingRelease();
  return hr;
}

CFilterGraph::CFilterGraph(IUnknown* outer) : CUnknown(outer) {}

CFilterGraph::~CFilterGraph() {
  // Connected pins hold their peers, so filters would keep each other alive.
  StopLocked();
  // Pins are parted across the whole graph before the first filter is told to leave it, so no
  // filter leaves while still joined to a neighbour.
  for (Entry& e : m_filters) DisconnectPins(e.filter.Get());
  for (Entry& e : m_filters) e.filter->JoinFilterGraph(nullptr, nullptr);
  m_filters.clear();
  // Events that were not fetched may still own a reference, which nobody else would release.
  for (const Event& event : m_events) ReleaseEvent(event);
}

// Each cast picks the base whose vtable matches the interface asked for. IMediaEventEx extends
// IMediaEvent, so one pointer answers both, as IGraphBuilder does for IFilterGraph.
HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
    return GetInterface(static_cast<IGraphBuilder*>(this), object);
  if (iid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), object);
  if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx)
    return GetInterface(static_cast<IMediaEventEx*>(this), object);
  if (iid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), object);
  if (iid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), object);
  if (iid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Compares COM identities, because one filter can be reached through different interface pointers.
// The returned pointer leads into m_filters and is good only until an entry is added or removed.
CFilterGraph::Entry* CFilterGraph::Find(IUnknown* filter) {
  IUnknown* identity = Identity(filter);
  for (Entry& e : m_filters)
    if (e.identity == identity) return &e;
  return nullptr;
}

bool CFilterGraph::InGraph(IPin* pin) {
  ComPtr<IBaseFilter> owner = PinFilter(pin);
  return owner && Find(owner.Get());
}

// A free name is kept; a taken one gets the first free number. If "Decoder" is in use the result
// is "Decoder 0001", then "Decoder 0002"; a null or empty name becomes just "0001".
std::u16string CFilterGraph::UniqueName(const char16_t* wanted) const {
  const std::u16string base = wanted ? wanted : u"";
  auto taken = [this](const std::u16string& name) {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
  };
  if (!base.empty() && !taken(base)) return base.substr(0, MAX_FILTER_NAME - 1);
  for (int n = 1;; ++n) {
    // Room for the number, so a long name still ends unique.
    const std::u16string number = Format(u"%04d", n);
    std::u16string name = base.substr(0, MAX_FILTER_NAME - 7);
    name += base.empty() ? number : u" " + number;
    if (!taken(name)) return name;
  }
}

HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (!filter) return E_POINTER;
  std::lock_guard guard(m_lock);
  // A filter can be in the graph once; adding it again is an error and not a second entry.
  if (Find(filter)) return E_INVALIDARG;
  IUnknown* identity = Identity(filter);
  if (!identity) return E_NOINTERFACE;
  std::u16string unique = UniqueName(name);
  // The filter must accept the graph before it is listed, so a refusal leaves the graph as it was.
  const HRESULT hr = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
  if (FAILED(hr)) return hr;
  // Worked out before `unique` is moved from below. A null name was no request, so its generated
  // number gives plain S_OK; VFW_S_DUPLICATE_NAME is a success code too, and callers should test
  // with SUCCEEDED.
  const bool renamed = name && unique != name;
  m_filters.insert(m_filters.begin(), Entry{ComPtr<IBaseFilter>(filter), identity, std::move(unique)});
  m_dirty = true;
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

// Disconnect acts on one pin only, so both ends have to be told.
void CFilterGraph::DisconnectPins(IBaseFilter* filter) {
  for (auto& pin : Pins(filter)) {
    if (ComPtr<IPin> peer = ConnectedPeer(pin.Get())) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
}

HRESULT CFilterGraph::RemoveLocked(IBaseFilter* filter) {
  auto it = std::find_if(m_filters.begin(), m_filters.end(),
                         [id = Identity(filter)](const Entry& e) { return e.identity == id; });
  if (it == m_filters.end()) return VFW_E_NOT_FOUND;
  // Held until the graph has let go of it entirely.
  ComPtr<IBaseFilter> held = it->filter;
  // Stopped first, since pins may refuse to disconnect while their filter is active. Only this
  // filter is stopped; the graph's own state stays as it is.
  if (m_state != State_Stopped) held->Stop();
  DisconnectPins(held.Get());
  held->JoinFilterGraph(nullptr, nullptr);
  m_filters.erase(it);
  m_dirty = true;
  return S_OK;
}

HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (!filter) return E_POINTER;
  std::lock_guard guard(m_lock);
  return RemoveLocked(filter);
}

HRESULT CFilterGraph::EnumFilters(IEnumFilters** filters) {
  if (!filters) return E_POINTER;
  *filters = nullptr;
  // The copies hold references, so the enumerator can be built and used after the lock is gone,
  // even if a filter is removed meanwhile.
  std::vector<ComPtr<IBaseFilter>> snapshot;
  {
    std::lock_guard guard(m_lock);
    for (const Entry& e : m_filters) snapshot.push_back(e.filter);
  }
  return CEnumFilters::Create(std::move(snapshot), filters);
}

// The match is exact, case included, and against the name the graph stored, which AddFilter may
// have changed from the one it was given. The caller owns the returned reference.
HRESULT CFilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter) {
  if (!name || !filter) return E_POINTER;
  *filter = nullptr;
  std::lock_guard guard(m_lock);
  for (const Entry& e : m_filters) {
    if (e.name == name) {
      *filter = e.filter.Get();
      (*filter)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// The checks before Connect give distinct codes that ConnectLocked relies on: they mark failures
// no converter could cure, so it returns them without searching.
HRESULT CFilterGraph::ConnectDirectLocked(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) {
  if (!out || !in) return E_POINTER;
  if (!InGraph(out) || !InGraph(in)) return VFW_E_NOT_IN_GRAPH;
  if (!PinDirectionIs(out, PINDIR_OUTPUT) || !PinDirectionIs(in, PINDIR_INPUT)) return VFW_E_INVALID_DIRECTION;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  const HRESULT hr = out->Connect(in, type);
  if (SUCCEEDED(hr)) m_dirty = true;
  return hr;
}

HRESULT CFilterGraph::ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) {
  std::lock_guard guard(m_lock);
  return ConnectDirectLocked(out, in, type);
}

// Breaks only this pin's side; the caller disconnects the peer with a second call. A pin that was
// not connected answers S_FALSE, which does not mark the graph changed.
HRESULT CFilterGraph::Disconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard guard(m_lock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  const HRESULT hr = pin->Disconnect();
  if (hr == S_OK) m_dirty = true;
  return hr;
}

// Takes either end of the connection: the peer is looked up and the two are swapped if needed so
// that `out` is the output pin.
HRESULT CFilterGraph::Reconnect(IPin* pin) {
  if (!pin) return E_POINTER;
  std::lock_guard guard(m_lock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  ComPtr<IPin> peer = ConnectedPeer(pin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  ComPtr<IPin> out(pin), in = peer;
  if (!PinDirectionIs(pin, PINDIR_OUTPUT)) std::swap(out, in);
  AM_MEDIA_TYPE old{};
  // The current type is copied before the pins part, as they no longer have it afterwards.
  const bool hadType = SUCCEEDED(out->ConnectionMediaType(&old));
  in->Disconnect();
  out->Disconnect();
  // The output may offer a new type now (its format was changed): let the pins agree again.
  HRESULT hr = out->Connect(in.Get(), nullptr);
  // Puts the former connection back if the pins cannot agree anew. `hr` keeps the failure, so the
  // caller learns that the new negotiation failed even when the old type is restored.
  if (FAILED(hr) && hadType) out->Connect(in.Get(), &old);
  if (hadType) FreeMediaType(old);
  return hr;
}

// Tries one converter between the two pins. On success it stays in the graph, connected on both
// sides; on failure the graph no longer holds it.
HRESULT CFilterGraph::ConnectThrough(IPin* out, IPin* in, REFCLSID clsid, const std::u16string& name, int depth) {
  ComPtr<IBaseFilter> converter;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, converter.GetVoidAddressOf());
  if (FAILED(hr) || !converter) return FAILED(hr) ? hr : E_UNEXPECTED;
  hr = AddFilter(converter.Get(), name.c_str());
  if (FAILED(hr)) return hr;
  hr = VFW_E_CANNOT_CONNECT;
  // Tries each free input pin that accepts `out` together with each free output pin, as only some
  // pairs may lead to `in`.
  for (auto& convIn : Pins(converter.Get())) {
    if (!PinDirectionIs(convIn.Get(), PINDIR_INPUT) || IsConnected(convIn.Get())) continue;
    if (FAILED(ConnectDirectLocked(out, convIn.Get(), nullptr))) continue;
    for (auto& convOut : Pins(converter.Get())) {
      if (!PinDirectionIs(convOut.Get(), PINDIR_OUTPUT) || IsConnected(convOut.Get())) continue;
      // One converter is now in use, so the search from its output goes one level deeper and may
      // add another.
      if (SUCCEEDED(ConnectLocked(convOut.Get(), in, depth + 1))) return S_OK;
    }
    // Frees `out` on both sides so that the converter's next input pin, or the next candidate, can
    // be tried.
    out->Disconnect();
    convIn->Disconnect();
  }
  RemoveLocked(converter.Get());
  return hr;
}

// With a limit of 2, depth 0 tries the pins directly and then through one converter; depth 1 does
// the same from that converter's output; depth 2 tries only the direct connection. So at most two
// converters stand between the original pins.
HRESULT CFilterGraph::ConnectLocked(IPin* out, IPin* in, int depth) {
  HRESULT hr = ConnectDirectLocked(out, in, nullptr);
  if (SUCCEEDED(hr) || hr == VFW_E_NOT_IN_GRAPH || hr == VFW_E_INVALID_DIRECTION || hr == VFW_E_NOT_STOPPED ||
      hr == E_POINTER || depth >= kMaxConverters)
    return hr;
  // A pin that already has a peer cannot be helped by a converter, so no candidates are created
  // for it.
  if (IsConnected(out) || IsConnected(in)) return VFW_E_ALREADY_CONNECTED;
  for (const Candidate& c : Candidates(out, in))
    if (SUCCEEDED(ConnectThrough(out, in, c.clsid, c.name, depth))) return S_OK;
  return VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraph::Connect(IPin* out, IPin* in) {
  std::lock_guard guard(m_lock);
  return ConnectLocked(out, in, 0);
}

// Adds a video renderer and connects the pin to its first free input, through converters if
// needed. If that fails the renderer is removed again, and VFW_E_CANNOT_RENDER replaces the more
// detailed error.
HRESULT CFilterGraph::Render(IPin* out) {
  if (!out) return E_POINTER;
  std::lock_guard guard(m_lock);
  if (!InGraph(out)) return VFW_E_NOT_IN_GRAPH;
  if (!PinDirectionIs(out, PINDIR_OUTPUT)) return VFW_E_INVALID_DIRECTION;
  if (IsConnected(out)) return VFW_E_ALREADY_CONNECTED;
  ComPtr<IBaseFilter> renderer;
  HRESULT hr = CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                renderer.GetVoidAddressOf());
  if (FAILED(hr) || !renderer) return FAILED(hr) ? hr : E_UNEXPECTED;
  hr = AddFilter(renderer.Get(), u"Video Renderer");
  if (FAILED(hr)) return hr;
  ComPtr<IPin> in = FirstFreePin(renderer.Get(), PINDIR_INPUT);
  if (in && SUCCEEDED(ConnectLocked(out, in.Get(), 0))) return S_OK;
  RemoveLocked(renderer.Get());
  return VFW_E_CANNOT_RENDER;
}

namespace {

// The constructor runs during static initialisation and registers Create under CLSID_FilterGraph;
// the object itself holds nothing.
const struct GraphRegistration {
  GraphRegistration() { RegisterBuiltinClass(CLSID_FilterGraph, &CFilterGraph::Create); }
} kGraphRegistration;

}  // namespace

}  // namespace zel::media::graph
