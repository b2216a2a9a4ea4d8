#include "platform/media/baseclasses.h"
#include "platform/media/tests/eventgraph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using zel::ComPtr;
using namespace std::chrono_literals;

constexpr int kW = 8, kH = 4;

using zel::test::EventGraph;

// A live source of numbered frames: the first byte of frame n is n.
class TestSource final : public CBaseFilter {
 public:
  class Stream final : public CSourceStream {
   public:
    Stream(TestSource* filter, HRESULT* hr) : CSourceStream(u"Stream", hr, filter, u"Out"), m_source(filter) {}
    HRESULT GetMediaType(int position, CMediaType* type) override {
      if (position >= static_cast<int>(m_source->m_offered.size())) return VFW_S_NO_MORE_ITEMS;
      *type = zel::media::VideoType(m_source->m_offered[position], kW, kH, 333333);
      return S_OK;
    }
    HRESULT CheckMediaType(const CMediaType* type) override {
      for (const GUID& sub : m_source->m_offered)
        if (type->Major() == MEDIATYPE_Video && type->Sub() == sub) return S_OK;
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
      ALLOCATOR_PROPERTIES want{m_source->m_buffers, kW * kH * 4, 1, 0}, actual{};
      return allocator->SetProperties(&want, &actual);
    }
    HRESULT FillBuffer(IMediaSample* sample) override {
      if (!WaitUntil(std::chrono::steady_clock::now() + 1ms)) return E_ABORT;
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      std::memset(p, 0, static_cast<std::size_t>(sample->GetSize()));
      p[0] = static_cast<BYTE>(m_next++);
      sample->SetActualDataLength(kW * kH * 3);
      return S_OK;
    }

   private:
    TestSource* m_source;
    int m_next = 0;
  };

  explicit TestSource(std::vector<GUID> offered, long buffers = 2)
      : CBaseFilter(u"Source", nullptr, &m_lock, GUID_NULL), m_offered(std::move(offered)), m_buffers(buffers) {
    HRESULT hr = S_OK;
    m_stream = std::make_unique<Stream>(this, &hr);
    NonDelegatingAddRef();
  }
  ~TestSource() override { m_stream.reset(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_stream.get() : nullptr; }
  Stream* Out() { return m_stream.get(); }

 private:
  CCritSec m_lock;
  std::vector<GUID> m_offered;
  long m_buffers;
  std::unique_ptr<Stream> m_stream;
};

enum class Mode { Pass, DropOdd, FailAt3, ThrowAt3 };

// An in-place transform that takes RGB24 only and adds 1 to byte 1.
class TestTransform final : public CTransInPlaceFilter {
 public:
  explicit TestTransform(Mode mode) : CTransInPlaceFilter(u"T", nullptr, GUID_NULL, nullptr), m_mode(mode) {
    NonDelegatingAddRef();
  }
  HRESULT CheckInputType(const CMediaType* type) override {
    return type->Major() == MEDIATYPE_Video && type->Sub() == MEDIASUBTYPE_RGB24 ? S_OK : E_INVALIDARG;
  }
  HRESULT Transform(IMediaSample* sample) override {
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const int n = p[0];
    if (m_mode == Mode::DropOdd && n % 2) return S_FALSE;
    if (m_mode == Mode::FailAt3 && n == 3) return E_UNEXPECTED;
    if (m_mode == Mode::ThrowAt3 && n == 3) throw std::runtime_error("transform broke");
    p[1] = static_cast<BYTE>(p[1] + 1);
    return S_OK;
  }
  CBasePin* In() { return GetPin(0); }
  CBasePin* Out() { return GetPin(1); }

 private:
  Mode m_mode;
};

// A renderer that records the first two bytes of each frame.
class TestSink final : public CBaseFilter {
 public:
  class In final : public CBaseInputPin {
   public:
    In(TestSink* sink, HRESULT* hr) : CBaseInputPin(u"In", sink, &sink->m_lock, hr, u"In"), m_sink(sink) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
      return type->Major() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* sample) override {
      const HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      std::lock_guard lock(m_sink->m_framesLock);
      m_sink->m_frames.emplace_back(p[0], p[1]);
      if (m_sink->m_keepOne) m_sink->m_kept = ComPtr<IMediaSample>(sample);
      return S_OK;
    }

