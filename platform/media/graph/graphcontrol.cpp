// Media control, the event queue, the renderer's window and saving: the
// graph's faces beyond building.
#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/media/graph/filtergraph.h"
#include "platform/media/graph/pinwalk.h"

namespace zel::media::graph {

// Renderers first, sources last: each filter comes before every filter
// upstream of it, so a filter is ready before samples reach it.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::DownstreamFirst() {
  // A depth-first walk that lists a filter only after everything its outputs lead to. For source,
  // decoder and renderer in a row the result is renderer, decoder, source, whichever of them the
  // walk starts from.
  std::vector<ComPtr<IBaseFilter>> order;
  std::set<IUnknown*> seen;
  std::function<void(Entry&)> visit = [&](Entry& e) {
    // Marked before going further, so a filter reached over two branches is listed once and a loop
    // of connections cannot recurse for ever.
    if (!seen.insert(e.identity).second) return;
    for (auto& pin : Pins(e.filter.Get())) {
      if (!PinDirectionIs(pin.Get(), PINDIR_OUTPUT)) continue;
      ComPtr<IPin> peer = ConnectedPeer(pin.Get());
      if (!peer) continue;
      ComPtr<IBaseFilter> next = PinFilter(peer.Get());
      // A peer whose filter is not in this graph is passed over; the graph does not control it.
      if (Entry* n = next ? Find(next.Get()) : nullptr) visit(*n);
    }
    order.push_back(e.filter);
  };
  // Starting from every entry also picks up filters that are not connected to anything.
  for (Entry& e : m_filters) visit(e);
  return order;
}

// Goes on after a failure so that the remaining filters are still stopped, and returns the first
// error. The state becomes stopped in either case. The filters are told even if the graph already
// counts as stopped, which cleans up after a Pause or Run that broke off half-way.
HRESULT CFilterGraph::StopLocked() {
  HRESULT first = S_OK;
  for (auto& f : DownstreamFirst()) {
    const HRESULT hr = f->Stop();
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  m_state = State_Stopped;
  return first;
}

HRESULT CFilterGraph::PauseLocked() {
  if (m_state == State_Paused) return S_OK;
  for (auto& f : DownstreamFirst()) {
    const HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      // Some filters may already be paused; stopping them all avoids a graph in mixed states.
      StopLocked();
      return hr;
    }
  }
  m_state = State_Paused;
  return S_OK;
}

HRESULT CFilterGraph::Pause() {
  std::lock_guard guard(m_lock);
  return PauseLocked();
}

// A stopped graph passes through paused first, so the filters are prepared before the clock starts
// for them; a graph that is paused goes straight on.
HRESULT CFilterGraph::Run() {
  std::lock_guard guard(m_lock);
  if (m_state == State_Running) return S_OK;
  HRESULT hr = PauseLocked();
  if (FAILED(hr)) return hr;
  {
    // Cleared before the filters run, so an end reported early by a short stream is not wiped out.
    // Running an already running graph returns above and keeps the code.
    std::lock_guard events(m_eventLock);
    m_completion = 0;
  }
  // Every filter's stream time counts from this one instant of the graph clock.
  const REFERENCE_TIME start = GraphClockNow();
  for (auto& f : DownstreamFirst()) {
    hr = f->Run(start);
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
  }
  m_state = State_Running;
  return S_OK;
}

HRESULT CFilterGraph::Stop() {
  std::lock_guard guard(m_lock);
  return StopLocked();
}

// The timeout is ignored. Since Run, Pause and Stop hold m_lock throughout, the call may wait for
// one of them but does not see a state half-way.
HRESULT CFilterGraph::GetState(long, OAFilterState* state) {
  if (!state) return E_POINTER;
  std::lock_guard guard(m_lock);
  *state = m_state;
  return S_OK;
}

// Events.

void CFilterGraph::ReleaseEvent(const Event& event) {
  // Only a lost device's first parameter is treated as an owned reference; the parameters of other
  // codes are plain values here.
  if (event.code == EC_DEVICE_LOST && event.param1)
    reinterpret_cast<IUnknown*>(event.param1)->Release();
}

