#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/wtext.h"
#include "platform/com/comptr.h"
#include "platform/media/baseclasses.h"
#include "platform/media/capture/internal/capturepin.h"
#include "platform/media/deviceregistry.h"
#include "platform/devices/virtualdevices.h"
#include "platform/media/tests/graphharness.h"
#include "platform/testsupport/alsatest.h"
#include "platform/testsupport/testsupport.h"

namespace {

using zel::ComPtr;
using zel::media::DeviceEntry;
using zel::media::capture::Clock;
using zel::media::capture::ClockTime;
using namespace std::chrono_literals;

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
  explicit AlsaStreamTest(const zel::test::MicrophoneOptions& options = {}) : m_microphone(options) {}
  void SetUp() override {
    const std::vector<DeviceEntry> entries = Microphones();
    const DeviceEntry* entry = Find(entries, u"Zel Test Microphone");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->bind(IID_IBaseFilter, m_filter.GetVoidAddressOf()), S_OK);
    m_pin = FirstPin(m_filter.Get());
    ASSERT_TRUE(m_pin);
    m_sink = new zel::test::AudioSink;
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
  zel::test::AudioSink* m_sink = nullptr;

  std::vector<std::int16_t> Heard() { return m_sink->Samples(); }
  // The sink is slow once: the `at`-th buffer's delivery takes `time`, as a
  // busy multiplexer's would.
  void SlowOnce(std::size_t at, std::chrono::milliseconds time) {
    m_sink->Inspect([at, time, n = std::size_t{0}](const BYTE*, long) mutable {
      // The slow downstream under test, not a wait for anything.
      if (++n == at) std::this_thread::sleep_for(time);
      return std::uint32_t{0};
    });
  }
  // The pin's counts of sample frames lost and delivered.
  std::pair<long, long> LostAndDelivered() {
    std::pair<long, long> counts{-1, -1};
    ComPtr<IAMDroppedFrames> dropped;
    if (SUCCEEDED(m_pin->QueryInterface(IID_IAMDroppedFrames, dropped.GetVoidAddressOf()))) {
      dropped->GetNumDropped(&counts.first);
      dropped->GetNumNotDropped(&counts.second);
    }
    return counts;
  }
  // Every buffer 100 ms long and stamped right after the one before.
  void ExpectContiguousTimes() {
    const std::vector<zel::test::Arrival> buffers = m_sink->Arrivals();
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(buffers[i].bytes.size(), 4410u * 2);
      EXPECT_EQ(buffers[i].end - buffers[i].start, 1'000'000);
      if (i > 0) {
        EXPECT_EQ(buffers[i].start, buffers[i - 1].end);
      }
    }
  }
};

// A microphone heard in real time, as a sound card is.
class PacedAlsaStreamTest : public AlsaStreamTest {
 protected:
  explicit PacedAlsaStreamTest(long stallAt = -1, int stallMs = 0)
      : AlsaStreamTest(zel::test::MicrophoneOptions{10, true, stallAt, stallMs}) {}
};

// Once it has heard half a second, the microphone's reading thread is held
// for two seconds: longer than the device's buffer lasts, so the device
// overruns and loses what it heard meanwhile.
class StalledAlsaStreamTest : public PacedAlsaStreamTest {
 protected:
  StalledAlsaStreamTest() : PacedAlsaStreamTest(22050, 2000) {}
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
  ASSERT_TRUE(m_sink->WaitFrames(12));
  const auto waited = Clock::now() - started;
  Stop();

  const std::vector<zel::test::Arrival> buffers = m_sink->Arrivals();
  // The PCM answers at once; twelve 100 ms buffers still take their time.
  EXPECT_GE(waited, 1100ms);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    SCOPED_TRACE(i);
    const zel::test::Arrival& b = buffers[i];
    ASSERT_EQ(b.bytes.size(), 4410u * 2);
    EXPECT_EQ(b.end - b.start, 1'000'000);
    if (i > 0) {
      EXPECT_EQ(b.start, buffers[i - 1].end);
    }
    // Stamped on the graph clock (run at 0): the last sample was due before it came.
    EXPECT_GE(b.received, b.end);
  }
  const std::vector<std::int16_t> heard = Heard();
  ASSERT_LE(heard.size(), m_microphone.samples().size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), m_microphone.samples().begin()));
}