   private:
    TestSink* m_sink;
  };
  TestSink() : CBaseFilter(u"Sink", nullptr, &m_lock, GUID_NULL) {
    HRESULT hr = S_OK;
    m_in = std::make_unique<In>(this, &hr);
    NonDelegatingAddRef();
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_in.get() : nullptr; }
  std::vector<std::pair<int, int>> Frames() {
    std::lock_guard lock(m_framesLock);
    return m_frames;
  }
  bool WaitFrames(std::size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (Frames().size() >= n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  CCritSec m_lock;
  std::mutex m_framesLock;
  std::vector<std::pair<int, int>> m_frames;
  bool m_keepOne = false;
  ComPtr<IMediaSample> m_kept;
  std::unique_ptr<In> m_in;
};

// Runs a chain as a graph does: downstream first.
void RunChain(std::initializer_list<IBaseFilter*> upstreamFirst) {
  std::vector<IBaseFilter*> filters(upstreamFirst);
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) ASSERT_EQ((*it)->Run(0), S_OK);
}
void StopChain(std::initializer_list<IBaseFilter*> upstreamFirst) {
  std::vector<IBaseFilter*> filters(upstreamFirst);
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) ASSERT_EQ((*it)->Stop(), S_OK);
}

TEST(MediaTypeTest, CopiesOwnTheirFormatBlockAndPartialTypesMatchAnything) {
  const CMediaType rgb = zel::media::VideoType(MEDIASUBTYPE_RGB24, 640, 480, 333333);
  ASSERT_NE(rgb.VideoInfo(), nullptr);
  EXPECT_EQ(rgb.Get().lSampleSize, 640u * 480 * 3);
  EXPECT_EQ(rgb.VideoInfo()->bmiHeader.biBitCount, 24);
  CMediaType copy = rgb;
  EXPECT_NE(copy.Get().pbFormat, rgb.Get().pbFormat);
  EXPECT_TRUE(copy.Matches(rgb.Get()));

  CMediaType anyVideo;
  anyVideo.Ptr()->majortype = MEDIATYPE_Video;
  EXPECT_TRUE(anyVideo.Matches(rgb.Get()));
  CMediaType audio = zel::media::PcmAudioType(44100, 1);
  EXPECT_FALSE(anyVideo.Matches(audio.Get()));

  AM_MEDIA_TYPE* handed = CreateMediaType(rgb.Ptr());
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(handed->cbFormat, sizeof(VIDEOINFOHEADER));
  DeleteMediaType(handed);
}