HRESULT CFilterGraph::Notify(long code, LONG_PTR param1, LONG_PTR param2) {
  // A lost device's filter comes with a reference from its sender; the event
  // keeps it until the window frees the event's parameters.
  HWND window = nullptr;
  // The target is copied under the lock and used after it, so the message is not posted with
  // m_eventLock held. Notify never takes m_lock: a streaming thread reporting an event could
  // otherwise block against a Stop that holds m_lock and waits for that thread.
  UINT message = 0;
  LONG_PTR instance = 0;
  {
    std::lock_guard guard(m_eventLock);
    m_events.push_back({code, param1, param2});
    // Kept apart from the queue, so WaitForCompletion still learns of the end after GetEvent has
    // taken the event.
    if (code == EC_COMPLETE || code == EC_ERRORABORT) m_completion = code;
    // AM_MEDIAEVENT_NONOTIFY silences only the window message; the event is queued and waiters
    // wake all the same.
    if (!(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY)) {
      window = m_notifyWindow;
      message = m_notifyMessage;
      instance = m_notifyInstance;
    }
  }
  // All waiters are woken, as waking just one might pick a thread in WaitForCompletion when the
  // event is meant for GetEvent.
  m_eventArrived.notify_all();
  if (window) PostMessage(window, message, 0, instance);
  return S_OK;
}

// Takes the oldest event off the queue. Whatever reference it carries passes to the caller, who
// gives it back through FreeEventParams. On a timeout the outputs stay zero.
HRESULT CFilterGraph::GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long msTimeout) {
  if (!code || !param1 || !param2) return E_POINTER;
  *code = 0;
  *param1 = *param2 = 0;
  std::unique_lock guard(m_eventLock);
  auto any = [this] { return !m_events.empty(); };
  // A negative timeout waits without limit; 0 only looks whether an event is there. The predicate
  // is checked again after each wake-up, since another thread may have taken the event first.
  if (msTimeout < 0)
    m_eventArrived.wait(guard, any);
  else if (!m_eventArrived.wait_for(guard, std::chrono::milliseconds(msTimeout), any))
    return E_ABORT;
  const Event e = m_events.front();
  m_events.pop_front();
  *code = e.code;
  *param1 = e.param1;
  *param2 = e.param2;
  return S_OK;
}

// Leaves the queue alone and reads only the completion code, so it can be called repeatedly and
// answers at once after the end, until the next Run resets the code.
HRESULT CFilterGraph::WaitForCompletion(long msTimeout, long* code) {
  if (!code) return E_POINTER;
  *code = 0;
  std::unique_lock guard(m_eventLock);
  auto done = [this] { return m_completion != 0; };
  if (msTimeout < 0)
    m_eventArrived.wait(guard, done);
  else if (!m_eventArrived.wait_for(guard, std::chrono::milliseconds(msTimeout), done))
    return E_ABORT;
  *code = m_completion;
  return S_OK;
}

HRESULT CFilterGraph::FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) {
  // Must be called once for each fetched event; a second call for a lost device would release a
  // reference that is no longer held.
  ReleaseEvent({code, param1, param2});
  return S_OK;
}

// The three values change together under the lock, so Notify cannot pair a new window with an old
// message. A null window ends the posting.
HRESULT CFilterGraph::SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) {
  std::lock_guard guard(m_eventLock);
  m_notifyWindow = reinterpret_cast<HWND>(window);
  m_notifyMessage = static_cast<UINT>(message);
  m_notifyInstance = instance;
  return S_OK;
}