TEST_F(AlsaStreamTest, StopEndsTheStreamAndItRunsAgain) {
  Run();
  ASSERT_TRUE(m_sink->WaitFrames(1));
  // Stop returns once the pin's threads have ended: nothing comes after it.
  Stop();
  const std::size_t before = m_sink->Count();
  const long delivered = LostAndDelivered().second;
  EXPECT_EQ(delivered, static_cast<long>(before * 4410));

  Run();
  ASSERT_TRUE(m_sink->WaitFrames(before + 2));
  Stop();
  EXPECT_EQ(LostAndDelivered().second, static_cast<long>(m_sink->Count() * 4410));
}

TEST_F(PacedAlsaStreamTest, ASlowDownstreamLosesNothing) {
  // The fourth buffer's delivery takes 1.5 s: the device would overrun had
  // its reader waited for it.
  SlowOnce(4, 1500ms);
  Run();
  ASSERT_TRUE(m_sink->WaitFrames(30));
  Stop();
  ExpectContiguousTimes();
  const std::vector<std::int16_t> heard = Heard();
  ASSERT_LE(heard.size(), m_microphone.samples().size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), m_microphone.samples().begin()));
  EXPECT_EQ(LostAndDelivered(), std::make_pair(0L, static_cast<long>(heard.size())));
}

TEST_F(StalledAlsaStreamTest, AnOverrunIsSilenceAsLongAsTheLostSoundAndCounted) {
  Run();
  ASSERT_TRUE(m_sink->WaitFrames(40));
  Stop();
  ExpectContiguousTimes();
  const std::vector<std::int16_t> heard = Heard();
  const std::vector<std::int16_t>& played = m_microphone.samples();
  const auto [lost, delivered] = LostAndDelivered();
  EXPECT_EQ(delivered, static_cast<long>(heard.size()));

  // The file from its start up to the stall...
  std::size_t before = 0;
  while (before < heard.size() && heard[before] == played[before]) ++before;
  EXPECT_GE(before, 22050u);
  // ...then silence...
  std::size_t silence = 0;
  while (before + silence < heard.size() && heard[before + silence] == 0) ++silence;
  // ...then the file again, where the world's sound had got to meanwhile.
  const std::size_t resumed = before + silence;
  ASSERT_LT(resumed + 4410, heard.size());
  std::size_t at = played.size();
  for (std::size_t i = before; i + 4410 <= played.size(); ++i)
    if (std::equal(heard.begin() + static_cast<std::ptrdiff_t>(resumed),
                   heard.begin() + static_cast<std::ptrdiff_t>(resumed + 4410), played.begin() + static_cast<std::ptrdiff_t>(i))) {
      at = i;
      break;
    }
  ASSERT_LT(at, played.size()) << "after the silence the sound is not the file's";
  EXPECT_TRUE(std::equal(heard.begin() + static_cast<std::ptrdiff_t>(resumed), heard.end(),
                         played.begin() + static_cast<std::ptrdiff_t>(at)));
  // The device's buffer (one second) held part of the two seconds: at least
  // the rest was lost.
  const std::size_t skipped = at - before;
  EXPECT_GT(skipped, 44100u);
  // The pin measures the lost time on the clock at the restart, the device
  // a few microseconds apart: the same length to a sample or two.
  EXPECT_NEAR(static_cast<double>(lost), static_cast<double>(skipped), 2.0);
  // What was lost is all silence, and the silence is what was lost (a zero
  // of the file's own may touch either end of it).
  EXPECT_NEAR(static_cast<double>(silence), static_cast<double>(lost), 2.0);
}

}  // namespace
