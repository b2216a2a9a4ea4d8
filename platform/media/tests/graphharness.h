// The graph tests' harness: a live source of numbered frames and sinks that
// record each sample that reaches them and wake the test waiting for it.
// A test waits for what it needs ("five frames arrived"), never for a time;
// a count read after Stop returned is final, as Stop joins the streaming
// threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/media/baseclasses.h"
#include "platform/testsupport/testsupport.h"

namespace zel::test {

// The first four bytes of a sample: a NumberedSource's frame number.
inline std::uint32_t NumberOf(const BYTE* data, long size) {
  std::uint32_t n = 0;
  if (data && size >= static_cast<long>(sizeof n)) std::memcpy(&n, data, sizeof n);
  return n;
}

// One sample as it reached a sink.
struct Arrival {
  std::uint32_t number = 0;        // its first four bytes
  long size = 0;                   // its actual data length
  bool timed = false;              // it carried a time stamp
  REFERENCE_TIME start = 0, end = 0;
  REFERENCE_TIME received = 0;     // the graph clock (the steady clock in 100 ns) when it came
  std::uint32_t mark = 0;          // what the sink's inspector read from it
  std::vector<BYTE> bytes;         // its data, when the sink keeps data
  IMediaSample* sample = nullptr;  // identity only, not held
};

// Which arrivals keep a copy of their data.
enum class Keep { Nothing, Last, All };

// A sink with one input pin taking what matches `accepted`. Each sample is
// recorded on the streaming thread, then the waiting test is woken.
class HarnessSink : public CBaseFilter {
 public:
  using Inspector = std::function<std::uint32_t(const BYTE* data, long size)>;

  HarnessSink(const CMediaType& accepted, Keep keep, REFCLSID clsid = GUID_NULL)
      : CBaseFilter(u"Sink", nullptr, &m_lock, clsid), m_accepted(accepted), m_keep(keep) {
    HRESULT hr = S_OK;
    m_in = std::make_unique<In>(this, &hr);
    NonDelegatingAddRef();
  }
  ~HarnessSink() override {
    m_held.Reset();
    m_in.reset();
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_in.get() : nullptr; }
  CBasePin* InPin() { return m_in.get(); }

  // Set before streaming: overwrite each sample's data with `value` once
  // recorded (as an in-place effect would); keep the last sample referenced
  // (as a grabber keeping its current sample); read a mark from each sample.
  void Scribble(BYTE value) { m_scribble = value; }
  void HoldSamples(bool hold) {
    std::lock_guard lock(m_logLock);
    m_hold = hold;
    if (!hold) m_held.Reset();
  }
  void Inspect(Inspector inspector) { m_inspector = std::move(inspector); }

  // Waits until `n` samples have arrived; false only on a hang.
  bool WaitFrames(std::size_t n, std::chrono::milliseconds timeout = kHangGuard) {
    return WaitArrivals([n](const std::vector<Arrival>& all) { return all.size() >= n; }, timeout);
  }
  // Waits until `done(arrivals so far)` holds; asked at each arrival.
  template <typename Predicate>
  bool WaitArrivals(Predicate done, std::chrono::milliseconds timeout = kHangGuard) {
    std::unique_lock lock(m_logLock);
    return m_arrived.wait_for(lock, timeout, [&] { return done(std::as_const(m_arrivals)); });
  }

  std::size_t Count() {
    std::lock_guard lock(m_logLock);
    return m_arrivals.size();
  }
  std::vector<Arrival> Arrivals() {
    std::lock_guard lock(m_logLock);
    return m_arrivals;
  }
  std::vector<std::uint32_t> Numbers() {
    std::lock_guard lock(m_logLock);
    std::vector<std::uint32_t> numbers;
    for (const Arrival& a : m_arrivals) numbers.push_back(a.number);
    return numbers;
  }
  // The data of the last sample (empty with Keep::Nothing or before any).
  std::vector<BYTE> Last() {
    std::lock_guard lock(m_logLock);
    return m_arrivals.empty() ? std::vector<BYTE>{} : m_arrivals.back().bytes;
  }
  // Samples being received right now: none once Stop has returned.
  int Receiving() const { return m_receiving.load(); }

 private:
  class In final : public CBaseInputPin {
   public:
    In(HarnessSink* sink, HRESULT* hr) : CBaseInputPin(u"In", sink, &sink->m_lock, hr, u"In"), m_sink(sink) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
      return m_sink->m_accepted.Matches(type->Get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* sample) override {
      ++m_sink->m_receiving;
      const HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr == S_OK) m_sink->Record(sample);
      --m_sink->m_receiving;
      return hr;
    }

   private:
    HarnessSink* m_sink;
  };

 private:
  void Record(IMediaSample* sample) {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    Arrival a;
    a.size = sample->GetActualDataLength();
    a.number = NumberOf(p, a.size);
    a.timed = SUCCEEDED(sample->GetTime(&a.start, &a.end));
    a.received = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch()).count() / 100;
    if (m_inspector) a.mark = m_inspector(p, a.size);
    if (m_keep != Keep::Nothing) a.bytes.assign(p, p + a.size);
    a.sample = sample;
    if (m_scribble) std::memset(p, *m_scribble, static_cast<std::size_t>(a.size));
    {
      std::lock_guard lock(m_logLock);
      if (m_keep == Keep::Last && !m_arrivals.empty()) m_arrivals.back().bytes.clear();
      m_arrivals.push_back(std::move(a));
      if (m_hold) m_held = ComPtr<IMediaSample>(sample);
    }
    m_arrived.notify_all();
  }

  CCritSec m_lock;
  CMediaType m_accepted;
  Keep m_keep;
  std::optional<BYTE> m_scribble;
  Inspector m_inspector;
  std::atomic<int> m_receiving{0};
  std::mutex m_logLock;
  std::condition_variable m_arrived;
  std::vector<Arrival> m_arrivals;
  bool m_hold = false;
  ComPtr<IMediaSample> m_held;
  std::unique_ptr<In> m_in;
};