HRESULT CFilterGraph::SetNotifyFlags(long flags) {
  // AM_MEDIAEVENT_NONOTIFY is the only flag accepted; any other bit fails and leaves the flags
  // unchanged.
  if (flags & ~AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard guard(m_eventLock);
  m_notifyFlags = flags;
  return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(long* flags) {
  if (!flags) return E_POINTER;
  std::lock_guard guard(m_eventLock);
  *flags = m_notifyFlags;
  return S_OK;
}

// The video window.

HRESULT CFilterGraph::FindVideoWindow(ComPtr<IVideoWindow>* window) {
  std::lock_guard guard(m_lock);
  // The newest filter that offers IVideoWindow wins. The reference in `window` keeps the renderer
  // alive after m_lock is released, so the forwarded call runs without the lock.
  for (const Entry& e : m_filters)
    if (SUCCEEDED(e.filter->QueryInterface(IID_IVideoWindow, window->GetVoidAddressOf())) && *window) return S_OK;
  return E_NOINTERFACE;
}

// Each call goes to the renderer as it is; a graph without one answers E_NOINTERFACE.
#define ZEL_FORWARD_TO_WINDOW(call)          \
  ComPtr<IVideoWindow> window;               \
  const HRESULT hr = FindVideoWindow(&window); \
  if (FAILED(hr)) return hr;                 \
  return window->call

HRESULT CFilterGraph::put_Owner(OAHWND owner) { ZEL_FORWARD_TO_WINDOW(put_Owner(owner)); }
HRESULT CFilterGraph::get_Owner(OAHWND* owner) { ZEL_FORWARD_TO_WINDOW(get_Owner(owner)); }
HRESULT CFilterGraph::put_WindowStyle(long style) { ZEL_FORWARD_TO_WINDOW(put_WindowStyle(style)); }
HRESULT CFilterGraph::get_WindowStyle(long* style) { ZEL_FORWARD_TO_WINDOW(get_WindowStyle(style)); }
HRESULT CFilterGraph::put_Visible(long visible) { ZEL_FORWARD_TO_WINDOW(put_Visible(visible)); }
HRESULT CFilterGraph::get_Visible(long* visible) { ZEL_FORWARD_TO_WINDOW(get_Visible(visible)); }
HRESULT CFilterGraph::SetWindowPosition(long left, long top, long width, long height) {
  ZEL_FORWARD_TO_WINDOW(SetWindowPosition(left, top, width, height));
}
HRESULT CFilterGraph::GetWindowPosition(long* left, long* top, long* width, long* height) {
  ZEL_FORWARD_TO_WINDOW(GetWindowPosition(left, top, width, height));
}
HRESULT CFilterGraph::put_MessageDrain(OAHWND drain) { ZEL_FORWARD_TO_WINDOW(put_MessageDrain(drain)); }
HRESULT CFilterGraph::get_VideoWidth(long* width) { ZEL_FORWARD_TO_WINDOW(get_VideoWidth(width)); }
HRESULT CFilterGraph::get_VideoHeight(long* height) { ZEL_FORWARD_TO_WINDOW(get_VideoHeight(height)); }

#undef ZEL_FORWARD_TO_WINDOW

// Saving.

HRESULT CFilterGraph::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_FilterGraph;
  return S_OK;
}

namespace {

// Puts a backslash before quotes and backslashes, so a"b is written as "a\"b". Going byte by byte
// is sound in UTF-8, where the bytes of a multi-byte character never equal either of these two.
std::string Quoted(std::u16string_view text) {
  std::string out = "\"";
  for (char c : Utf16ToUtf8(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string PinId(IPin* pin) {
  LPWSTR id = nullptr;
  // A pin that gives no id is written by its name instead. An id that was returned is the caller's
  // to free.
  if (FAILED(pin->QueryId(&id)) || !id) return Quoted(PinName(pin));
  std::string quoted = Quoted(id);
  CoTaskMemFree(id);
  return quoted;
}

}  // namespace

// Text, one record a line: the filters by number with class and name, then
// each connection from output pin to input pin with its type.
HRESULT CFilterGraph::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  std::lock_guard guard(m_lock);
  std::string text = "FILTERS\n";
  // Newest first in the list, but counted from the oldest: with three filters, index 2 gives 3 - 2
  // = 1 and index 0 gives 3. A filter outside the graph gets 0.
  auto number = [this](IUnknown* filter) {
    for (std::size_t i = 0; i < m_filters.size(); ++i)
      if (m_filters[i].identity == Identity(filter)) return static_cast<int>(m_filters.size() - i);
    return 0;
  };
  // Oldest first, as the filters were added.
  for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it)
    text += Utf16ToUtf8(Format(u"%04d ", number(it->identity))) + GuidToUtf8(FilterClass(it->filter.Get())) + " " +
            Quoted(it->name) + "\n";
  text += "CONNECTIONS\n";
  for (auto it = m_filters.rbegin(); it != m_filters.rend(); ++it) {
    for (auto& pin : Pins(it->filter.Get())) {
      // Looking only at output pins writes each connection once, from its upstream end.
      if (!PinDirectionIs(pin.Get(), PINDIR_OUTPUT)) continue;
      ComPtr<IPin> peer = ConnectedPeer(pin.Get());
      if (!peer) continue;
      AM_MEDIA_TYPE mt{};
      // A connection whose type cannot be read is left out of the text.
      if (FAILED(pin->ConnectionMediaType(&mt))) continue;
      ComPtr<IBaseFilter> downstream = PinFilter(peer.Get());
      text += Utf16ToUtf8(Format(u"%04d ", number(it->identity))) + PinId(pin.Get()) + " " +
              Utf16ToUtf8(Format(u"%04d ", number(downstream.Get()))) + PinId(peer.Get()) + " " +
              GuidToUtf8(mt.majortype) + " " + GuidToUtf8(mt.subtype) + " " + GuidToUtf8(mt.formattype) + "\n";
      // Frees what the type owns, such as its format block; the structure itself is on the stack.
      FreeMediaType(mt);
    }
  }
  text += "END\n";
  ULONG written = 0;
  const HRESULT hr = stream->Write(text.data(), static_cast<ULONG>(text.size()), &written);
  if (FAILED(hr)) return hr;
  // A stream may report success after taking only part of the text, so the count is checked as
  // well.
  if (written != text.size()) return STG_E_WRITEFAULT;
  // Cleared only after the whole text was written, so a failed save leaves the graph marked as
  // changed.
  if (clearDirty) m_dirty = false;
  return S_OK;
}

}  // namespace zel::media::graph
