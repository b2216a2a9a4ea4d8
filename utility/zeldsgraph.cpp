// ZelDS: the media-graph helpers.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/media/devices.h"
#include "platform/media/rot.h"
#include "platform/ui/messagebox.h"
#include "utility/zelds.h"

using zel::ComPtr;

namespace {

// The title message boxes of the running program carry.
std::u16string ApplicationTitle() {
  // The error_code overload reports failure without throwing, so an unreadable link gives an empty
  // title. stem() drops folder and last extension: "/opt/app/player.bin" gives "player".
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::u16string() : zel::PathToWide(exe.stem());
}

// Releases a PIN_INFO's filter reference on every path.
struct PinInfo : PIN_INFO {
  // Zeroing the base leaves pFilter null until QueryPinInfo fills it, so the destructor releases
  // nothing when that call fails or is never made.
  PinInfo() : PIN_INFO{} {}
  ~PinInfo() {
    if (pFilter) pFilter->Release();
  }
  // A copy would hold the same pFilter without a reference of its own, and the two destructors
  // would release it twice.
  PinInfo(const PinInfo&) = delete;
  PinInfo& operator=(const PinInfo&) = delete;
};

// Walks a filter's pins in order; `visit` answers true to stop.
template <typename Visit>
HRESULT ForEachPin(IBaseFilter* filter, Visit visit) {
  // S_OK means only that the enumeration was opened. It comes back alike when `visit` stopped the
  // walk, when the pins ran out and when Next failed, so callers keep their own flag for a match.
  ComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.GetAddressOf());
  if (FAILED(hr)) return hr;
  for (;;) {
    // Declared inside the loop so that each pin is released before the next is fetched. `visit`
    // gets it by reference and may Detach it to keep the pin beyond the walk.
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.GetAddressOf(), &fetched) != S_OK || fetched != 1) return S_OK;
    if (visit(pin)) return S_OK;
  }
}

// The same walk over a graph's filters, with the same contract: S_OK says nothing about a match,
// and `visit` may Detach the filter it is given.
template <typename Visit>
HRESULT ForEachFilter(IGraphBuilder* graph, Visit visit) {
  ComPtr<IEnumFilters> filters;
  HRESULT hr = graph->EnumFilters(filters.GetAddressOf());
  if (FAILED(hr)) return hr;
  for (;;) {
    ComPtr<IBaseFilter> filter;
    ULONG fetched = 0;
    if (filters->Next(1, filter.GetAddressOf(), &fetched) != S_OK || fetched != 1) return S_OK;
    if (visit(filter)) return S_OK;
  }
}

void ShowGraphMessage(const char16_t* text) { zel::MessageBox(text, ApplicationTitle(), zel::MB_OK); }

}  // namespace

HRESULT ZelDS::GetPin(IBaseFilter* filter, PIN_DIRECTION dir, int n, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!filter) return E_POINTER;
  bool found = false;
  // The lambda changes the caller's `n`, `found` and `*pin` through its captures. Detach passes
  // the walk's own reference to the caller, so no extra AddRef is needed.
  const HRESULT hr = ForEachPin(filter, [&](ComPtr<IPin>& candidate) {
    PIN_DIRECTION d;
    if (FAILED(candidate->QueryDirection(&d)) || d != dir) return false;
    // Counts down over matching pins only. With n = 1 and pins in, out, in: the first input lowers
    // n to 0, the output never gets here, and the second input is taken.
    if (n-- > 0) return false;
    *pin = candidate.Detach();
    found = true;
    return true;
  });
  if (FAILED(hr)) return hr;
  return found ? S_OK : E_FAIL;
}

IPin* ZelDS::GetInPin(IBaseFilter* filter, int n) {
  IPin* pin = nullptr;
  // The result can be dropped because GetPin leaves `pin` null on every failure. A non-null answer
  // carries a reference the caller must release.
  GetPin(filter, PINDIR_INPUT, n, &pin);
  return pin;
}

IPin* ZelDS::GetOutPin(IBaseFilter* filter, int n) {
  IPin* pin = nullptr;
  GetPin(filter, PINDIR_OUTPUT, n, &pin);
  return pin;
}

