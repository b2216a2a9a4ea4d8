// What the capture filters of every kind of device share: the graph clock's
// reading of the steady clock, the pins' category and hold/start stream
// control, and binding a device's filter for the device enumerator.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <new>

#include "platform/com/cocreate.h"
#include "platform/kernel/minidriver.h"
#include "platform/media/baseclasses.h"
#include "platform/media/cameraeffects.h"
#include "platform/media/capture.h"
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

// A microphone's pin: 16-bit mono PCM at 44.1 kHz in 100 ms buffers, the one
// format the graph records, offered through its stream configuration.
class MicrophonePinBase : public CapturePinBase, public IAMStreamConfig {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kSamplesPerBuffer = kRate / 10;

  MicrophonePinBase(CBaseFilter* filter, HRESULT* hr) : CapturePinBase(filter, hr, u"Capture", PIN_CATEGORY_CAPTURE) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    return CapturePinBase::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT CheckMediaType(const CMediaType* type) override {
    const AM_MEDIA_TYPE& mt = type->Get();
    const WAVEFORMATEX* wave = mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX)
                                   ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)
                                   : nullptr;
    return type->Major() == MEDIATYPE_Audio && type->Sub() == MEDIASUBTYPE_PCM && wave &&
                   wave->nSamplesPerSec == kRate && wave->nChannels == 1 && wave->wBitsPerSample == 16
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *type = PcmAudioType(kRate, 1);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{4, kSamplesPerBuffer * 2, 2, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }

  HRESULT SetFormat(AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    const CMediaType mt(*type);
    return CheckMediaType(&mt) == S_OK ? S_OK : VFW_E_INVALIDMEDIATYPE;
  }
  HRESULT GetFormat(AM_MEDIA_TYPE** type) override {
    if (!type) return E_POINTER;
    const CMediaType mt = PcmAudioType(kRate, 1);
    *type = CreateMediaType(mt.Ptr());
    return *type ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(int* count, int* capsBytes) override {
    if (!count || !capsBytes) return E_POINTER;
    *count = 0;
    *capsBytes = 0;
    return S_OK;
  }
  HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return S_FALSE; }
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

// A camera pin's counts: frames the camera lost or the driver refused, and
// frames delivered.
class DroppedFrameCount : public IAMDroppedFrames {
 public:
  HRESULT GetNumDropped(long* dropped) override {
    if (!dropped) return E_POINTER;
    *dropped = static_cast<long>(m_dropped.load());
    return S_OK;
  }
  HRESULT GetNumNotDropped(long* delivered) override {
    if (!delivered) return E_POINTER;
    *delivered = static_cast<long>(m_delivered.load());
    return S_OK;
  }

 protected:
  ~DroppedFrameCount() = default;

  std::atomic<std::uint64_t> m_dropped{0}, m_delivered{0};
};

// The driver's sticker sets, photo frames and face effects of a camera whose
// frames go through the minidriver: the user's choices kept in the plan that
// the streaming thread takes each frame's commands from.
class CameraEffectsOfPlan : public ICameraEffects {
 public:
  HRESULT SetPicture(ULONG command) override {
    if (command != 0 && (command < 3 || command > 36 || command == 10)) return E_INVALIDARG;
    m_plan.SetPicture(command);
    return S_OK;
  }
  HRESULT GetPicture(ULONG* command) override {
    if (!command) return E_POINTER;
    *command = m_plan.picture();
    return S_OK;
  }
  HRESULT SetFaceEffect(ULONG command) override {
    if (command != 0 && (command < 34 || command > 39)) return E_INVALIDARG;
    m_plan.SetFaceEffect(command);
    return S_OK;
  }
  HRESULT GetFaceEffect(ULONG* command) override {
    if (!command) return E_POINTER;
    *command = m_plan.faceEffect();
    return S_OK;
  }
  HRESULT Aim() override {
    m_plan.Aim();
    return S_OK;
  }
  HRESULT Lock() override {
    m_plan.Lock();
    return S_OK;
  }

  kernel::FrameCommandPlan& Plan() { return m_plan; }

 protected:
  ~CameraEffectsOfPlan() = default;

 private:
  kernel::FrameCommandPlan m_plan;
};

// A filter's property pages, as ISpecifyPropertyPages hands them out.
inline HRESULT ListPages(CAUUID* pages, std::initializer_list<GUID> ids) {
  if (!pages) return E_POINTER;
  pages->cElems = static_cast<ULONG>(ids.size());
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(ids.size() * sizeof(GUID)));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  ULONG i = 0;
  for (const GUID& id : ids) pages->pElems[i++] = id;
  return S_OK;
}

// Once per loss: the graph tells the application, which stops the graph. The
// event carries a reference to the filter until the window frees it.
inline void ReportDeviceLost(CBaseFilter& filter, std::atomic<bool>& reported) {
  if (reported.exchange(true)) return;
  IUnknown* self = filter.GetOwner();
  self->AddRef();
  if (FAILED(filter.NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(self), 0))) self->Release();
}

}  // namespace zel::media::capture