TEST(PinTest, ConnectionAgreesOnATypeBothSidesTakeAndDisconnects) {
  auto* source = new TestSource({MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24});
  auto* transform = new TestTransform(Mode::Pass);
  ASSERT_EQ(source->Out()->Connect(transform->In(), nullptr), S_OK);
  EXPECT_EQ(transform->In()->CurrentMediaType().Sub(), MEDIASUBTYPE_RGB24);

  ComPtr<IPin> peer;
  ASSERT_EQ(transform->In()->ConnectedTo(peer.GetAddressOf()), S_OK);
  EXPECT_EQ(peer.Get(), static_cast<IPin*>(source->Out()));
  EXPECT_EQ(source->Out()->Connect(transform->In(), nullptr), VFW_E_ALREADY_CONNECTED);

  PIN_INFO info{};
  ASSERT_EQ(transform->In()->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(std::u16string(info.achName), u"Input");
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(transform));
  info.pFilter->Release();

  // Both halves, as a graph disconnects.
  EXPECT_EQ(transform->In()->Disconnect(), S_OK);
  EXPECT_EQ(source->Out()->Disconnect(), S_OK);
  EXPECT_EQ(source->Out()->Disconnect(), S_FALSE);
  peer.Reset();
  EXPECT_EQ(transform->In()->ConnectedTo(peer.GetAddressOf()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer.Get(), nullptr);

  // An output cannot connect to an output; a type nobody takes is refused.
  auto* yuyOnly = new TestSource({MEDIASUBTYPE_YUY2});
  EXPECT_EQ(source->Out()->Connect(yuyOnly->Out(), nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_FALSE(SUCCEEDED(yuyOnly->Out()->Connect(transform->In(), nullptr)));
  EXPECT_FALSE(transform->In()->IsConnected());

  // Every reference handed out came back: the creators' own ones end them.
  EXPECT_EQ(yuyOnly->Release(), 0u);
  EXPECT_EQ(transform->Release(), 0u);
  EXPECT_EQ(source->Release(), 0u);
}

struct Chain {
  explicit Chain(Mode mode, long buffers = 2)
      : source(new TestSource({MEDIASUBTYPE_RGB24}, buffers)), transform(new TestTransform(mode)), sink(new TestSink) {
    graph.Attach(new EventGraph);
    source->JoinFilterGraph(graph.Get(), u"Source");
    transform->JoinFilterGraph(graph.Get(), u"T");
    sink->JoinFilterGraph(graph.Get(), u"Sink");
    EXPECT_EQ(source->Out()->Connect(transform->In(), nullptr), S_OK);
    EXPECT_EQ(transform->Out()->Connect(sink->GetPin(0), nullptr), S_OK);
  }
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
  TestSource* source;
  TestTransform* transform;
  TestSink* sink;
};

TEST(StreamingTest, FramesArriveInOrderChangedInPlaceAndStopEndsTheThread) {
  Chain chain(Mode::Pass);
  for (int cycle = 0; cycle < 3; ++cycle) {
    RunChain({chain.source, chain.transform, chain.sink});
    ASSERT_TRUE(chain.sink->WaitFrames(10 * (cycle + 1)));
    StopChain({chain.source, chain.transform, chain.sink});
    const std::size_t atStop = chain.sink->Frames().size();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(chain.sink->Frames().size(), atStop) << "no frame after Stop returned";
  }
  const auto frames = chain.sink->Frames();
  for (std::size_t i = 1; i < frames.size(); ++i) {
    // Frames filled while paused never show, so numbers may skip but never go back.
    if (frames[i].first != 0) {
      EXPECT_GT(frames[i].first, frames[i - 1].first) << i;
    }
  }
  for (const auto& f : frames) EXPECT_EQ(f.second, 1);
  EXPECT_TRUE(chain.Events().empty());
}

TEST(StreamingTest, SFalseDropsTheFrameAndStreamingGoesOn) {
  Chain chain(Mode::DropOdd);
  RunChain({chain.source, chain.transform, chain.sink});
  ASSERT_TRUE(chain.sink->WaitFrames(5));
  StopChain({chain.source, chain.transform, chain.sink});
  for (const auto& f : chain.sink->Frames()) EXPECT_EQ(f.first % 2, 0);
  EXPECT_TRUE(chain.Events().empty());
}

class StreamErrorTest : public ::testing::TestWithParam<Mode> {};

TEST_P(StreamErrorTest, AFailingTransformRaisesErrorAbortAndStreamingEnds) {
  Chain chain(GetParam());
  RunChain({chain.source, chain.transform, chain.sink});
  std::vector<std::pair<long, HRESULT>> events;
  for (int i = 0; i < 2000 && events.empty(); ++i) {
    std::this_thread::sleep_for(1ms);
    events = chain.Events();
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, EC_ERRORABORT);
  EXPECT_TRUE(FAILED(events[0].second));
  std::this_thread::sleep_for(20ms);
  // Frames before the failing one only (one filled while paused may be missing).
  const auto frames = chain.sink->Frames();
  EXPECT_GE(frames.size(), 2u);
  for (const auto& f : frames) EXPECT_LT(f.first, 3);
  StopChain({chain.source, chain.transform, chain.sink});
}

INSTANTIATE_TEST_SUITE_P(FailOrThrow, StreamErrorTest, ::testing::Values(Mode::FailAt3, Mode::ThrowAt3));

TEST(StreamingTest, ASampleKeptDownstreamHoldsItsBufferUntilReleased) {
  Chain chain(Mode::Pass, 1);
  chain.sink->m_keepOne = true;
  RunChain({chain.source, chain.transform, chain.sink});
  ASSERT_TRUE(chain.sink->WaitFrames(1));
  std::this_thread::sleep_for(20ms);
  // The only buffer is held, so the source waits.
  EXPECT_EQ(chain.sink->Frames().size(), 1u);
  {
    std::lock_guard lock(chain.sink->m_framesLock);
    chain.sink->m_keepOne = false;
  }
  chain.sink->m_kept.Reset();
  ASSERT_TRUE(chain.sink->WaitFrames(5));
  StopChain({chain.source, chain.transform, chain.sink});
}

TEST(AllocatorTest, DecommitWakesAWaitingGetBufferAndFreesBuffersAsTheyReturn) {
  ComPtr<IMemAllocator> allocator;
  ASSERT_EQ(CMemAllocator::Create(allocator.GetAddressOf()), S_OK);
  ALLOCATOR_PROPERTIES want{1, 100, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&want, &actual), S_OK);
  ComPtr<IMediaSample> first;
  EXPECT_EQ(allocator->GetBuffer(first.GetAddressOf(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ASSERT_EQ(allocator->GetBuffer(first.GetAddressOf(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(first->GetSize(), 100);
  EXPECT_EQ(first->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);

  HRESULT waited = S_OK;
  std::thread waiter([&] {
    ComPtr<IMediaSample> second;
    waited = allocator->GetBuffer(second.GetAddressOf(), nullptr, nullptr, 0);
  });
  std::this_thread::sleep_for(20ms);
  allocator->Decommit();
  waiter.join();
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  // The sample still out outlives the decommit and the last outside reference.
  BYTE* p = nullptr;
  first->GetPointer(&p);
  p[99] = 7;
  allocator.Reset();
  first.Reset();
}

}  // namespace
