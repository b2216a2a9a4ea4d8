/*
 * Tests the media base classes by building small filter chains and running real streaming threads
 * through them. A numbered source feeds a transform, and a sink or renderer records what arrives,
 * so order, loss and changes can be read from frame numbers and from byte 4. Chain and CopyChain
 * own their filters, and on the way out they stop, disconnect and release them, checking that no
 * reference is left. Where timing matters, the tests wait for a condition or for a thread to
 * sleep. The remaining tests cover media types, pin connection and the allocator by direct calls.
 */
#include "platform/media/baseclasses.h"
#include "platform/media/tests/eventgraph.h"
#include "platform/media/tests/graphharness.h"
#include "platform/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using zel::ComPtr;
using namespace std::chrono_literals;

// Small frames keep the tests quick: in RGB24 one frame is 8 * 4 * 3 = 96 bytes.
constexpr int kW = 8, kH = 4;

using zel::test::EventGraph;

using zel::test::Arrival;
using zel::test::Keep;
using zel::test::NumberedSource;
using zel::test::VideoSink;

// A source offering `offered`, in the order given, at the tests' frame size.
NumberedSource* MakeSource(std::vector<GUID> offered, long buffers = 2) {
  return new NumberedSource({.offered = std::move(offered), .buffers = buffers, .width = kW, .height = kH});
}

// What TestTransform does with a frame: pass each one, drop those with odd numbers, or break at
// number 3 by a failure code or by an exception.
enum class Mode { Pass, DropOdd, FailAt3, ThrowAt3 };

// An in-place transform that takes RGB24 only and adds 1 to byte 4 (the first
// after the frame's number).
class TestTransform final : public CTransInPlaceFilter {
 public:
  explicit TestTransform(Mode mode) : CTransInPlaceFilter(u"T", nullptr, GUID_NULL, nullptr), m_mode(mode) {
    // Takes the creator's own reference, so the test that made the filter ends it with one Release
    // and can check that the answer is 0.
    NonDelegatingAddRef();
  }
  HRESULT CheckInputType(const CMediaType* type) override {
    return type->Major() == MEDIATYPE_Video && type->Sub() == MEDIASUBTYPE_RGB24 ? S_OK : E_INVALIDARG;
  }
  HRESULT Transform(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const std::uint32_t n = zel::test::NumberOf(p, sample->GetActualDataLength());
    // S_FALSE is a success code that means "do not deliver this one", so streaming continues after
    // it.
    if (m_mode == Mode::DropOdd && n % 2) return S_FALSE;
    if (m_mode == Mode::FailAt3 && n == 3) return E_UNEXPECTED;
    if (m_mode == Mode::ThrowAt3 && n == 3) throw std::runtime_error("transform broke");
    p[4] = static_cast<BYTE>(p[4] + 1);
    return S_OK;
  }
  CBasePin* In() { return GetPin(0); }
  CBasePin* Out() { return GetPin(1); }

 private:
  Mode m_mode;
};

// Runs a chain as a graph does: downstream first.
void RunChain(std::initializer_list<IBaseFilter*> upstreamFirst) {
  std::vector<IBaseFilter*> filters(upstreamFirst);
  // The filters are given source first and walked backwards, so each is running before anything
  // upstream can send it a frame. A failed ASSERT here leaves only this helper; the calling test
  // goes on.
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) ASSERT_EQ((*it)->Run(0), S_OK);
}
// Walks the same way as RunChain, so the source is stopped last.
void StopChain(std::initializer_list<IBaseFilter*> upstreamFirst) {
  std::vector<IBaseFilter*> filters(upstreamFirst);
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) ASSERT_EQ((*it)->Stop(), S_OK);
}

