// The capture-graph builder: renders a capture device's streams by pin
// category, splitting a capture pin through a smart tee when the device has
// no preview pin of its own, and makes the recording chain's file filters.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <utility>

#include "platform/base/descriptor.h"
#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/com/cocreate.h"
#include "platform/com/unknownbase.h"
#include "platform/media/capture.h"
#include "platform/media/graph/pinwalk.h"

namespace zel::media::graph {
namespace {

// A null category or type matches every pin, and so does a type of GUID_NULL, but a category of
// GUID_NULL is compared like any other. With `unconnected` FALSE both free and connected pins
// pass, so it does not mean "connected only".
bool Matches(IPin* pin, PIN_DIRECTION direction, const GUID* category, const GUID* type, BOOL unconnected) {
  if (!PinDirectionIs(pin, direction)) return false;
  if (category && PinCategory(pin) != *category) return false;
  if (type && *type != GUID_NULL && !PinCarriesMajor(pin, *type)) return false;
  return !unconnected || !IsConnected(pin);
}

// A null filter answers false, so callers can pass on the result of a failed lookup without a
// check of their own.
bool IsSmartTee(IBaseFilter* filter) { return filter && FilterClass(filter) == CLSID_SmartTee; }

// Wires filters of one graph together on request; the graph is either handed in or created when
// first needed. RenderStream picks a free output with StartPin, which may insert a smart tee
// through TeeOn, and then connects it onward. The lookups share FindPinOf and Matches, so
// category, type and connection state mean the same in each. Nothing about tees or streams is
// remembered between calls: each call reads the present state from the graph's connections.
class CCaptureGraphBuilder2 final : public CUnknown, public ICaptureGraphBuilder2 {
 public:
  static HRESULT Create(IUnknown* outer, REFIID iid, void** object) {
    auto* builder = new (std::nothrow) CCaptureGraphBuilder2(outer);
    if (!builder) return E_OUTOFMEMORY;
    // The temporary reference keeps the object alive during the query. Once it is released, only a
    // reference handed out through `object` remains, so an unsupported interface leaves no builder
    // behind.
    builder->NonDelegatingAddRef();
    const HRESULT hr = builder->NonDelegatingQueryInterface(iid, object);
    builder->NonDelegatingRelease();
    return hr;
  }
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_ICaptureGraphBuilder2) return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT SetFiltergraph(IGraphBuilder* graph) override {
    if (!graph) return E_POINTER;
    // Replaces the graph held before. Filters already in the old graph are not moved.
    m_graph = ComPtr<IGraphBuilder>(graph);
    return S_OK;
  }

  HRESULT GetFiltergraph(IGraphBuilder** graph) override {
    if (!graph) return E_POINTER;
    *graph = nullptr;
    // Asking for the graph creates one when none was set, so the caller and later RenderStream
    // calls work on the same graph.
    const HRESULT hr = EnsureGraph();
    if (FAILED(hr)) return hr;
    *graph = m_graph.Get();
    (*graph)->AddRef();
    return S_OK;
  }

  HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                  BOOL unconnected, int index, IPin** pin) override {
    if (!source || !pin) return E_POINTER;
    *pin = nullptr;
    // `index` counts from 0 among the matching pins only, not among all pins of the filter.
    ComPtr<IPin> found = FindPinOf(source, direction, category, type, unconnected, index);
    if (!found) return E_FAIL;
    *pin = found.Detach();
    return S_OK;
  }

  HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID iid,
                        void** object) override {
    if (!filter || !object) return E_POINTER;
    *object = nullptr;
    // Search order with a category: the matching output pins, the filter itself, then whatever
    // lies downstream of those pins. Without one: the filter, its pins, everything downstream,
    // then everything upstream. The first object that answers wins, so the nearest one is
    // preferred.
    std::vector<ComPtr<IPin>> start;
    if (category) {
      // The pin of that category first (the capture pin's stream configuration), then its filter.
      for (auto& pin : Pins(filter))
        if (Matches(pin.Get(), PINDIR_OUTPUT, category, type, FALSE)) start.push_back(pin);
      for (auto& pin : start)
        if (SUCCEEDED(pin->QueryInterface(iid, object)) && *object) return S_OK;
    }
    if (SUCCEEDED(filter->QueryInterface(iid, object)) && *object) return S_OK;
    if (!category) {
      for (auto& pin : Pins(filter)) {
        if (type && *type != GUID_NULL && !PinCarriesMajor(pin.Get(), *type)) continue;
        if (SUCCEEDED(pin->QueryInterface(iid, object)) && *object) return S_OK;
      }
    }
    // Starting with the filter itself keeps the walk from coming back to it. The set is shared by
    // all the searches below, so a filter reached by two paths is asked once.
    std::set<IUnknown*> seen{Identity(filter)};
    if (category) {
      for (auto& pin : start)
        if (SearchFrom(pin.Get(), PINDIR_OUTPUT, iid, object, seen)) return S_OK;
      // With a category the search never goes upstream, as it starts from output pins only.
      return E_NOINTERFACE;
    }
    for (PIN_DIRECTION direction : {PINDIR_OUTPUT, PINDIR_INPUT})
      for (auto& pin : Pins(filter))
        if (PinDirectionIs(pin.Get(), direction) && SearchFrom(pin.Get(), direction, iid, object, seen)) return S_OK;
    return E_NOINTERFACE;
  }

  HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source, IBaseFilter* intermediate,
                       IBaseFilter* sink) override {
    if (!source) return E_POINTER;
    HRESULT hr = EnsureGraph();
    if (FAILED(hr)) return hr;
    // `out` is the loose end of the chain: first the source's pin, then the intermediate filter's
    // output, and finally what the sink or renderer is connected to.
    ComPtr<IPin> out;
    bool throughTee = false;
    hr = StartPin(category, type, source, &out, &throughTee);
    if (FAILED(hr)) return hr;
    // Both filters must be in the graph before their pins can be connected there. A null one is
    // skipped by EnsureInGraph.
    for (IBaseFilter* f : {intermediate, sink}) {
      hr = EnsureInGraph(f);
      if (FAILED(hr)) return hr;
    }
    if (intermediate) {
      ComPtr<IPin> in = FirstFreePin(intermediate, PINDIR_INPUT);
      if (!in) return VFW_E_NOT_FOUND;
      hr = m_graph->Connect(out.Get(), in.Get());
      if (FAILED(hr)) return hr;
      // Looked up only after the input is connected, since a filter may offer its outputs only
      // once it knows its input type.
      out = FirstFreePin(intermediate, PINDIR_OUTPUT);
      if (!out) return VFW_E_NOT_FOUND;
    }
    if (sink) {
      ComPtr<IPin> in = FirstFreePin(sink, PINDIR_INPUT);
      if (!in) return VFW_E_NOT_FOUND;
      hr = m_graph->Connect(out.Get(), in.Get());
    } else {
      hr = m_graph->Render(out.Get());
    }
    if (FAILED(hr)) return hr;
    // This is a success code that tells the caller the preview comes from a tee. Test the result
    // with FAILED, not against S_OK.
    return throughTee ? VFW_S_NOPREVIEWPIN : S_OK;
  }

  HRESULT ControlStream(const GUID* category, const GUID* type, IBaseFilter* filter, REFERENCE_TIME* start,
                        REFERENCE_TIME* stop, WORD startCookie, WORD stopCookie) override {
    std::vector<ComPtr<IBaseFilter>> filters;
    if (filter) {
      filters.emplace_back(filter);
    } else {
      // Unlike RenderStream this creates no graph, as a new one would have no filters to control.
      if (!m_graph) return E_UNEXPECTED;
      filters = GraphFilters();
    }
    // Becomes S_OK once one pin has taken both times. Pins without IAMStreamControl are passed
    // over, while a pin that refuses a time ends the loop, and pins set before it keep their new
    // times.
    HRESULT result = E_FAIL;  // no pin to control
    for (auto& f : filters) {
      for (auto& pin : Pins(f.Get())) {
        if (!Matches(pin.Get(), PINDIR_OUTPUT, category, type, FALSE)) continue;
        ComPtr<IAMStreamControl> control;
        if (FAILED(pin->QueryInterface(IID_IAMStreamControl, control.GetVoidAddressOf())) || !control) continue;
        HRESULT hr = control->StartAt(start, startCookie);
        if (SUCCEEDED(hr)) hr = control->StopAt(stop, FALSE, stopCookie);
        if (FAILED(hr)) return hr;
        result = S_OK;
      }
    }
    return result;
  }

  HRESULT AllocCapFile(LPCWSTR file, std::uint64_t bytes) override {
    if (!file) return E_POINTER;
    const std::filesystem::path path = MapSystemPath(file);
    if (path.empty()) return E_INVALIDARG;
    // Opened without O_TRUNC, so an existing file keeps its contents.
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return HresultFromErrno(errno);
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0) return HresultFromErrno(errno);
    // Only ever grows: a file that is already big enough keeps what it holds.
    if (static_cast<std::uint64_t>(st.st_size) >= bytes) return S_OK;
    // posix_fallocate returns its error instead of setting errno. The length is above 0 here,
    // because a request for 0 bytes has already returned. For a 1 MB file and a request for 4 MB
    // it reserves the whole 4 MB range and leaves the first 1 MB as it was.
    const int error = ::posix_fallocate(fd.Get(), 0, static_cast<off_t>(bytes));
    if (error == 0) return S_OK;
    if (error != EOPNOTSUPP && error != EINVAL) return HresultFromErrno(error);
    // File systems without preallocation still get the size.
    return ::ftruncate(fd.Get(), static_cast<off_t>(bytes)) == 0 ? S_OK : HresultFromErrno(errno);
  }

  HRESULT SetOutputFileName(const GUID* type, LPCWSTR file, IBaseFilter** mux, IFileSinkFilter** sink) override {
    // Cleared before any check, so the caller finds null in both on every failure.
    if (mux) *mux = nullptr;
    if (sink) *sink = nullptr;
    if (!type || !file) return E_POINTER;
    if (*type != MEDIASUBTYPE_Avi) return E_INVALIDARG;
    HRESULT hr = EnsureGraph();
    if (FAILED(hr)) return hr;
    ComPtr<IBaseFilter> muxer, writer;
    hr = CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, muxer.GetVoidAddressOf());
    if (FAILED(hr)) return hr;
    hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer.GetVoidAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IFileSinkFilter> fileSink;
    hr = writer->QueryInterface(IID_IFileSinkFilter, fileSink.GetVoidAddressOf());
    if (FAILED(hr)) return hr;
    // The name is set before either filter joins the graph, so a refused name leaves no filters to
    // remove.
    hr = fileSink->SetFileName(file, nullptr);
    if (FAILED(hr)) return hr;
    hr = m_graph->AddFilter(muxer.Get(), u"Mux");
    if (FAILED(hr)) return hr;
    hr = m_graph->AddFilter(writer.Get(), u"File Writer");
    // From here a failure has to be undone by hand, because the graph holds its own references:
    // the writer goes if the connection fails, and the muxer goes in either case.
    if (SUCCEEDED(hr)) {
      ComPtr<IPin> out = FirstFreePin(muxer.Get(), PINDIR_OUTPUT), in = FirstFreePin(writer.Get(), PINDIR_INPUT);
      hr = out && in ? m_graph->Connect(out.Get(), in.Get()) : VFW_E_NOT_FOUND;
      if (FAILED(hr)) m_graph->RemoveFilter(writer.Get());
    }
    if (FAILED(hr)) {
      m_graph->RemoveFilter(muxer.Get());
      return hr;
    }
    // Detach passes this method's reference to the caller. When the caller did not ask for a
    // filter, the local reference simply ends and the graph keeps the filter alive.
    if (mux) *mux = muxer.Detach();
    if (sink) *sink = fileSink.Detach();
    return S_OK;
  }

 private:
  explicit CCaptureGraphBuilder2(IUnknown* outer) : CUnknown(outer) {}

  HRESULT EnsureGraph() {
    // Must have succeeded before any helper that uses m_graph without a check, such as
    // EnsureInGraph and TeeOn.
    if (m_graph) return S_OK;
    return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                            m_graph.GetVoidAddressOf());
  }

  HRESULT EnsureInGraph(IBaseFilter* filter) {
    if (!filter) return S_OK;
    FILTER_INFO info{};
    HRESULT hr = filter->QueryFilterInfo(&info);
    if (FAILED(hr)) return hr;
    const bool joined = info.pGraph != nullptr;
    // QueryFilterInfo hands out the graph with a reference. Only whether it was null matters here,
    // so the reference is dropped at once.
    if (info.pGraph) info.pGraph->Release();
    return joined ? S_OK : m_graph->AddFilter(filter, nullptr);
  }

  std::vector<ComPtr<IBaseFilter>> GraphFilters() {
    std::vector<ComPtr<IBaseFilter>> filters;
    ComPtr<IEnumFilters> e;
    if (!m_graph || FAILED(m_graph->EnumFilters(e.GetAddressOf())) || !e) return filters;
    IBaseFilter* f = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &f, &fetched) == S_OK && fetched == 1) {
      ComPtr<IBaseFilter> held;
      // Attach takes over the reference that Next returned; adding another would leak the filter.
      held.Attach(f);
      filters.push_back(std::move(held));
    }
    return filters;
  }

  static ComPtr<IPin> FindPinOf(IUnknown* source, PIN_DIRECTION direction, const GUID* category, const GUID* type,
                                BOOL unconnected, int index) {
    ComPtr<IPin> asPin;
    if (SUCCEEDED(source->QueryInterface(IID_IPin, asPin.GetVoidAddressOf())) && asPin) {
      // A source that is itself a pin counts as a list of one, so any index but 0 finds nothing.
      return index == 0 && Matches(asPin.Get(), direction, category, type, unconnected) ? asPin : ComPtr<IPin>();
    }
    ComPtr<IBaseFilter> filter;
    if (FAILED(source->QueryInterface(IID_IBaseFilter, filter.GetVoidAddressOf())) || !filter) return {};
    // `index` goes down only on a match, because && skips the decrement otherwise. With index 1
    // and a match on the first and third pins, the first compares 1 and lowers it to 0, and the
    // third compares 0 and is returned.
    for (auto& pin : Pins(filter.Get()))
      if (Matches(pin.Get(), direction, category, type, unconnected) && index-- == 0) return pin;
    return {};
  }

  // Asks each filter reached through `pin`, away from its own filter, depth first.
  bool SearchFrom(IPin* pin, PIN_DIRECTION direction, REFIID iid, void** object, std::set<IUnknown*>& seen) {
    ComPtr<IPin> peer = ConnectedPeer(pin);
    ComPtr<IBaseFilter> next = peer ? PinFilter(peer.Get()) : ComPtr<IBaseFilter>();
    // The insertion fails for a filter already visited, which ends the recursion where branches of
    // a tee meet again or the graph has a loop.
    if (!next || !seen.insert(Identity(next.Get())).second) return false;
    if (SUCCEEDED(next->QueryInterface(iid, object)) && *object) return true;
    // All pins are asked here, whatever their direction; only the walk onward below keeps to
    // `direction`.
    for (auto& p : Pins(next.Get()))
      if (SUCCEEDED(p->QueryInterface(iid, object)) && *object) return true;
    for (auto& p : Pins(next.Get()))
      if (PinDirectionIs(p.Get(), direction) && SearchFrom(p.Get(), direction, iid, object, seen)) return true;
    return false;
  }

  // The first free output downstream of `filter` that carries `type`.
  static ComPtr<IPin> FreeOutputDownstream(IBaseFilter* filter, const GUID* type, std::set<IUnknown*>& seen) {
    if (!seen.insert(Identity(filter)).second) return {};
    // The filter's own free output comes before anything further down. If a source's only output
    // feeds a compressor whose output is free, the compressor's output is returned.
    if (ComPtr<IPin> free = FindPinOf(filter, PINDIR_OUTPUT, nullptr, type, TRUE, 0)) return free;
    for (auto& pin : Pins(filter)) {
      if (!PinDirectionIs(pin.Get(), PINDIR_OUTPUT)) continue;
      ComPtr<IPin> peer = ConnectedPeer(pin.Get());
      ComPtr<IBaseFilter> next = peer ? PinFilter(peer.Get()) : ComPtr<IBaseFilter>();
      if (next)
        if (ComPtr<IPin> free = FreeOutputDownstream(next.Get(), type, seen)) return free;
    }
    return {};
  }

  // The pin a stream starts from. A device without a preview pin gets its
  // capture pin split by a smart tee, whose pins then serve both categories.
  HRESULT StartPin(const GUID* category, const GUID* type, IUnknown* source, ComPtr<IPin>* out, bool* throughTee) {
    ComPtr<IPin> asPin;
    if (SUCCEEDED(source->QueryInterface(IID_IPin, asPin.GetVoidAddressOf())) && asPin) {
      // A pin given directly is used as it is: category and type are not checked, and no tee is
      // inserted.
      if (!PinDirectionIs(asPin.Get(), PINDIR_OUTPUT)) return VFW_E_INVALID_DIRECTION;
      if (IsConnected(asPin.Get())) return VFW_E_ALREADY_CONNECTED;
      *out = asPin;
      return S_OK;
    }
    ComPtr<IBaseFilter> filter;
    if (FAILED(source->QueryInterface(IID_IBaseFilter, filter.GetVoidAddressOf())) || !filter) return E_NOINTERFACE;
    HRESULT hr = EnsureInGraph(filter.Get());
    if (FAILED(hr)) return hr;
    if (!category) {
      std::set<IUnknown*> seen;
      *out = FreeOutputDownstream(filter.Get(), type, seen);
      return *out ? S_OK : VFW_E_NOT_FOUND;
    }
    // The plain case: a free pin of the wanted category needs no tee.
    if ((*out = FindPinOf(filter.Get(), PINDIR_OUTPUT, category, type, TRUE, 0))) return S_OK;
    const bool preview = *category == PIN_CATEGORY_PREVIEW;
    // Only preview and capture can be served by a tee, so for other categories the search ends
    // here.
    if (!preview && *category != PIN_CATEGORY_CAPTURE) return VFW_E_NOT_FOUND;
    // The capture pin may already feed a tee from an earlier call.
    ComPtr<IPin> capture = FindPinOf(filter.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, type, FALSE, 0);
    if (!capture) return VFW_E_NOT_FOUND;
    // A capture request gets here only when no capture pin is free. It can still succeed if a tee
    // was put on the pin for an earlier preview, since the tee's own capture pin may be free.
    if (!preview && !IsSmartTee(PinFilter(ConnectedPeer(capture.Get()).Get()).Get())) return VFW_E_ALREADY_CONNECTED;
    if (preview && FindPinOf(filter.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, type, FALSE, 0))
      return VFW_E_ALREADY_CONNECTED;  // its own preview pin is taken
    ComPtr<IBaseFilter> tee;
    hr = TeeOn(capture.Get(), &tee);
    if (FAILED(hr)) return hr;
    *out = PinByName(tee.Get(), preview ? u"Preview" : u"Capture");
    if (!*out) return VFW_E_NOT_FOUND;
    // The tee has one pin for each category, so a second request for the same one is refused.
    if (IsConnected(out->Get())) return VFW_E_ALREADY_CONNECTED;
    *throughTee = preview;
    return S_OK;
  }

  // The tee on `capture`, put there when missing. A capture pin that already
  // feeds another filter keeps feeding it through the tee's capture pin.
  HRESULT TeeOn(IPin* capture, ComPtr<IBaseFilter>* tee) {
    // Null when the capture pin is free. That decides below whether there is an old connection to
    // move behind the tee and to restore on failure.
    ComPtr<IPin> downstream = ConnectedPeer(capture);
    if (downstream) {
      if (ComPtr<IBaseFilter> existing = PinFilter(downstream.Get()); IsSmartTee(existing.Get())) {
        *tee = existing;
        return S_OK;
      }
    }
    HRESULT hr = CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  tee->GetVoidAddressOf());
    if (FAILED(hr)) return hr;
    hr = m_graph->AddFilter(tee->Get(), u"Smart Tee");
    if (FAILED(hr)) return hr;
    ComPtr<IPin> teeIn = PinByName(tee->Get(), u"Input"), teeCapture = PinByName(tee->Get(), u"Capture");
    // Checked before the old connection is touched, so removing the new tee is all the undoing
    // needed.
    if (!teeIn || !teeCapture) {
      m_graph->RemoveFilter(tee->Get());
      return VFW_E_NOT_FOUND;
    }
    AM_MEDIA_TYPE old{};
    // The old type is kept so that the capture pin connects to the tee in the same format, and so
    // that the old connection can be put back with it.
    const bool hadType = downstream && SUCCEEDED(capture->ConnectionMediaType(&old));
    if (downstream) {
      m_graph->Disconnect(downstream.Get());
      m_graph->Disconnect(capture);
    }
    // The tee must sit directly on the capture pin, because later calls recognise it by looking at
    // that pin's immediate peer. The link from the tee to the old filter may go through
    // converters, so it uses Connect.
    hr = m_graph->ConnectDirect(capture, teeIn.Get(), hadType ? &old : nullptr);
    if (SUCCEEDED(hr) && downstream) hr = m_graph->Connect(teeCapture.Get(), downstream.Get());
    if (FAILED(hr)) {
      // Removing the tee disconnects its pins, which frees the capture pin for the old connection.
      // `hr` keeps the first failure, whatever the reconnection answers.
      m_graph->RemoveFilter(tee->Get());
      if (downstream) m_graph->ConnectDirect(capture, downstream.Get(), hadType ? &old : nullptr);
    }
    // ConnectionMediaType filled `old` with a type this method has to free, and both uses of it
    // are over by now.
    if (hadType) FreeMediaType(old);
    return hr;
  }

  // Null until SetFiltergraph or the first EnsureGraph.
  ComPtr<IGraphBuilder> m_graph;
};

// The constructor runs during static initialisation and registers Create for the class ID. The
// object is there only for that effect, and nothing else refers to it.
const struct BuilderRegistration {
  BuilderRegistration() { RegisterBuiltinClass(CLSID_CaptureGraphBuilder2, &CCaptureGraphBuilder2::Create); }
} kBuilderRegistration;

}  // namespace
}  // namespace zel::media::graph