HRESULT ZelDS::GetUnconnectedPin(IBaseFilter* filter, PIN_DIRECTION dir, IPin** pin) {
  if (!pin) return E_POINTER;
  *pin = nullptr;
  if (!filter) return E_POINTER;
  bool found = false;
  const HRESULT hr = ForEachPin(filter, [&](ComPtr<IPin>& candidate) {
    PIN_DIRECTION d;
    if (FAILED(candidate->QueryDirection(&d)) || d != dir) return false;
    ComPtr<IPin> peer;
    // ConnectedTo succeeds only for a pin with a peer, so its failure is what marks the pin as
    // free. The peer reference is dropped when the lambda returns.
    if (SUCCEEDED(candidate->ConnectedTo(peer.GetAddressOf()))) return false;
    *pin = candidate.Detach();
    found = true;
    return true;
  });
  if (FAILED(hr)) return hr;
  return found ? S_OK : E_FAIL;
}

HRESULT ZelDS::ConnectFilters(IGraphBuilder* graph, IPin* out, IBaseFilter* dest) {
  if (!graph || !out || !dest) return E_POINTER;
  ComPtr<IPin> in;
  const HRESULT hr = GetUnconnectedPin(dest, PINDIR_INPUT, in.GetAddressOf());
  if (FAILED(hr)) return hr;
  // `in` keeps its reference until Connect returns. Intelligent connection may put further filters
  // between the two pins, so `dest` need not become the direct neighbour of `out`.
  return graph->Connect(out, in.Get());
}

HRESULT ZelDS::ConnectFilters(IGraphBuilder* graph, IBaseFilter* src, IBaseFilter* dest) {
  if (!graph || !src || !dest) return E_POINTER;
  ComPtr<IPin> out;
  const HRESULT hr = GetUnconnectedPin(src, PINDIR_OUTPUT, out.GetAddressOf());
  if (FAILED(hr)) return hr;
  // Only the output is chosen here; the overload taking a pin finds the input, so both forms pick
  // it by the same rule.
  return ConnectFilters(graph, out.Get(), dest);
}

HRESULT ZelDS::DisconnectUpFilters(IGraphBuilder* graph, IBaseFilter* filter) {
  if (!graph || !filter) return E_POINTER;
  ComPtr<IPin> in;
  // Attach takes over the reference GetInPin returned without adding one; assigning the raw
  // pointer in a way that adds a reference would leak the pin.
  in.Attach(GetInPin(filter, 0));
  if (!in) return E_FAIL;
  ComPtr<IPin> peer;
  // The peer must be fetched while the connection still stands, since a disconnected pin can no
  // longer name it. An unconnected pin ends here with ConnectedTo's failure code.
  HRESULT hr = in->ConnectedTo(peer.GetAddressOf());
  if (FAILED(hr)) return hr;
  // Disconnect breaks one side only, so each end needs its own call. When the peer's side fails,
  // the input pin is left as it was.
  hr = graph->Disconnect(peer.Get());
  if (FAILED(hr)) return hr;
  return graph->Disconnect(in.Get());
}

HRESULT ZelDS::DisconnectDownFilters(IGraphBuilder* graph, IBaseFilter* filter) {
  if (!graph || !filter) return E_POINTER;
  const HRESULT hr = ForEachPin(filter, [&](ComPtr<IPin>& pin) {
    PIN_DIRECTION d;
    if (FAILED(pin->QueryDirection(&d)) || d != PINDIR_OUTPUT) return false;
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.GetAddressOf()))) return false;
    // Both ends are disconnected, the results are ignored, and the lambda answers false, so one
    // stubborn pin does not keep the remaining outputs from being tried.
    graph->Disconnect(peer.Get());
    graph->Disconnect(pin.Get());
    return false;
  });
  // Callers cannot learn success from the answer, as they always could not.
  return FAILED(hr) ? hr : E_FAIL;
}

void ZelDS::NukeDownstream(IGraphBuilder* graph, IBaseFilter* filter) {
  if (!graph || !filter) return;
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.GetAddressOf()))) return;
  // Removing a filter changes no pin of this one but its connection, so the
  // walk goes on from where it is.
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.GetAddressOf(), &fetched) != S_OK || fetched != 1) return;
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.GetAddressOf()))) continue;
    PinInfo info;
    // Leaving here ends only this level of the recursion: the calling level still goes on to
    // disconnect and remove its own filter.
    if (peer->QueryPinInfo(&info) != S_OK) return;
    // A peer that is an output means this pin is an input. Skipping it keeps the walk from turning
    // upstream.
    if (info.dir != PINDIR_INPUT) continue;
    // Depth first, because the connections of the next filter are the only path to those behind
    // it. For A to B to C, a call on A enters B, which removes C; then B is removed, and A itself
    // stays.
    NukeDownstream(graph, info.pFilter);
    graph->Disconnect(peer.Get());
    graph->Disconnect(pin.Get());
    if (graph->RemoveFilter(info.pFilter) != S_OK) return;
  }
}