TEST(MediaTypeTest, CopiesOwnTheirFormatBlockAndPartialTypesMatchAnything) {
  const CMediaType rgb = zel::media::VideoType(MEDIASUBTYPE_RGB24, 640, 480, 333333);
  ASSERT_NE(rgb.VideoInfo(), nullptr);
  // The sample size follows from the picture: 640 * 480 * 3 = 921600 bytes.
  EXPECT_EQ(rgb.Get().lSampleSize, 640u * 480 * 3);
  EXPECT_EQ(rgb.VideoInfo()->bmiHeader.biBitCount, 24);
  CMediaType copy = rgb;
  // Different block addresses with equal contents show that the copy has a format block of its
  // own, so neither type frees the other's.
  EXPECT_NE(copy.Get().pbFormat, rgb.Get().pbFormat);
  EXPECT_TRUE(copy.Matches(rgb.Get()));

  // Only the major type is set. The empty subtype and format then match any video type, while
  // audio still differs in the major type.
  CMediaType anyVideo;
  anyVideo.Ptr()->majortype = MEDIATYPE_Video;
  EXPECT_TRUE(anyVideo.Matches(rgb.Get()));
  CMediaType audio = zel::media::PcmAudioType(44100, 1);
  EXPECT_FALSE(anyVideo.Matches(audio.Get()));

  // The handed-out type lives on the heap with its own format block, and DeleteMediaType frees
  // both.
  AM_MEDIA_TYPE* handed = CreateMediaType(rgb.Ptr());
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(handed->cbFormat, sizeof(VIDEOINFOHEADER));
  DeleteMediaType(handed);
}

// A full-range picture's record rides after the video-info header; a
// studio-range type stays the plain header, and stray bytes there say nothing.
TEST(MediaTypeTest, TheRangeRidesAfterTheVideoInfoHeaderOnlyWhenFull) {
  const CMediaType plain = zel::media::VideoType(MEDIASUBTYPE_YUY2, 640, 480, 333333);
  EXPECT_EQ(zel::media::RangeOf(plain.Get()), YuvRange::Studio);
  CMediaType full = plain;
  ASSERT_TRUE(zel::media::SetRange(full, YuvRange::Full));
  EXPECT_EQ(zel::media::RangeOf(full.Get()), YuvRange::Full);
  // The format block grows by exactly the range record, and the video-info header in front of it
  // stays as it was.
  EXPECT_EQ(full.Get().cbFormat, sizeof(VIDEOINFOHEADER) + sizeof(VIDEORANGEINFO));
  ASSERT_NE(full.VideoInfo(), nullptr);
  EXPECT_EQ(std::memcmp(full.VideoInfo(), plain.VideoInfo(), sizeof(VIDEOINFOHEADER)), 0) << "the header unchanged";
  EXPECT_EQ(zel::media::RangeOf(*CMediaType(full).Ptr()), YuvRange::Full) << "copies keep it";

  CMediaType studio = full;
  // Going back to studio range must take the record off again; if it were left there, the type
  // would no longer match the plain one in both directions.
  ASSERT_TRUE(zel::media::SetRange(studio, YuvRange::Studio));
  EXPECT_EQ(zel::media::RangeOf(studio.Get()), YuvRange::Studio);
  EXPECT_TRUE(studio.Matches(plain.Get())) << "byte for byte the plain type";
  EXPECT_TRUE(plain.Matches(studio.Get()));

  // Whatever else follows a header: another tag, or the tag with another value.
  for (const VIDEORANGEINFO stray : {VIDEORANGEINFO{0x12345678, 1}, VIDEORANGEINFO{kVideoRangeTag, 7}}) {
    // Builds by hand a block of the same size as a full-range one, so that the size alone cannot
    // be what RangeOf goes by.
    BYTE block[sizeof(VIDEOINFOHEADER) + sizeof(VIDEORANGEINFO)];
    std::memcpy(block, plain.VideoInfo(), sizeof(VIDEOINFOHEADER));
    std::memcpy(block + sizeof(VIDEOINFOHEADER), &stray, sizeof stray);
    CMediaType other = plain;
    ASSERT_TRUE(other.SetFormat(block, sizeof block));
    EXPECT_EQ(zel::media::RangeOf(other.Get()), YuvRange::Studio) << stray.tag << " " << stray.range;
  }

  // Only a type with a video-info block can say it.
  CMediaType audio = zel::media::PcmAudioType(44100, 1);
  // The refused call must leave the audio format as it was, as its unchanged size shows.
  EXPECT_FALSE(zel::media::SetRange(audio, YuvRange::Full));
  EXPECT_EQ(audio.Get().cbFormat, sizeof(WAVEFORMATEX));
  // This one is video but has no format block, so there is no header for the record to follow.
  CMediaType open;
  open.Ptr()->majortype = MEDIATYPE_Video;
  EXPECT_FALSE(zel::media::SetRange(open, YuvRange::Full));
  EXPECT_EQ(zel::media::RangeOf(open.Get()), YuvRange::Studio);
}

