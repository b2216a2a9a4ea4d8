// The filter graph: the filters of one media graph, their connections, media
// control, the event queue and the renderer's window. See graph.h for the
// threading model this follows.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/unknownbase.h"
#include "platform/media/graph.h"
#include "platform/media/rot.h"

namespace zel::media::graph {

// One object with several COM faces, told apart by NonDelegatingQueryInterface. Building, control
// and saving share m_filters and m_state under m_lock; the event calls use only the fields under
// m_eventLock. Run takes m_eventLock while holding m_lock, so code that holds m_eventLock must not
// ask for m_lock.
class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public IVideoWindow,
                           public IPersistStream {
 public:
  static HRESULT Create(IUnknown* outer, REFIID iid, void** object);
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  // IFilterGraph / IGraphBuilder
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** filters) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  // Nothing to choose: Run gives the filters a start time taken from GraphClockNow.
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  HRESULT Connect(IPin* out, IPin* in) override;
  HRESULT Render(IPin* out) override;
  // Has no effect on a connection search in progress, which runs to its end under m_lock.
  HRESULT Abort() override { return S_OK; }
  // S_OK tells the asking filter to carry on.
  HRESULT ShouldOperationContinue() override { return S_OK; }

  // IMediaControl
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(long msTimeout, OAFilterState* state) override;
  // Stops at once, without pausing first to let a frame through.
  HRESULT StopWhenReady() override { return Stop(); }

  // IMediaEvent / IMediaEventEx / IMediaEventSink
  HRESULT GetEvent(long* code, LONG_PTR* param1, LONG_PTR* param2, long msTimeout) override;
  HRESULT WaitForCompletion(long msTimeout, long* code) override;
  HRESULT CancelDefaultHandling(long) override { return S_OK; }
  HRESULT RestoreDefaultHandling(long) override { return S_OK; }
  HRESULT FreeEventParams(long code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT SetNotifyWindow(OAHWND window, long message, LONG_PTR instance) override;
  HRESULT SetNotifyFlags(long flags) override;
  HRESULT GetNotifyFlags(long* flags) override;
  HRESULT Notify(long code, LONG_PTR param1, LONG_PTR param2) override;

  // IVideoWindow, forwarded to the renderer that answers it.
  HRESULT put_Owner(OAHWND owner) override;
  HRESULT get_Owner(OAHWND* owner) override;
  HRESULT put_WindowStyle(long style) override;
  HRESULT get_WindowStyle(long* style) override;
  HRESULT put_Visible(long visible) override;
  HRESULT get_Visible(long* visible) override;
  HRESULT SetWindowPosition(long left, long top, long width, long height) override;
  HRESULT GetWindowPosition(long* left, long* top, long* width, long* height) override;
  HRESULT put_MessageDrain(OAHWND drain) override;
  HRESULT get_VideoWidth(long* width) override;
  HRESULT get_VideoHeight(long* height) override;

  // IPersistStream: the graph's filters and connections as text.
  HRESULT GetClassID(CLSID* clsid) override;
  // S_FALSE is a success code as well, so callers must compare with S_OK and not use SUCCEEDED.
  HRESULT IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
  // The text that Save writes is not read back.
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream* stream, BOOL clearDirty) override;

 private:
  // One filter in the graph. The name is the one passed to JoinFilterGraph, so the filter and the
  // graph agree on it.
  struct Entry {
    ComPtr<IBaseFilter> filter;
    // Compared by address to recognise the filter; valid as long as the entry lives, without a
    // reference of its own.
    IUnknown* identity;  // held through `filter`
    std::u16string name;
  };
  // A queued notification with its raw parameters; copying it copies no reference, so exactly one
  // holder may release it.
  struct Event {
    long code;
    LONG_PTR param1, param2;
  };

  explicit CFilterGraph(IUnknown* outer);
  ~CFilterGraph() override;

  // All with m_lock held.
  Entry* Find(IUnknown* filter);
  bool InGraph(IPin* pin);
  std::u16string UniqueName(const char16_t* wanted) const;
  void DisconnectPins(IBaseFilter* filter);
  HRESULT RemoveLocked(IBaseFilter* filter);
  HRESULT ConnectDirectLocked(IPin* out, IPin* in, const AM_MEDIA_TYPE* type);
  HRESULT ConnectLocked(IPin* out, IPin* in, int depth);
  HRESULT ConnectThrough(IPin* out, IPin* in, REFCLSID clsid, const std::u16string& name, int depth);
  std::vector<ComPtr<IBaseFilter>> DownstreamFirst();
  HRESULT PauseLocked();
  HRESULT StopLocked();
  // Takes m_lock itself, because the IVideoWindow methods call it without the lock.
  HRESULT FindVideoWindow(ComPtr<IVideoWindow>* window);
  // Touches no member of the graph and so needs neither lock.
  void ReleaseEvent(const Event& event);

  // Serialises set-up and media control (the user-interface thread's calls).
  std::recursive_mutex m_lock;
  // AddFilter inserts at the front, so Save walks it backwards and numbers from the end.
  std::vector<Entry> m_filters;  // newest first
  // Set only by StopLocked, PauseLocked and Run, once they have gone through the filters.
  FILTER_STATE m_state = State_Stopped;
  // Set when filters come or go and when pins are connected or disconnected; cleared by a Save
  // that asks for it.
  bool m_dirty = false;

  // Events come from streaming threads: their own lock, never m_lock.
  std::mutex m_eventLock;
  // Shared by GetEvent and WaitForCompletion, which wait for different conditions.
  std::condition_variable m_eventArrived;
  std::deque<Event> m_events;
  // Where Notify posts its message; null means nobody is told. Read and written under m_eventLock,
  // like the fields below.
  HWND m_notifyWindow = nullptr;
  UINT m_notifyMessage = 0;
  LONG_PTR m_notifyInstance = 0;
  long m_notifyFlags = 0;
  // Zero while no end has been reported; Run resets it.
  long m_completion = 0;  // the code that ended the stream, for WaitForCompletion
};

}  // namespace zel::media::graph
