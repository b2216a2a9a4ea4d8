// What the capture filters of every kind of device share: the graph clock's
// reading of the steady clock, the pins' category and hold/start stream
// control, and binding a device's filter for the device enumerator.
#pragma once

#include <atomic>
#include <chrono>
#include <new>

#include "platform/media/baseclasses.h"
#include "platform/media/internal/pincategory.h"

namespace zel::media::capture {

using Clock = std::chrono::steady_clock;

// A point of the steady clock on the graph clock (the same clock, in 100 ns).
inline REFERENCE_TIME ClockTime(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100;
}

// Pin-level faces shared by cameras' and microphones' pins: the pin's
// category and hold/start stream control.
class CapturePinBase : public CSourceStream, public PinCategory, public IAMStreamControl {
 public:
  CapturePinBase(CBaseFilter* filter, HRESULT* hr, const char16_t* name, const GUID& category)
      : CSourceStream(name, hr, filter, name), PinCategory(category) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), object);
    if (object && iid == IID_IAMStreamControl) return GetInterface(static_cast<IAMStreamControl*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
  }
  // A start time of MAX_TIME holds the stream; none starts it now.
  HRESULT StartAt(const REFERENCE_TIME* time, DWORD) override {
    m_held = time && *time == MAX_TIME;
    return S_OK;
  }
  HRESULT StopAt(const REFERENCE_TIME* time, BOOL, DWORD) override {
    if (!time) m_held = true;
    return S_OK;
  }

 protected:
  bool Held() const { return m_held.load(); }

 private:
  std::atomic<bool> m_held{false};
};

// Makes a device's filter and asks it for `iid`; the filter lives while the
// caller holds what it got.
template <typename Filter, typename Device>
HRESULT BindFilter(const Device& device, REFIID iid, void** object) {
  auto* filter = new (std::nothrow) Filter(device);
  if (!filter) return E_OUTOFMEMORY;
  filter->NonDelegatingAddRef();
  const HRESULT hr = filter->NonDelegatingQueryInterface(iid, object);
  filter->NonDelegatingRelease();
  return hr;
}

}  // namespace zel::media::capture
