// The microphones of this machine: ALSA capture PCMs in the audio input
// category, after the virtual microphone.
//
// Listed are the PCMs a user would pick: each sound card's capture devices,
// opened through the plug layer ("plughw:CARD=<id>,DEV=<n>") so that any
// card gives the one format the graph uses, and the configured PCMs that
// describe themselves with a hint (the sound server, a user's own
// definitions). Card-specific aliases (names with ':') and "null" are left
// out: they repeat a card or capture nothing.
//
// The filter gives what the virtual microphone gives: 16-bit mono PCM at
// 44.1 kHz in 100 ms buffers, stamped on the graph clock by the samples read
// so far, so the timestamps run on without a gap. Reading never blocks: the
// PCM is non-blocking and its descriptors are polled together with the pin's
// stop signal. A PCM without a timer (ALSA's file and null plugins) answers
// at once, so no buffer leaves before the wall clock has reached its end,
// which keeps a recording at its pace whatever the PCM. ALSA's own messages
// are silenced: a machine without sound lists nothing and prints nothing.
// This ALSA's header declares the thread's own error handler outside its C
// linkage block.
extern "C" {
#include <alsa/asoundlib.h>
}
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"
#include "platform/media/baseclasses.h"
#include "platform/media/capture/internal/capturepin.h"
#include "platform/media/capture/internal/providers.h"
#include "platform/media/deviceregistry.h"
#include "platform/devices/virtualdevices.h"

namespace zel::media {
namespace {

using capture::Clock;
using capture::ClockTime;

inline constexpr CLSID CLSID_AlsaMicrophone = zel::MakeGuid("{5A4C0C05-6B1D-4E0A-9C3F-2D7A1B5E8F40}");

constexpr unsigned kRate = 44100;
// Room for the reading thread to be held without an overrun.
constexpr unsigned kLatencyMicroseconds = 1'000'000;
// Room for the delivery to be held without losing what was read.
constexpr unsigned kRingSeconds = 4;
// Bounds every wait even if a stop signal were missed.
constexpr int kPollMilliseconds = 100;

// ALSA reports configuration trouble on standard error; the list and the
// filter answer with results instead. The handler is the calling thread's
// alone, so other users of ALSA in the process keep theirs.
void Silent(const char*, int, const char*, int, const char*, va_list) {}

class QuietAlsa {
 public:
  QuietAlsa() : m_previous(snd_lib_error_set_local(Silent)) {}
  ~QuietAlsa() { snd_lib_error_set_local(m_previous); }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  snd_local_error_handler_t m_previous;
};

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct CtlCloser {
  void operator()(snd_ctl_t* ctl) const { snd_ctl_close(ctl); }
};

struct AlsaDevice {
  std::string pcm;  // the name the PCM is opened by
  std::u16string friendlyName;
  std::u16string devicePath;
};

// A device path's id keeps letters, digits and ". _ -"; any other byte is
// written "%XX", so two PCM names never share an id.
std::string PathId(std::string_view kind, std::string_view name) {
  std::string id = "alsa_";
  id += kind;
  id += '_';
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '.' || c == '_' ||
        c == '-') {
      id += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", u);
      id += escaped;
    }
  }
  return id;
}

void AddCardDevices(int card, std::vector<AlsaDevice>& devices) {
  snd_ctl_t* raw = nullptr;
  const std::string ctlName = "hw:" + std::to_string(card);
  if (snd_ctl_open(&raw, ctlName.c_str(), SND_CTL_NONBLOCK) < 0) return;
  const std::unique_ptr<snd_ctl_t, CtlCloser> ctl(raw);
  snd_ctl_card_info_t* cardInfo = nullptr;
  snd_pcm_info_t* pcmInfo = nullptr;
  snd_ctl_card_info_alloca(&cardInfo);
  snd_pcm_info_alloca(&pcmInfo);
  if (snd_ctl_card_info(ctl.get(), cardInfo) < 0) return;
  const std::string cardId = snd_ctl_card_info_get_id(cardInfo);
  const std::string cardName = snd_ctl_card_info_get_name(cardInfo);
  int device = -1;
  while (snd_ctl_pcm_next_device(ctl.get(), &device) >= 0 && device >= 0) {
    snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
    snd_pcm_info_set_subdevice(pcmInfo, 0);
    snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
    // A playback-only device has no capture information.
    if (snd_ctl_pcm_info(ctl.get(), pcmInfo) < 0) continue;
    std::string friendly = cardName;
    friendly += ": ";
    friendly += snd_pcm_info_get_name(pcmInfo);
    AlsaDevice d;
    d.pcm = "plughw:CARD=" + cardId;
    d.pcm += ",DEV=" + std::to_string(device);
    d.friendlyName = Utf8ToUtf16(friendly);
    d.devicePath = MicrophoneDevicePath(PathId("hw", cardId + "_" + std::to_string(device)));
    devices.push_back(std::move(d));
  }
}

