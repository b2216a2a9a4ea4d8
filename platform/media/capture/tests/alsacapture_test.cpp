#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/wtext.h"
#include "platform/com/comptr.h"
#include "platform/media/baseclasses.h"
#include "platform/media/capture/internal/capturepin.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/devices/virtualdevices.h"
#include "platform/testsupport/alsatest.h"
#include "platform/testsupport/testsupport.h"

namespace {

using zel::ComPtr;
using zel::media::DeviceEntry;
using zel::media::capture::Clock;
using zel::media::capture::ClockTime;
using namespace std::chrono_literals;

// Keeps every sample it receives, with its times and the moment it came.
class AudioSink final : public CBaseFilter {
 public:
  struct Buffer {
    REFERENCE_TIME start = 0, end = 0, arrived = 0;
    std::vector<std::int16_t> samples;
  };
  class In final : public CBaseInputPin {
   public:
    In(AudioSink* sink, HRESULT* hr) : CBaseInputPin(u"In", sink, &sink->m_lock, hr, u"In"), m_sink(sink) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
      return type->Major() == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* sample) override {
      const HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      Buffer b;
      b.arrived = ClockTime(Clock::now());
      sample->GetTime(&b.start, &b.end);
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      b.samples.resize(static_cast<std::size_t>(sample->GetActualDataLength()) / 2);
      std::memcpy(b.samples.data(), p, b.samples.size() * 2);
      std::lock_guard lock(m_sink->m_buffersLock);
      m_sink->m_buffers.push_back(std::move(b));
      return S_OK;
    }

   private:
    AudioSink* m_sink;
  };
  AudioSink() : CBaseFilter(u"Sink", nullptr, &m_lock, GUID_NULL), m_in(this, nullptr) { NonDelegatingAddRef(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_in : nullptr; }
  bool WaitBuffers(std::size_t n) {
    for (int i = 0; i < 10000; ++i) {
      if (Buffers().size() >= n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  std::vector<Buffer> Buffers() {
    std::lock_guard lock(m_buffersLock);
    return m_buffers;
  }

  CCritSec m_lock;
  std::mutex m_buffersLock;
  std::vector<Buffer> m_buffers;
  In m_in;
};

std::vector<DeviceEntry> Microphones() { return zel::media::ListDevices(CLSID_AudioInputDeviceCategory); }

const DeviceEntry* Find(const std::vector<DeviceEntry>& entries, std::u16string_view name) {
  for (const DeviceEntry& e : entries)
    if (e.friendlyName == name) return &e;
  return nullptr;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.GetAddressOf());
  ComPtr<IPin> pin;
  ULONG fetched = 0;
  if (pins) pins->Next(1, pin.GetAddressOf(), &fetched);
  return pin;
}

TEST(AlsaMicrophoneTest, ConfiguredPcmsWithADescriptionFollowTheVirtualMicrophone) {
  zel::test::ScopedPlatformRoot root;
  zel::test::ScopedAlsaMicrophone microphone;
  const std::vector<DeviceEntry> entries = Microphones();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].friendlyName, zel::media::kDefaultMicrophoneName);
  // The first line of a description names the device; "null" and PCMs
  // without one are not microphones.
  EXPECT_EQ(entries[1].friendlyName, u"Zel Test Microphone");
  EXPECT_EQ(entries[2].friendlyName, u"Zel Line In");
  EXPECT_EQ(entries[1].devicePath, zel::media::MicrophoneDevicePath("alsa_pcm_zelmic"));
  EXPECT_EQ(entries[1].displayName, u"@device:pnp:" + entries[1].devicePath);
  EXPECT_NE(entries[2].devicePath, entries[1].devicePath);
}

TEST(AlsaMicrophoneTest, WithoutCardsOrConfigurationThereAreNoneAndNothingIsPrinted) {
  zel::test::ScopedPlatformRoot root;
  // No configuration, and one ALSA cannot read.
  for (const char* config : {"", "pcm.broken { type file slave"}) {
    SCOPED_TRACE(config);
    zel::test::ScopedAlsaConfig alsa(config);
    testing::internal::CaptureStderr();
    const std::vector<DeviceEntry> entries = Microphones();
    const std::string printed = testing::internal::GetCapturedStderr();
    // This machine's cards, if it has any, are listed; nothing else.
    for (const DeviceEntry& e : entries) {
      if (e.friendlyName == zel::media::kDefaultMicrophoneName) continue;
      EXPECT_NE(e.devicePath.find(u"#alsa_hw_"), std::u16string::npos) << zel::Utf16ToUtf8(e.friendlyName);
    }
    EXPECT_EQ(printed, "");
  }
}

TEST(AlsaMicrophoneTest, BindingAPcmThatCannotOpenFailsWithItsReason) {
  zel::test::ScopedPlatformRoot root;
  zel::test::ScopedAlsaMicrophone microphone;
  const std::vector<DeviceEntry> entries = Microphones();
  const DeviceEntry* entry = Find(entries, u"Zel Test Microphone");
  ASSERT_NE(entry, nullptr);
  // The configuration went away between the listing and the binding.
  zel::test::ScopedAlsaConfig empty("");
  ComPtr<IBaseFilter> filter;
  testing::internal::CaptureStderr();
  EXPECT_EQ(entry->bind(IID_IBaseFilter, filter.GetVoidAddressOf()), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
  // ALSA's own complaint ("Unknown PCM") stays out of the user's terminal.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(filter);
}

class AlsaStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::vector<DeviceEntry> entries = Microphones();
    const DeviceEntry* entry = Find(entries, u"Zel Test Microphone");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->bind(IID_IBaseFilter, m_filter.GetVoidAddressOf()), S_OK);
    m_pin = FirstPin(m_filter.Get());
    ASSERT_TRUE(m_pin);
    m_sink = new AudioSink;
    ASSERT_EQ(m_pin->Connect(m_sink->GetPin(0), nullptr), S_OK);
  }
  void TearDown() override {
    if (m_pin) m_pin->Disconnect();
    if (m_sink) {
      m_sink->GetPin(0)->Disconnect();
      m_sink->NonDelegatingRelease();
    }
  }
  void Run() {
    ASSERT_EQ(m_sink->Run(0), S_OK);
    ASSERT_EQ(m_filter->Run(0), S_OK);
  }
  void Stop() {
    EXPECT_EQ(m_filter->Stop(), S_OK);
    EXPECT_EQ(m_sink->Stop(), S_OK);
  }

  zel::test::ScopedPlatformRoot m_root;
  zel::test::ScopedAlsaMicrophone m_microphone;
  ComPtr<IBaseFilter> m_filter;
  ComPtr<IPin> m_pin;
  AudioSink* m_sink = nullptr;
};