TEST(PinTest, ConnectionAgreesOnATypeBothSidesTakeAndDisconnects) {
  // The source offers YUY2 first, which the transform refuses, so the connection must go on to the
  // second offer, RGB24.
  auto* source = MakeSource({MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24});
  auto* transform = new TestTransform(Mode::Pass);
  ASSERT_EQ(source->Out()->Connect(transform->In(), nullptr), S_OK);
  EXPECT_EQ(transform->In()->CurrentMediaType().Sub(), MEDIASUBTYPE_RGB24);

  ComPtr<IPin> peer;
  ASSERT_EQ(transform->In()->ConnectedTo(peer.GetAddressOf()), S_OK);
  EXPECT_EQ(peer.Get(), static_cast<IPin*>(source->Out()));
  // A second Connect on a connected pin is refused, and the standing connection is not replaced.
  EXPECT_EQ(source->Out()->Connect(transform->In(), nullptr), VFW_E_ALREADY_CONNECTED);

  PIN_INFO info{};
  ASSERT_EQ(transform->In()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(std::u16string(info.achName), u"Input");
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(transform));
  // QueryPinInfo hands out the filter with a reference. Without this Release the count check at
  // the end of the test would fail.
  info.pFilter->Release();

  // Both halves, as a graph disconnects.
  EXPECT_EQ(transform->In()->Disconnect(), S_OK);
  EXPECT_EQ(source->Out()->Disconnect(), S_OK);
  // Disconnecting a pin that is already free is no error, but S_FALSE tells it apart from a real
  // disconnect.
  EXPECT_EQ(source->Out()->Disconnect(), S_FALSE);
  // Gives back the reference to the source's pin, and makes sure the null checked below comes from
  // the failed call.
  peer.Reset();
  EXPECT_EQ(transform->In()->ConnectedTo(peer.GetAddressOf()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer.Get(), nullptr);

  // An output cannot connect to an output; a type nobody takes is refused.
  auto* yuyOnly = MakeSource({MEDIASUBTYPE_YUY2});
  EXPECT_EQ(source->Out()->Connect(yuyOnly->Out(), nullptr), VFW_E_INVALID_DIRECTION);
  // The source has only YUY2 and the transform takes only RGB24. After the failed attempt the
  // input must still be free.
  EXPECT_FALSE(SUCCEEDED(yuyOnly->Out()->Connect(transform->In(), nullptr)));
  EXPECT_FALSE(transform->In()->IsConnected());

  // Every reference handed out came back: the creators' own ones end them.
  EXPECT_EQ(yuyOnly->Release(), 0u);
  EXPECT_EQ(transform->Release(), 0u);
  EXPECT_EQ(source->Release(), 0u);
}

// Source, in-place transform and sink, joined to an event graph and connected as RGB24, ready for
// RunChain. The filters are raw pointers, each with the one reference taken at creation; the
// destructor gives it back.
struct Chain {
  explicit Chain(Mode mode, long buffers = 2)
      : source(MakeSource({MEDIASUBTYPE_RGB24}, buffers)), transform(new TestTransform(mode)), sink(new VideoSink(Keep::All)) {
    graph.Attach(new EventGraph);
    source->JoinFilterGraph(graph.Get(), u"Source");
    transform->JoinFilterGraph(graph.Get(), u"T");
    sink->JoinFilterGraph(graph.Get(), u"Sink");
    // EXPECT is used here because a fatal ASSERT returns from its function, which a constructor
    // does not allow.
    EXPECT_EQ(source->Out()->Connect(transform->In(), nullptr), S_OK);
    EXPECT_EQ(transform->Out()->Connect(sink->GetPin(0), nullptr), S_OK);
  }
  // Stops the filters again even if the test already did, since a failed ASSERT may have ended it
  // early. Both pins of each connection are disconnected, because each holds a reference to its
  // peer. Only then can the final counts be 0.
  ~Chain() {
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(source), static_cast<IBaseFilter*>(transform),
                           static_cast<IBaseFilter*>(sink)})
      f->Stop();
    source->Out()->Disconnect();
    transform->In()->Disconnect();
    transform->Out()->Disconnect();
    sink->GetPin(0)->Disconnect();
    EXPECT_EQ(sink->Release(), 0u);
    EXPECT_EQ(transform->Release(), 0u);
    EXPECT_EQ(source->Release(), 0u);
  }
  std::vector<std::pair<long, HRESULT>> Events() {
    return static_cast<EventGraph*>(graph.Get())->Events();
  }
  ComPtr<IFilterGraph> graph;
  NumberedSource* source;
  TestTransform* transform;
  VideoSink* sink;
};