std::string Hint(const void* hint, const char* what) {
  char* value = snd_device_name_get_hint(hint, what);
  std::string text = value ? value : "";
  std::free(value);
  return text;
}

void AddConfiguredDevices(std::vector<AlsaDevice>& devices) {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return;
  for (void** h = hints; *h; ++h) {
    const std::string name = Hint(*h, "NAME");
    if (name.empty() || name.find(':') != std::string::npos || name == "null") continue;
    // No IOID means both directions.
    if (Hint(*h, "IOID") == "Output") continue;
    const std::string description = Hint(*h, "DESC");
    const std::string firstLine = description.substr(0, description.find('\n'));
    if (firstLine.empty()) continue;
    AlsaDevice d;
    d.pcm = name;
    d.friendlyName = Utf8ToUtf16(firstLine);
    d.devicePath = MicrophoneDevicePath(PathId("pcm", name));
    devices.push_back(std::move(d));
  }
  snd_device_name_free_hint(hints);
}

std::vector<AlsaDevice> ListAlsaMicrophones() {
  const QuietAlsa quiet;
  std::vector<AlsaDevice> devices;
  int card = -1;
  while (snd_card_next(&card) >= 0 && card >= 0) AddCardDevices(card, devices);
  AddConfiguredDevices(devices);
  return devices;
}

// What an ALSA error (a negative error number) means to the graph: the map
// the cameras use, a PCM that is no longer there being a microphone gone.
HRESULT OpenError(int err) { return HresultFromErrno(-err == ENOENT ? ENODEV : -err); }

bool Gone(long err) { return err == -ENODEV || err == -ENXIO || err == -ENOENT || err == -EBADFD; }

HRESULT OpenWithFormat(const std::string& name, Pcm* pcm) {
  snd_pcm_t* raw = nullptr;
  int err = snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) return OpenError(err);
  pcm->reset(raw);
  err = snd_pcm_set_params(raw, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kRate, 1,
                           kLatencyMicroseconds);
  if (err < 0) {
    pcm->reset();
    return err == -EINVAL ? HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) : OpenError(err);
  }
  return S_OK;
}

// Opens the PCM in the graph's format; a configured PCM that cannot convert
// by itself gets the plug layer in front.
HRESULT OpenCapture(const std::string& name, Pcm* pcm) {
  const QuietAlsa quiet;
  HRESULT hr = OpenWithFormat(name, pcm);
  if (hr == HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) && name.rfind("plug", 0) != 0)
    hr = OpenWithFormat("plug:" + name, pcm);
  return hr;
}

// What the microphone heard, by sample number since the stream started,
// the last kRingSeconds of it: the reading thread writes, the streaming
// thread takes. Neither waits on the other for longer than a copy.
class SoundRing {
 public:
  static constexpr std::uint64_t kCapacity = static_cast<std::uint64_t>(kRate) * kRingSeconds;

  SoundRing() : m_ring(kCapacity) {}