TEST_F(AlsaStreamTest, OffersTheVirtualMicrophonesFormatThroughStreamConfiguration) {
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(m_pin->QueryInterface(IID_IAMStreamConfig, config.GetVoidAddressOf()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(config->GetFormat(&mt), S_OK);
  ASSERT_EQ(mt->formattype, FORMAT_WaveFormatEx);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(wave->nSamplesPerSec, 44100u);
  EXPECT_EQ(wave->nChannels, 1);
  EXPECT_EQ(wave->wBitsPerSample, 16);
  EXPECT_EQ(config->SetFormat(mt), S_OK);
  DeleteMediaType(mt);
  const CMediaType stereo = zel::media::PcmAudioType(48000, 2);
  EXPECT_EQ(config->SetFormat(const_cast<AM_MEDIA_TYPE*>(stereo.Ptr())), VFW_E_INVALIDMEDIATYPE);

  ComPtr<IKsPropertySet> props;
  ASSERT_EQ(m_pin->QueryInterface(IID_IKsPropertySet, props.GetVoidAddressOf()), S_OK);
  GUID category{};
  DWORD returned = 0;
  EXPECT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &returned), S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);
}

TEST_F(AlsaStreamTest, DeliversTheFilesSamplesInOrderNeverAheadOfTheClockWithContiguousTimes) {
  Run();
  const auto started = Clock::now();
  ASSERT_TRUE(m_sink->WaitBuffers(12));
  const auto waited = Clock::now() - started;
  Stop();

  const std::vector<AudioSink::Buffer> buffers = m_sink->Buffers();
  // The PCM answers at once; twelve 100 ms buffers still take their time.
  EXPECT_GE(waited, 1100ms);
  std::vector<std::int16_t> heard;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    SCOPED_TRACE(i);
    const AudioSink::Buffer& b = buffers[i];
    ASSERT_EQ(b.samples.size(), 4410u);
    EXPECT_EQ(b.end - b.start, 1'000'000);
    if (i > 0) {
      EXPECT_EQ(b.start, buffers[i - 1].end);
    }
    // Stamped on the graph clock (run at 0): the last sample was due before it came.
    EXPECT_GE(b.arrived, b.end);
    heard.insert(heard.end(), b.samples.begin(), b.samples.end());
  }
  ASSERT_LE(heard.size(), m_microphone.samples().size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), m_microphone.samples().begin()));
}

TEST_F(AlsaStreamTest, StopEndsTheStreamPromptlyAndItRunsAgain) {
  Run();
  ASSERT_TRUE(m_sink->WaitBuffers(1));
  // Stopping waits for the reading thread: it must not sit out a buffer or a timer.
  Stop();
  const std::size_t before = m_sink->Buffers().size();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(m_sink->Buffers().size(), before);

  Run();
  ASSERT_TRUE(m_sink->WaitBuffers(before + 2));
  Stop();
}

}  // namespace