TEST(StreamingTest, FramesArriveInOrderChangedInPlaceAndStopEndsTheThread) {
  Chain chain(Mode::Pass);
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    RunChain({chain.source, chain.transform, chain.sink});
    // The sink keeps its arrivals over all cycles, so the target rises from 10 to 20 to 30 and
    // each cycle must bring new frames.
    ASSERT_TRUE(chain.sink->WaitFrames(10 * (cycle + 1)));
    StopChain({chain.source, chain.transform, chain.sink});
    // Stop returned after the streaming thread ended: nothing is on its way.
    EXPECT_FALSE(chain.source->ThreadRunning());
    EXPECT_EQ(chain.sink->Receiving(), 0);
  }
  // One streaming thread for each of the three cycles: Run after Stop starts a new one.
  EXPECT_EQ(chain.source->ThreadsStarted(), 3);
  const std::vector<Arrival> frames = chain.sink->Arrivals();
  // Frames filled while paused never show, so numbers may skip but never go back.
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].number, frames[i - 1].number) << i;
  for (const Arrival& f : frames) {
    ASSERT_EQ(f.bytes.size(), static_cast<std::size_t>(kW * kH * 3));
    // A 1 here means the transform touched the frame exactly once; a buffer used again without
    // being refilled would show a higher number.
    EXPECT_EQ(f.bytes[4], 1) << "changed in place once, frame " << f.number;
  }
  EXPECT_TRUE(chain.Events().empty());
}

TEST(StreamingTest, SFalseDropsTheFrameAndStreamingGoesOn) {
  Chain chain(Mode::DropOdd);
  RunChain({chain.source, chain.transform, chain.sink});
  ASSERT_TRUE(chain.sink->WaitFrames(5));
  StopChain({chain.source, chain.transform, chain.sink});
  const std::vector<std::uint32_t> numbers = chain.sink->Numbers();
  for (std::uint32_t n : numbers) EXPECT_EQ(n % 2, 0u) << n;
  // The odd ones were made and dropped, the even ones after them still came.
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]);
  // With k even numbers delivered, the last is at least 2 * (k - 1), and counting from 0 that
  // takes 2k - 1 filled frames. For 0, 2, 4, 6 and 8, k is 5 and at least 9 were filled.
  EXPECT_GE(static_cast<std::size_t>(chain.source->Filled()), 2 * numbers.size() - 1);
  EXPECT_TRUE(chain.Events().empty());
}

// The parameter is the way of failing, so that a returned error and a thrown exception are held to
// the same result.
class StreamErrorTest : public ::testing::TestWithParam<Mode> {};

TEST_P(StreamErrorTest, AFailingTransformRaisesErrorAbortAndStreamingEnds) {
  Chain chain(GetParam());
  RunChain({chain.source, chain.transform, chain.sink});
  ASSERT_TRUE(zel::test::WaitUntil([&] { return !chain.Events().empty(); }));
  // The failure ends the streaming thread on its own, without a Stop.
  ASSERT_TRUE(zel::test::WaitUntil([&] { return !chain.source->ThreadRunning(); }));
  const auto events = chain.Events();
  // One failure must raise one event: neither the transform nor the source may report it a second
  // time.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, EC_ERRORABORT);
  EXPECT_TRUE(FAILED(events[0].second));
  // Frames before the failing one only (one filled while paused may be missing).
  const auto numbers = chain.sink->Numbers();
  // Frames 0, 1 and 2 come before the failing one. One of them may be missing, which leaves at
  // least two.
  EXPECT_GE(numbers.size(), 2u);
  for (std::uint32_t n : numbers) EXPECT_LT(n, 3u);
  // Frames 0 to 3 are four in all, the last being the one that broke.
  EXPECT_EQ(chain.source->Filled(), 4) << "nothing filled after the failing frame";
  StopChain({chain.source, chain.transform, chain.sink});
}