  void Reset() {
    std::lock_guard lock(m_lock);
    m_written = 0;
    m_ended = false;
  }
  void Write(const std::int16_t* samples, std::uint64_t n) { Put(samples, n); }
  void WriteSilence(std::uint64_t n) { Put(nullptr, n); }
  // No more will come: the device went away or failed.
  void End() {
    {
      std::lock_guard lock(m_lock);
      m_ended = true;
    }
    m_more.notify_all();
  }
  void Wake() {
    { std::lock_guard lock(m_lock); }
    m_more.notify_all();
  }
  std::uint64_t Written() {
    std::lock_guard lock(m_lock);
    return m_written;
  }
  // Samples [from, from + n) into `into`, once they have all been heard;
  // false when the stream ends or `stopping` says so first. Samples the ring
  // no longer holds (the taker fell more than the ring behind) come out as
  // silence, counted in `lost`.
  template <typename Stopping>
  bool Take(std::uint64_t from, std::uint64_t n, std::int16_t* into, std::uint64_t* lost, Stopping stopping) {
    std::unique_lock lock(m_lock);
    m_more.wait(lock, [&] { return m_written >= from + n || m_ended || stopping(); });
    if (m_written < from + n) return false;
    const std::uint64_t oldest = m_written > kCapacity ? m_written - kCapacity : 0;
    *lost = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t at = from + i;
      if (at < oldest) {
        into[i] = 0;
        ++*lost;
      } else {
        into[i] = m_ring[at % kCapacity];
      }
    }
    return true;
  }

 private:
  void Put(const std::int16_t* samples, std::uint64_t n) {
    {
      std::lock_guard lock(m_lock);
      // More than the ring holds: only its last part stays.
      const std::uint64_t skip = n > kCapacity ? n - kCapacity : 0;
      for (std::uint64_t i = skip; i < n; ++i) m_ring[(m_written + i) % kCapacity] = samples ? samples[i] : 0;
      m_written += n;
    }
    m_more.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_more;
  std::vector<std::int16_t> m_ring;
  std::uint64_t m_written = 0;
  bool m_ended = false;
};

class AlsaMicrophoneFilter;

// Two threads: the microphone's own reads the PCM as soon as it has
// something and keeps it in the ring; the pin's streaming thread takes 100 ms
// buffers from the ring and delivers them. However long the delivery takes
// (the multiplexer, a graph lock, a busy machine), the PCM is read on time,
// so the device's buffer does not overrun; the ring absorbs the wait. When
// sound was lost all the same (the reading thread itself was held longer
// than the device's buffer lasts), the lost time is filled with silence of
// its length and counted, so the sound keeps its length and its place
// beside the picture.
class AlsaMicrophonePin final : public capture::MicrophonePinBase, public capture::DroppedFrameCount {
 public:
  AlsaMicrophonePin(AlsaMicrophoneFilter* filter, snd_pcm_t* pcm, HRESULT* hr);
  ~AlsaMicrophonePin() override;
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), object);
    return MicrophonePinBase::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT OnThreadStartPlay() override;
  void OnThreadDestroy() override;
  HRESULT FillBuffer(IMediaSample* sample) override;

  // Counted in sample frames: lost (filled with silence) and delivered.
  HRESULT GetAverageFrameSize(long* bytes) override {
    if (!bytes) return E_POINTER;
    *bytes = 2;
    return S_OK;
  }

 private:
  // The moment the stream's `samples`-th sample was heard.
  Clock::time_point SampleTime(std::uint64_t samples) const {
    return m_start + std::chrono::nanoseconds(samples * 1'000'000'000 / kRate);
  }
  // Samples the wall clock says have been heard since the start.
  std::uint64_t HeardByTheClock() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_start).count();
    return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) * kRate / 1'000'000'000 : 0;
  }
  void ReadLoop();
  long ReadSome(std::int16_t* into, long frames);
  void FillLostTime();
  bool WaitReadable();
  bool Stopping() const { return m_stopping.load(); }
  void SignalStop();
  void StopReader();

  AlsaMicrophoneFilter* m_filter;
  snd_pcm_t* m_pcm;
  int m_stop;  // eventfd, readable while the pin is stopping
  std::vector<pollfd> m_polls;
  Clock::time_point m_start;
  std::uint64_t m_samples = 0;  // taken from the ring so far
  SoundRing m_ring;
  std::thread m_reader;
  std::atomic<bool> m_stopping{false};
  // A PCM that answers ahead of the clock (ALSA's file and null plugins have
  // no timer) is read at the clock's pace instead.
  bool m_untimed = false;
};