HRESULT ZelDS::GetNextFilter(IBaseFilter* filter, PIN_DIRECTION dir, IBaseFilter** next) {
  if (!filter || !next) return E_POINTER;
  *next = nullptr;
  HRESULT result = E_FAIL;
  const HRESULT hr = ForEachPin(filter, [&](ComPtr<IPin>& pin) {
    PIN_DIRECTION d;
    // Unlike GetPin, which passes over such a pin, this ends the search with E_FAIL.
    if (FAILED(pin->QueryDirection(&d))) {
      result = E_FAIL;
      return true;
    }
    if (d != dir) return false;
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.GetAddressOf()))) return false;
    PinInfo info;
    if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) {
      result = E_UNEXPECTED;
      return true;
    }
    *next = info.pFilter;
    // The reference now belongs to the caller. Clearing the field keeps PinInfo's destructor from
    // releasing it.
    info.pFilter = nullptr;
    result = S_OK;
    return true;
  });
  return FAILED(hr) ? E_FAIL : result;
}

HRESULT ZelDS::FindFilterInterface(IGraphBuilder* graph, REFGUID iid, void** out) {
  if (!graph || !out) return E_POINTER;
  *out = nullptr;
  bool found = false;
  const HRESULT hr = ForEachFilter(graph, [&](ComPtr<IBaseFilter>& filter) {
    // `found` is overwritten on each visit, but the walk stops at the first success, so its final
    // value tells whether any filter answered. The reference in `*out` goes to the caller.
    found = SUCCEEDED(filter->QueryInterface(iid, out));
    return found;
  });
  return SUCCEEDED(hr) && found ? S_OK : E_FAIL;
}

HRESULT ZelDS::FindPinInterface(IBaseFilter* filter, REFGUID iid, void** out) {
  if (!filter || !out) return E_POINTER;
  *out = nullptr;
  bool found = false;
  const HRESULT hr = ForEachPin(filter, [&](ComPtr<IPin>& pin) {
    found = SUCCEEDED(pin->QueryInterface(iid, out));
    return found;
  });
  return SUCCEEDED(hr) && found ? S_OK : E_FAIL;
}

HRESULT ZelDS::FindInterfaceAnywhere(IGraphBuilder* graph, REFGUID iid, void** out) {
  if (!graph || !out) return E_POINTER;
  *out = nullptr;
  bool found = false;
  const HRESULT hr = ForEachFilter(graph, [&](ComPtr<IBaseFilter>& filter) {
    // The order matters: a filter's pins are tried before the next filter, so a pin of the first
    // filter wins over the second filter itself.
    found = SUCCEEDED(filter->QueryInterface(iid, out)) || SUCCEEDED(FindPinInterface(filter.Get(), iid, out));
    return found;
  });
  return SUCCEEDED(hr) && found ? S_OK : E_FAIL;
}

HRESULT ZelDS::FindFilterByInterface(IGraphBuilder* graph, REFGUID iid, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  if (!graph) return E_POINTER;
  const HRESULT hr = ForEachFilter(graph, [&](ComPtr<IBaseFilter>& candidate) {
    // Serves only as a probe and is released when the lambda returns; the caller gets the
    // reference to the filter instead. A non-null `*filter` doubles as the found flag below.
    ComPtr<IUnknown> answer;
    if (FAILED(candidate->QueryInterface(iid, answer.GetVoidAddressOf()))) return false;
    *filter = candidate.Detach();
    return true;
  });
  return SUCCEEDED(hr) && *filter ? S_OK : E_FAIL;
}

HRESULT ZelDS::AddFilterByCLSID(IGraphBuilder* graph, REFGUID clsid, LPCWSTR name, IBaseFilter** filter) {
  if (!graph || !filter) return E_POINTER;
  *filter = nullptr;
  ComPtr<IBaseFilter> created;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, created.GetVoidAddressOf());
  if (FAILED(hr)) return hr;
  // `created` still owns the filter here, so a refused AddFilter releases it on return. After
  // success the graph holds its own reference and Detach hands this one to the caller.
  hr = graph->AddFilter(created.Get(), name);
  if (FAILED(hr)) return hr;
  *filter = created.Detach();
  return S_OK;
}