INSTANTIATE_TEST_SUITE_P(FailOrThrow, StreamErrorTest, ::testing::Values(Mode::FailAt3, Mode::ThrowAt3));

TEST(StreamingTest, ASampleKeptDownstreamHoldsItsBufferUntilReleased) {
  // With a single buffer, one sample kept by the sink is enough to leave the source without any.
  Chain held(Mode::Pass, 1);
  held.sink->HoldSamples(true);
  // A chain beside it with two buffers shows how long the held one had.
  Chain free(Mode::Pass, 2);
  RunChain({held.source, held.transform, held.sink});
  ASSERT_TRUE(held.sink->WaitFrames(1));
  RunChain({free.source, free.transform, free.sink});
  ASSERT_TRUE(free.sink->WaitFrames(20));
  // The only buffer is held, so the source waits for it and fills nothing more.
  ASSERT_EQ(held.sink->Count(), 1u);
  // Numbers start at 0, so if the last frame to arrive has number n, exactly n + 1 were filled.
  // One more would mean that the held buffer was written again.
  EXPECT_EQ(held.source->Filled(), static_cast<int>(held.sink->Numbers().back()) + 1);
  // Letting the sample go returns the buffer, and the waiting source must then carry on by itself.
  held.sink->HoldSamples(false);
  ASSERT_TRUE(held.sink->WaitFrames(5));
  StopChain({free.source, free.transform, free.sink});
  StopChain({held.source, held.transform, held.sink});
}