class AlsaMicrophoneFilter final : public CBaseFilter {
 public:
  AlsaMicrophoneFilter(Pcm pcm, HRESULT* hr)
      : CBaseFilter(u"ALSA microphone", nullptr, &m_lock, CLSID_AlsaMicrophone), m_pcm(std::move(pcm)) {
    m_pin.reset(new (std::nothrow) AlsaMicrophonePin(this, m_pcm.get(), hr));
    if (!m_pin) *hr = E_OUTOFMEMORY;
  }
  // The pin's threads read the PCM: they end before the PCM closes.
  ~AlsaMicrophoneFilter() override { m_pin.reset(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }

 private:
  CCritSec m_lock;
  Pcm m_pcm;
  std::unique_ptr<AlsaMicrophonePin> m_pin;
};

AlsaMicrophonePin::AlsaMicrophonePin(AlsaMicrophoneFilter* filter, snd_pcm_t* pcm, HRESULT* hr)
    : MicrophonePinBase(filter, hr),
      m_filter(filter),
      m_pcm(pcm),
      m_stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (m_stop < 0) {
    *hr = HresultFromErrno(errno);
    return;
  }
  const int count = snd_pcm_poll_descriptors_count(m_pcm);
  m_polls.resize(static_cast<std::size_t>(count > 0 ? count : 0) + 1);
  m_polls[0] = {m_stop, POLLIN, 0};
  if (count > 0 && snd_pcm_poll_descriptors(m_pcm, m_polls.data() + 1, static_cast<unsigned>(count)) != count)
    *hr = E_FAIL;
}

AlsaMicrophonePin::~AlsaMicrophonePin() {
  // A filter released while streaming: its threads end here, while what
  // they read still exists.
  SignalStop();
  CSourceStream::Inactive();
  StopReader();
  if (m_stop >= 0) close(m_stop);
}

