// The virtual microphone's capture filter: a tone while its device is
// plugged in.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/media/baseclasses.h"
#include "platform/media/capture/internal/capturepin.h"
#include "platform/media/capture/internal/virtualcapture.h"
#include "platform/devices/virtualdevices.h"
#include "platform/devices/virtualmicrophone.h"

namespace zel::media {
namespace {

using capture::Clock;
using capture::ClockTime;
using capture::kPresencePoll;

inline constexpr CLSID CLSID_VirtualMicrophone = zel::MakeGuid("{5A4C0C04-6B1D-4E0A-9C3F-2D7A1B5E8F40}");

// The virtual microphone: 16-bit mono PCM at 44.1 kHz in 100 ms buffers.
class VirtualMicrophoneFilter;

// Each deadline, tone position and time stamp is worked out from m_start and m_buffers rather than
// from the previous buffer, so one late buffer does not push back those after it.
class MicrophonePin final : public capture::MicrophonePinBase {
 public:
  MicrophonePin(VirtualMicrophoneFilter* filter, HRESULT* hr);
  // Both values restart together: a new run begins the tone at sample 0 and its first buffer falls
  // due 100 ms later.
  HRESULT OnThreadStartPlay() override {
    m_start = Clock::now();
    m_buffers = 0;
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* sample) override;

 private:
  VirtualMicrophoneFilter* m_filter;
  Clock::time_point m_start;
  std::uint64_t m_buffers = 0;
  // Starts at the clock's epoch, so the first FillBuffer looks for the device at once instead of
  // after a poll interval.
  Clock::time_point m_nextPresenceCheck;
};

class VirtualMicrophoneFilter final : public CBaseFilter {
 public:
  explicit VirtualMicrophoneFilter(VirtualDevice device)
      : CBaseFilter(u"Virtual microphone", nullptr, &m_lock, CLSID_VirtualMicrophone), m_device(std::move(device)) {
    HRESULT hr = S_OK;
    m_pin = std::make_unique<MicrophonePin>(this, &hr);
  }
  // The pin reads the filter's device through a plain pointer, so it goes while the filter's
  // members still exist.
  ~VirtualMicrophoneFilter() override { m_pin.reset(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }
  const VirtualDevice& Device() const { return m_device; }

 private:
  CCritSec m_lock;
  VirtualDevice m_device;
  std::unique_ptr<MicrophonePin> m_pin;
};

MicrophonePin::MicrophonePin(VirtualMicrophoneFilter* filter, HRESULT* hr)
    : MicrophonePinBase(filter, hr), m_filter(filter) {}

// Waits until the buffer's last sample is due, as a real microphone would. With m_buffers at 2 it
// returns 300 ms after m_start, holding the tone from sample 8820 on, stamped 200 to 300 ms.
HRESULT MicrophonePin::FillBuffer(IMediaSample* sample) {
  const auto period = std::chrono::milliseconds(100);
  if (!WaitUntil(m_start + period * static_cast<std::int64_t>(m_buffers + 1))) return E_ABORT;
  if (Clock::now() >= m_nextPresenceCheck) {
    m_nextPresenceCheck = Clock::now() + kPresencePoll;
    if (!IsVirtualDevicePresent(m_filter->Device().id)) return E_ABORT;
  }
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  const std::uint64_t first = m_buffers * kSamplesPerBuffer;
  VirtualMicrophone::FillTone(std::span(reinterpret_cast<std::int16_t*>(buffer), kSamplesPerBuffer), first, kRate);
  // Counted before the Held check, so a buffer given up there still uses its 100 ms and the tone
  // stays in step with the clock. From here on, this buffer's own index is m_buffers - 1.
  ++m_buffers;
  if (Held()) return S_FALSE;
  sample->SetActualDataLength(kSamplesPerBuffer * 2);
  // The buffer's first sample on the graph clock: the moment it was heard.
  const REFERENCE_TIME start =
      ClockTime(m_start + period * static_cast<std::int64_t>(m_buffers - 1)) - m_filter->StartTime();
  const REFERENCE_TIME end = start + kUnitsPerSecond / 10;
  sample->SetTime(&start, &end);
  return S_OK;
}

}  // namespace

namespace capture {

HRESULT BindVirtualMicrophone(const VirtualDevice& device, REFIID iid, void** object) {
  return BindFilter<VirtualMicrophoneFilter>(device, iid, object);
}

}  // namespace capture
}  // namespace zel::media