TEST(AllocatorTest, DecommitWakesAWaitingGetBufferAndFreesBuffersAsTheyReturn) {
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(CMemAllocator::Create(allocator.GetAddressOf()), S_OK);
  // One buffer of 100 bytes, aligned to 1 and with no prefix. Having just one means a second
  // GetBuffer has to wait.
  ALLOCATOR_PROPERTIES want{1, 100, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&want, &actual), S_OK);
  ComPtr<IMediaSample> first;
  // Before Commit there are no buffers to give, so the call fails at once and does not wait.
  EXPECT_EQ(allocator->GetBuffer(first.GetAddressOf(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ASSERT_EQ(allocator->GetBuffer(first.GetAddressOf(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(first->GetSize(), 100);
  // The data length may not pass the buffer's size: 101 is refused where 100 is the most.
  EXPECT_EQ(first->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);

  HRESULT waited = S_OK;
  // Zero means the waiter has not started yet, so the check below cannot ask about a thread that
  // is not there.
  std::atomic<int> waiterId{0};
  std::thread waiter([&] {
    waiterId = zel::test::CurrentThreadId();
    ComPtr<IMediaSample> second;
    waited = allocator->GetBuffer(second.GetAddressOf(), nullptr, nullptr, 0);
  });
  // Decommitted once the waiter sleeps in GetBuffer, its next step.
  ASSERT_TRUE(zel::test::WaitUntil([&] { return waiterId != 0 && zel::test::ThreadSleeps(waiterId); }));
  allocator->Decommit();
  // `waited` is a plain variable written by the other thread, so it may be read only after the
  // join.
  waiter.join();
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  // The sample still out outlives the decommit and the last outside reference.
  BYTE* p = nullptr;
  first->GetPointer(&p);
  // Writes the last byte of the buffer to show that its memory is still there after Decommit.
  p[99] = 7;
  // The allocator's outside reference goes first, so releasing the sample afterwards must work
  // without it.
  allocator.Reset();
  first.Reset();
}

// A copying transform from RGB24 to the same RGB24: each frame goes out in a
// new buffer with byte 4 one higher. The first frame can be held inside
// Transform until the test lets it go.
class TestCopy final : public CTransformFilter {
 public:
  TestCopy() : CTransformFilter(u"C", nullptr, GUID_NULL, nullptr) { NonDelegatingAddRef(); }
  HRESULT CheckInputType(const CMediaType* type) override {
    return type->Major() == MEDIATYPE_Video && type->Sub() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The output type depends on the input's, so the input has to be connected first. Connect in
  // CopyChain keeps to this order.
  HRESULT CheckOutputType(const CMediaType* type) override {
    if (!m_pInput->IsConnected()) return VFW_E_NOT_CONNECTED;
    return type->Sub() == m_pInput->CurrentMediaType().Sub() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers a single type, the one agreed on the input; each further position ends the list.
  HRESULT GetOutputType(int position, CMediaType* type) override {
    if (position != 0 || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
    *type = m_pInput->CurrentMediaType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    // Two buffers of 96 bytes, each enough for one RGB24 frame of the test size.
    ALLOCATOR_PROPERTIES want{2, kW * kH * 3, 1, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  HRESULT Transform(IMediaSample* in) override {
    // The exchange lets only the first frame in here, and later ones pass straight through.
    // m_inside is set before the wait, so the test knows that a frame is in Transform.
    if (m_hold && !m_held.exchange(true)) {
      m_inside = true;
      std::unique_lock lock(m_gateLock);
      m_gate.wait(lock, [&] { return m_open; });
      // Notes how often the stream had been stopped by the time the frame was let go. Zero proves
      // that Stop waited for it.
      m_stoppedWhileInside = m_stopped.load();
    }
    ComPtr<IMediaSample> out;
    // The output sample comes from the output pin's own allocator, and the call may wait for a
    // free buffer. ComPtr returns the sample on each way out.
    const HRESULT hr = m_pOutput->GetDeliveryBuffer(out.GetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    in->GetPointer(&from);
    out->GetPointer(&to);
    const long bytes = in->GetActualDataLength();
    std::memcpy(to, from, static_cast<std::size_t>(bytes));
    // Must follow the memcpy, which would otherwise overwrite the raised byte with the old one.
    to[4] = static_cast<BYTE>(from[4] + 1);
    out->SetActualDataLength(bytes);
    return m_pOutput->Deliver(out.Get());
  }
  void StreamStopped() override { m_stopped.fetch_add(1); }
  void Open() {
    {
      // The flag changes under the lock, so the waiter cannot miss the notification between
      // testing it and going to sleep.
      std::lock_guard lock(m_gateLock);
      m_open = true;
    }
    m_gate.notify_all();
  }
  CBasePin* In() { return GetPin(0); }
  CBasePin* Out() { return GetPin(1); }

  bool m_hold = false;
  std::atomic<bool> m_held{false}, m_inside{false};
  std::atomic<int> m_stopped{0};
  // -1 means that no frame has been held yet, which is different from a count of 0.
  int m_stoppedWhileInside = -1;

 private:
  std::mutex m_gateLock;
  std::condition_variable m_gate;
  bool m_open = false;
};

// A renderer of RGB24 that logs byte 4 of each frame and the width the
// connection gave.
class TestRenderer final : public CBaseRenderer {
 public:
  TestRenderer() : CBaseRenderer(u"R", nullptr, GUID_NULL, nullptr) { NonDelegatingAddRef(); }
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type->Sub() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(const CMediaType* type) override {
    // -1 marks a type without a video-info block, so it cannot pass for a real width.
    m_width = type->VideoInfo() ? type->VideoInfo()->bmiHeader.biWidth : -1;
    return S_OK;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // Frames are logged on the streaming thread while the test reads through Marks, which takes
    // the same lock and answers a copy.
    std::lock_guard lock(m_logLock);
    m_marks.push_back(p[4]);
    return S_OK;
  }
  std::vector<BYTE> Marks() {
    std::lock_guard lock(m_logLock);
    return m_marks;
  }
  CBaseInputPin* In() { return static_cast<CBaseInputPin*>(GetPin(0)); }
  long m_width = 0;

 private:
  std::mutex m_logLock;
  std::vector<BYTE> m_marks;
};

// Like Chain, but with a copying transform and a renderer. Connecting is a separate step, so a
// test can look at the unconnected pins or set m_hold first.
struct CopyChain {
  CopyChain() : source(MakeSource({MEDIASUBTYPE_RGB24})), copy(new TestCopy), renderer(new TestRenderer) {
    graph.Attach(new EventGraph);
    source->JoinFilterGraph(graph.Get(), u"Source");
    copy->JoinFilterGraph(graph.Get(), u"C");
    renderer->JoinFilterGraph(graph.Get(), u"R");
  }
  ~CopyChain() {
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(source), static_cast<IBaseFilter*>(copy),
                           static_cast<IBaseFilter*>(renderer)})
      f->Stop();
    source->Out()->Disconnect();
    copy->In()->Disconnect();
    copy->Out()->Disconnect();
    renderer->In()->Disconnect();
    EXPECT_EQ(renderer->Release(), 0u);
    EXPECT_EQ(copy->Release(), 0u);
    EXPECT_EQ(source->Release(), 0u);
  }
  void Connect() {
    ASSERT_EQ(source->Out()->Connect(copy->In(), nullptr), S_OK);
    ASSERT_EQ(copy->Out()->Connect(renderer->In(), nullptr), S_OK);
  }
  ComPtr<IFilterGraph> graph;
  NumberedSource* source;
  TestCopy* copy;
  TestRenderer* renderer;
};

TEST(CopyingTransformTest, FramesGoOutInBuffersOfItsOwnAllocatorToTheRenderer) {
  CopyChain chain;
  // A renderer of RGB24 takes no YUY2 source.
  auto* yuyOnly = MakeSource({MEDIASUBTYPE_YUY2});
  EXPECT_FALSE(SUCCEEDED(yuyOnly->Out()->Connect(chain.renderer->In(), nullptr)));
  EXPECT_EQ(yuyOnly->Release(), 0u);
  // The renderer offers an allocator; the copy's output brings its own.
  ComPtr<IMemAllocator> offered;
  // Fetched before connecting, so that it can be compared with the allocator the connection ends
  // up using.
  ASSERT_EQ(chain.renderer->In()->GetAllocator(offered.GetAddressOf()), S_OK);
  chain.Connect();
  ASSERT_NE(chain.renderer->In()->Allocator(), nullptr);
  EXPECT_NE(chain.renderer->In()->Allocator(), offered.Get());
  // The copy's input and output connections must also use different allocators: each frame arrives
  // in a buffer of one and leaves in a buffer of the other.
  EXPECT_NE(chain.renderer->In()->Allocator(), static_cast<CBaseInputPin*>(chain.copy->In())->Allocator());
  EXPECT_EQ(chain.renderer->m_width, kW);

  RunChain({chain.source, chain.copy, chain.renderer});
  ASSERT_TRUE(zel::test::WaitUntil([&] { return chain.renderer->Marks().size() >= 5; }));
  StopChain({chain.source, chain.copy, chain.renderer});
  // A 1 in each frame shows that it passed through the copy once and that the raised byte reached
  // the renderer.
  for (BYTE mark : chain.renderer->Marks()) EXPECT_EQ(mark, 1);
  // One run and one Stop must give exactly one StreamStopped.
  EXPECT_EQ(chain.copy->m_stopped.load(), 1);
}

TEST(CopyingTransformTest, StopWaitsForTheSampleInsideBeforeTheStreamIsStopped) {
  CopyChain chain;
  // Set before the chain runs, so that the very first frame is the one held.
  chain.copy->m_hold = true;
  chain.Connect();
  RunChain({chain.source, chain.copy, chain.renderer});
  ASSERT_TRUE(zel::test::WaitUntil([&] { return chain.copy->m_inside.load(); }));
  // Downstream goes first here too, as in StopChain. The copy is stopped by hand on another
  // thread, because its Stop cannot return while a frame is inside.
  ASSERT_EQ(chain.renderer->Stop(), S_OK);
  std::atomic<int> stopperId{0};
  HRESULT stopped = E_FAIL;
  std::thread stopper([&] {
    stopperId = zel::test::CurrentThreadId();
    stopped = chain.copy->Stop();
  });
  // The stopper blocks for the frame inside, which has not seen the stream stopped.
  ASSERT_TRUE(zel::test::WaitUntil([&] { return stopperId != 0 && zel::test::ThreadSleeps(stopperId); }));
  // Stop has begun but must not have called StreamStopped yet, as the held frame is still in
  // Transform.
  EXPECT_EQ(chain.copy->m_stopped.load(), 0);
  // Lets the frame finish. Only now can the stopper go on, and the join returns.
  chain.copy->Open();
  stopper.join();
  EXPECT_EQ(stopped, S_OK);
  // Seen from inside the frame the stream was still running; the count of 1 below is reached only
  // after it had left.
  EXPECT_EQ(chain.copy->m_stoppedWhileInside, 0);
  EXPECT_EQ(chain.copy->m_stopped.load(), 1);
  ASSERT_EQ(chain.source->Stop(), S_OK);
}

}  // namespace
