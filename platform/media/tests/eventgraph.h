// A graph that only records the events its filters raise, for tests of
// filters on their own.
#pragma once

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/unknownbase.h"
#include "platform/media/graph.h"

namespace zel::test {

class EventGraph final : public zel::CUnknown, public IFilterGraph, public IMediaEventSink {
 public:
  EventGraph() : zel::CUnknown(nullptr) { NonDelegatingAddRef(); }
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IMediaEventSink) return zel::GetInterface(static_cast<IMediaEventSink*>(this), object);
    if (object && iid == IID_IFilterGraph) return zel::GetInterface(static_cast<IFilterGraph*>(this), object);
    return zel::CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return S_OK; }
  HRESULT Notify(long code, LONG_PTR param1, LONG_PTR) override {
    std::lock_guard lock(m_lock);
    m_events.emplace_back(code, static_cast<HRESULT>(param1));
    m_times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count() / 100);
    // The event hands over a reference to the lost device's filter.
    if (code == EC_DEVICE_LOST) m_lost.Attach(reinterpret_cast<IUnknown*>(param1));
    return S_OK;
  }
  // (code, first parameter as a result) of each event.
  std::vector<std::pair<long, HRESULT>> Events() {
    std::lock_guard lock(m_lock);
    return m_events;
  }
  std::vector<long> Codes() {
    std::lock_guard lock(m_lock);
    std::vector<long> codes;
    for (const auto& e : m_events) codes.push_back(e.first);
    return codes;
  }
  // When each event was told, on the graph clock (the steady clock in 100 ns).
  std::vector<REFERENCE_TIME> Times() {
    std::lock_guard lock(m_lock);
    return m_times;
  }
  // The filter of the last device-lost event.
  ComPtr<IUnknown> m_lost;

 private:
  std::mutex m_lock;
  std::vector<std::pair<long, HRESULT>> m_events;
  std::vector<REFERENCE_TIME> m_times;
};

}  // namespace zel::test