// A type of `major` (and `subtype`, unless GUID_NULL) with the format left open.
inline CMediaType AnyOf(const GUID& major, const GUID& subtype = GUID_NULL) {
  CMediaType type;
  type.Ptr()->majortype = major;
  type.Ptr()->subtype = subtype;
  return type;
}

// A renderer's stand-in: takes video (of `accepted`, when given more exactly).
class VideoSink : public HarnessSink {
 public:
  explicit VideoSink(Keep keep = Keep::Last, const CMediaType& accepted = AnyOf(MEDIATYPE_Video),
                     REFCLSID clsid = GUID_NULL)
      : HarnessSink(accepted, keep, clsid) {}
};

// A recorder's stand-in: takes audio and keeps every buffer's samples.
class AudioSink : public HarnessSink {
 public:
  explicit AudioSink(Keep keep = Keep::All) : HarnessSink(AnyOf(MEDIATYPE_Audio), keep) {}
  // The 16-bit samples of every buffer so far, one after another.
  std::vector<std::int16_t> Samples() {
    std::vector<std::int16_t> all;
    for (const Arrival& a : Arrivals()) {
      const std::size_t n = a.bytes.size() / sizeof(std::int16_t);
      const std::size_t at = all.size();
      all.resize(at + n);
      if (n) std::memcpy(all.data() + at, a.bytes.data(), n * sizeof(std::int16_t));
    }
    return all;
  }
};

// A live source: one output pin of the offered video subtypes at `width` x
// `height`; frame n carries n in its first four bytes and the rest zero. It
// makes a frame a millisecond, as a fast device would.
struct SourceOptions {
  std::vector<GUID> offered{MEDIASUBTYPE_RGB24};
  long buffers = 2;
  int width = 8, height = 4;
};
class NumberedSource final : public CBaseFilter {
 public:
  using Options = SourceOptions;
  explicit NumberedSource(Options options = {})
      : CBaseFilter(u"Source", nullptr, &m_lock, GUID_NULL), m_options(std::move(options)) {
    HRESULT hr = S_OK;
    m_stream = std::make_unique<Stream>(this, &hr);
    NonDelegatingAddRef();
  }
  ~NumberedSource() override { m_stream.reset(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_stream.get() : nullptr; }
  CBasePin* Out() { return m_stream.get(); }

  // Frames filled so far (delivered or not).
  int Filled() const { return m_filled.load(); }
  int ThreadsStarted() const { return m_threadsStarted.load(); }
  bool ThreadRunning() const { return m_threadRunning.load(); }

 private:
  class Stream final : public CSourceStream {
   public:
    Stream(NumberedSource* source, HRESULT* hr) : CSourceStream(u"Stream", hr, source, u"Out"), m_source(source) {}
    HRESULT GetMediaType(int position, CMediaType* type) override {
      const Options& o = m_source->m_options;
      if (position < 0 || position >= static_cast<int>(o.offered.size())) return VFW_S_NO_MORE_ITEMS;
      *type = zel::media::VideoType(o.offered[static_cast<std::size_t>(position)], o.width, o.height, 333333);
      return S_OK;
    }
    HRESULT CheckMediaType(const CMediaType* type) override {
      for (const GUID& sub : m_source->m_options.offered)
        if (type->Major() == MEDIATYPE_Video && type->Sub() == sub) return S_OK;
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
      const Options& o = m_source->m_options;
      ALLOCATOR_PROPERTIES want{o.buffers, o.width * o.height * 4, 1, 0}, actual{};
      return allocator->SetProperties(&want, &actual);
    }
    HRESULT OnThreadStartPlay() override {
      ++m_source->m_threadsStarted;
      m_source->m_threadRunning = true;
      return S_OK;
    }
    void OnThreadDestroy() override { m_source->m_threadRunning = false; }
    HRESULT FillBuffer(IMediaSample* sample) override {
      // The device's pace, not a wait for anything: Stop ends it early.
      if (!WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(1))) return E_ABORT;
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      std::memset(p, 0, static_cast<std::size_t>(sample->GetSize()));
      const std::uint32_t n = m_next++;
      std::memcpy(p, &n, sizeof n);
      const CMediaType& type = CurrentMediaType();
      sample->SetActualDataLength(static_cast<long>(type.Get().lSampleSize));
      ++m_source->m_filled;
      return S_OK;
    }

   private:
    NumberedSource* m_source;
    std::uint32_t m_next = 0;
  };

  CCritSec m_lock;
  Options m_options;
  std::atomic<int> m_filled{0}, m_threadsStarted{0};
  std::atomic<bool> m_threadRunning{false};
  std::unique_ptr<Stream> m_stream;
};

}  // namespace zel::test