HRESULT ZelDS::AddFilterByDisplayName(IGraphBuilder* graph, LPCWSTR displayName, IBaseFilter** filter) {
  if (!graph || !filter) return E_POINTER;
  *filter = nullptr;
  ComPtr<IBindCtx> context;
  HRESULT hr = CreateBindCtx(0, context.GetAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IMoniker> moniker;
  ULONG eaten = 0;
  hr = MkParseDisplayName(context.Get(), displayName, &eaten, moniker.GetAddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IPropertyBag> bag;
  hr = moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.GetVoidAddressOf());
  if (FAILED(hr)) return hr;
  std::u16string name;
  // Read before the device is bound, so one without a readable name fails before a filter is
  // created.
  hr = bag->Read(u"FriendlyName", &name);
  if (FAILED(hr)) return hr;
  // Longer names are cut: one of 300 characters enters the graph with its first 259.
  if (name.size() > 259) name.resize(259);
  ComPtr<IBaseFilter> created;
  hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, created.GetVoidAddressOf());
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(created.Get(), name.c_str());
  if (FAILED(hr)) return hr;
  *filter = created.Detach();
  return S_OK;
}

HRESULT ZelDS::AddGraphToRot(IUnknown* graph, DWORD* cookie) {
  if (!graph || !cookie) return E_POINTER;
  ComPtr<IRunningObjectTable> table;
  if (FAILED(GetRunningObjectTable(0, table.GetAddressOf()))) return E_FAIL;
  char item[64];
  // The text needs 12 + 8 + 5 + 8 = 33 characters and a zero, which fits the 64 bytes.
  std::snprintf(item, sizeof item, "FilterGraph %08x pid %08x",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(graph)), static_cast<unsigned>(getpid()));
  const std::u16string wide = zel::Utf8ToUtf16(item);
  ComPtr<IMoniker> moniker;
  HRESULT hr = CreateItemMoniker(u"!", wide.c_str(), moniker.GetAddressOf());
  if (FAILED(hr)) return hr;
  // With this flag the table holds a strong reference: the graph stays alive until
  // RemoveGraphFromRot is called with the cookie written here, even after its other owners let go.
  return table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph, moniker.Get(), cookie);
}

void ZelDS::RemoveGraphFromRot(DWORD cookie) {
  ComPtr<IRunningObjectTable> table;
  if (SUCCEEDED(GetRunningObjectTable(0, table.GetAddressOf()))) table->Revoke(cookie);
}

HRESULT ZelDS::SaveGraphToFile(IGraphBuilder* graph, WCHAR* path) {
  if (!graph || !path) return E_POINTER;
  ComPtr<IStorage> storage;
  // An existing storage is opened first and a new one created only when that fails. Both modes are
  // transacted, so what is written below stays pending until Commit, and an early return discards
  // it.
  HRESULT hr = StgOpenStorage(path, nullptr, STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_DENY_WRITE, nullptr, 0,
                              storage.GetAddressOf());
  if (FAILED(hr))
    hr = StgCreateDocfile(path, STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                          storage.GetAddressOf());
  if (FAILED(hr)) {
    ShowGraphMessage(u"StgCreateDocfile failed.");
    return hr;
  }
  ComPtr<IStream> stream;
  // STGM_CREATE replaces a stream of this name left by an earlier save; other streams in an opened
  // storage remain.
  hr = storage->CreateStream(u"ActiveMovieGraph", STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0,
                             stream.GetAddressOf());
  if (FAILED(hr)) {
    ShowGraphMessage(u"CreateStream failed.");
    return hr;
  }
  ComPtr<IPersistStream> persist;
  hr = graph->QueryInterface(IID_IPersistStream, persist.GetVoidAddressOf());
  if (FAILED(hr)) {
    ShowGraphMessage(u"QI IPersistStream failed.");
    return hr;
  }
  // TRUE asks the graph to clear its dirty flag once saved. That happens before the commit, so a
  // failed Commit can leave a graph that counts as unchanged.
  hr = persist->Save(stream.Get(), TRUE);
  if (FAILED(hr)) {
    ShowGraphMessage(u"pPersistStream->Save() failed.");
    return hr;
  }
  // Must come after Save, as this is the step that moves the pending stream into the file.
  hr = storage->Commit(STGC_DEFAULT);
  if (FAILED(hr)) {
    ShowGraphMessage(u"Save GRF file failed.");
    return hr;
  }
  return S_OK;
}