void AlsaMicrophonePin::SignalStop() {
  m_stopping = true;
  m_ring.Wake();
  if (m_stop < 0) return;
  const std::uint64_t one = 1;
  while (write(m_stop, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void AlsaMicrophonePin::StopReader() {
  if (!m_reader.joinable()) return;
  SignalStop();
  m_reader.join();
}

HRESULT AlsaMicrophonePin::Active() {
  std::uint64_t pending = 0;
  while (read(m_stop, &pending, sizeof pending) < 0 && errno == EINTR) {
  }
  m_stopping = false;
  return CapturePinBase::Active();
}

HRESULT AlsaMicrophonePin::Inactive() {
  SignalStop();
  return CapturePinBase::Inactive();
}

HRESULT AlsaMicrophonePin::OnThreadStartPlay() {
  const QuietAlsa quiet;
  snd_pcm_drop(m_pcm);
  const int err = snd_pcm_prepare(m_pcm);
  if (err < 0) return OpenError(err);
  m_ring.Reset();
  m_samples = 0;
  m_untimed = false;
  m_start = Clock::now();
  // A capture PCM may refuse to start until it is read; reading starts it then.
  snd_pcm_start(m_pcm);
  try {
    m_reader = std::thread([this] { ReadLoop(); });
  } catch (const std::system_error&) {
    snd_pcm_drop(m_pcm);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void AlsaMicrophonePin::OnThreadDestroy() {
  StopReader();
  const QuietAlsa quiet;
  snd_pcm_drop(m_pcm);
}

// Waits until the PCM has something to read or the pin stops; false on stop.
bool AlsaMicrophonePin::WaitReadable() {
  for (;;) {
    if (Stopping()) return false;
    const int n = poll(m_polls.data(), m_polls.size(), kPollMilliseconds);
    if (n < 0 && errno != EINTR) return false;
    if (m_polls[0].revents) return false;
    if (n <= 0 || m_polls.size() == 1) return !Stopping();
    unsigned short events = 0;
    snd_pcm_poll_descriptors_revents(m_pcm, m_polls.data() + 1, static_cast<unsigned>(m_polls.size() - 1), &events);
    // Errors are read back by the next read, which says what they were.
    if (events & (POLLIN | POLLERR | POLLNVAL)) return true;
  }
}

// The device lost what it heard while nobody read: the stream goes on at
// the clock's count, the time between is silence.
void AlsaMicrophonePin::FillLostTime() {
  const std::uint64_t heard = HeardByTheClock();
  const std::uint64_t written = m_ring.Written();
  if (heard <= written) return;
  m_ring.WriteSilence(heard - written);
  m_dropped += heard - written;
}

// Frames read into `into` (at most `frames`), 0 when nothing is ready, or a
// negative ALSA error the stream cannot recover from.
long AlsaMicrophonePin::ReadSome(std::int16_t* into, long frames) {
  const snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, into, static_cast<snd_pcm_uframes_t>(frames));
  if (n >= 0) return static_cast<long>(n);
  if (n == -EAGAIN || n == -EINTR) return 0;
  if (Gone(n) || snd_pcm_state(m_pcm) == SND_PCM_STATE_DISCONNECTED) return -ENODEV;
  // An overrun or a suspend: the stream goes on after the samples that were lost.
  if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) return static_cast<long>(n);
  if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(m_pcm);
  FillLostTime();
  return 0;
}

void AlsaMicrophonePin::ReadLoop() {
  const QuietAlsa quiet;
  std::vector<std::int16_t> chunk(kSamplesPerBuffer);
  while (!Stopping()) {
    long want = kSamplesPerBuffer;
    if (m_untimed) {
      const std::uint64_t heard = HeardByTheClock(), written = m_ring.Written();
      if (heard <= written) {
        // Wakes when the next few milliseconds are due, or at once on stop.
        poll(m_polls.data(), 1, 5);
        continue;
      }
      want = static_cast<long>(std::min<std::uint64_t>(heard - written, kSamplesPerBuffer));
    }
    const long n = ReadSome(chunk.data(), want);
    if (n < 0) {
      // The stream ends: a microphone that went away ends it as an unplugged
      // virtual one does; another error is the graph's to hear.
      if (n != -ENODEV) m_filter->NotifyEvent(EC_ERRORABORT, OpenError(static_cast<int>(n)), 0);
      break;
    }
    if (n == 0) {
      if (!WaitReadable()) break;
      continue;
    }
    m_ring.Write(chunk.data(), static_cast<std::uint64_t>(n));
    // Ahead of the clock by more than a buffer and any sound card's drift:
    // this PCM has no timer of its own.
    const std::uint64_t heard = HeardByTheClock(), written = m_ring.Written();
    if (!m_untimed && written > heard + kSamplesPerBuffer + heard / 1000) m_untimed = true;
  }
  m_ring.End();
}

HRESULT AlsaMicrophonePin::FillBuffer(IMediaSample* sample) {
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  if (sample->GetSize() < kSamplesPerBuffer * 2) return VFW_E_BUFFER_OVERFLOW;
  auto* samples = reinterpret_cast<std::int16_t*>(buffer);
  std::uint64_t lost = 0;
  if (!m_ring.Take(m_samples, kSamplesPerBuffer, samples, &lost, [this] { return Stopping() || StopRequested(); }))
    return E_ABORT;
  m_dropped += lost;
  const std::uint64_t first = m_samples;
  m_samples += kSamplesPerBuffer;
  // Never ahead of the wall clock, whatever the PCM's own pace.
  if (!WaitUntil(SampleTime(m_samples))) return E_ABORT;
  if (Held()) return S_FALSE;
  sample->SetActualDataLength(kSamplesPerBuffer * 2);
  const REFERENCE_TIME start = ClockTime(SampleTime(first)) - m_filter->StartTime();
  const REFERENCE_TIME end = ClockTime(SampleTime(m_samples)) - m_filter->StartTime();
  sample->SetTime(&start, &end);
  m_delivered += kSamplesPerBuffer;
  return S_OK;
}

HRESULT BindAlsaMicrophone(const std::string& name, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  Pcm pcm;
  HRESULT hr = OpenCapture(name, &pcm);
  if (FAILED(hr)) return hr;
  hr = S_OK;
  auto* filter = new (std::nothrow) AlsaMicrophoneFilter(std::move(pcm), &hr);
  if (!filter) return E_OUTOFMEMORY;
  filter->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = filter->NonDelegatingQueryInterface(iid, object);
  filter->NonDelegatingRelease();
  return hr;
}

}  // namespace

std::vector<DeviceEntry> AlsaDevicesOf(REFGUID category) {
  std::vector<DeviceEntry> entries;
  if (category != CLSID_AudioInputDeviceCategory) return entries;
  for (AlsaDevice& device : ListAlsaMicrophones()) {
    DeviceEntry e;
    e.category = category;
    e.friendlyName = std::move(device.friendlyName);
    e.devicePath = std::move(device.devicePath);
    e.displayName = u"@device:pnp:" + e.devicePath;
    e.bind = [name = std::move(device.pcm)](REFIID iid, void** object) { return BindAlsaMicrophone(name, iid, object); };
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace zel::media
