/*
 * Streams small RGB24 frames through the sample grabber and checks which types it takes, what its
 * callback is shown, which frame it keeps and what it passes on. GrabberChain joins source,
 * grabber and sink; TestCallback records the calls under a lock, and the tests read its records
 * once the filters have stopped. The callback is declared before the chain so that it outlives the
 * grabber, which holds a reference to it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/media/samplegrabber.h"
#include "testfilters.h"

namespace filtertest {
namespace {

constexpr int kW = 4, kH = 2;

// The 24 bytes count up from `first`, so a frame can be told from its neighbours and a shifted or
// cut copy shows: Frame(1) holds 1 to 24, Frame(50) holds 50 to 73.
std::vector<BYTE> Frame(BYTE first) {
  std::vector<BYTE> f(kW * kH * 3);
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<BYTE>(first + i);
  return f;
}

// Records what the grabber shows it, answering `answer`; counts its references.
class TestCallback final : public ISampleGrabberCB {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_ISampleGrabberCB) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  // The count deletes nothing, as the object lives on the test's stack. It is there to show
  // whether the grabber holds a reference and gives it back.
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  HRESULT SampleCB(double time, IMediaSample* sample) override {
    std::lock_guard lock(m_lock);
    times.push_back(time);
    // Just the address is kept, with no reference taken: it serves for comparison and must not be
    // dereferenced later.
    samples.push_back(sample);
    return answer;
  }
  HRESULT BufferCB(double time, BYTE* buffer, long length) override {
    std::lock_guard lock(m_lock);
    times.push_back(time);
    // The bytes are copied during the call, since the buffer belongs to the caller.
    buffers.emplace_back(buffer, buffer + length);
    return answer;
  }

  std::atomic<long> refs{0};
  // What both callbacks return; a test sets a failure here to see that the stream does not depend
  // on it.
  HRESULT answer = S_OK;
  std::mutex m_lock;
  std::vector<double> times;
  std::vector<std::vector<BYTE>> buffers;
  std::vector<IMediaSample*> samples;
};

struct GrabberChain {
  explicit GrabberChain(const CMediaType& type = Video(MEDIASUBTYPE_RGB24, kW, kH))
      : source(new PushSource(type)), grabber(Create(CLSID_SampleGrabber)), sink(new VideoSink(Keep::All)) {
    EXPECT_EQ(grabber.As(&control), S_OK);
  }
  ~GrabberChain() {
    StopAndDisconnect({sink, grabber.Get(), source});
    // `control` is another reference to the grabber and has to go before the grabber's
    // last-reference check.
    control.Reset();
    EXPECT_TRUE(ReleaseLast(sink));
    EXPECT_TRUE(ReleaseLast(grabber.Detach()));
    EXPECT_TRUE(ReleaseLast(source));
  }
  HRESULT Connect() {
    const HRESULT hr = filtertest::Connect(source->Out(), PinOf(grabber.Get(), u"Input").Get());
    if (FAILED(hr)) return hr;
    return filtertest::Connect(PinOf(grabber.Get(), u"Output").Get(), sink->InPin());
  }
  // Pushes the frames, runs until the sink saw `expected`, stops.
  void Stream(const std::vector<std::vector<BYTE>>& frames, std::size_t expected) {
    // The frames are queued before the filters run. `expected` is the number to wait for at the
    // sink, which a test states separately from what it pushes.
    for (const auto& f : frames) source->Push(f);
    RunFilters({source, grabber.Get(), sink});
    EXPECT_TRUE(sink->WaitFrames(expected));
    StopFilters({source, grabber.Get(), sink});
  }
  PushSource* source;
  ComPtr<IBaseFilter> grabber;
  ComPtr<ISampleGrabber> control;
  VideoSink* sink;
};

struct TypeCase {
  const char* name;
  CMediaType wanted;
  CMediaType offered;
  bool accepted;
};

TEST(SampleGrabberTest, InputTakesOnlyTypesMatchingTheOneSet) {
  // With just the major type filled in, the subtype and format are left open and match whatever
  // video is offered.
  CMediaType anyVideo;
  anyVideo.Ptr()->majortype = MEDIATYPE_Video;
  const TypeCase cases[] = {
      {"rgb24 wanted, rgb24 offered", Partial(MEDIASUBTYPE_RGB24), Video(MEDIASUBTYPE_RGB24, kW, kH), true},
      {"rgb24 wanted, yuy2 offered", Partial(MEDIASUBTYPE_RGB24), Video(MEDIASUBTYPE_YUY2, kW, kH), false},
      {"any video wanted, yuy2 offered", anyVideo, Video(MEDIASUBTYPE_YUY2, kW, kH), true},
      {"nothing set, yuy2 offered", CMediaType(), Video(MEDIASUBTYPE_YUY2, kW, kH), true},
      {"whole type wanted, other size offered", Video(MEDIASUBTYPE_RGB24, kW, kH), Video(MEDIASUBTYPE_RGB24, 8, 8),
       false},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    GrabberChain chain(c.offered);
    // An empty `wanted` means SetMediaType is not called, which tests the grabber's state when
    // nobody has set a type.
    if (c.wanted.IsValid()) {
      ASSERT_EQ(chain.control->SetMediaType(c.wanted.Ptr()), S_OK);
    }
    const HRESULT hr = chain.Connect();
    EXPECT_EQ(SUCCEEDED(hr), c.accepted) << std::hex << hr;
    AM_MEDIA_TYPE mt{};
    const HRESULT got = chain.control->GetConnectedMediaType(&mt);
    if (c.accepted) {
      ASSERT_EQ(got, S_OK);
      EXPECT_EQ(mt.subtype, c.offered.Sub());
      // The type was filled in for the caller, who has to free its format block. After a refusal
      // there is nothing to free.
      FreeMediaType(mt);
    } else {
      EXPECT_EQ(got, VFW_E_NOT_CONNECTED);
    }
  }
  GrabberChain chain;
  EXPECT_EQ(chain.control->SetMediaType(nullptr), E_POINTER);
}

TEST(SampleGrabberTest, BufferCallbackGetsEveryFrameAndItsFailureDoesNotStopTheStream) {
  TestCallback callback;
  callback.answer = E_FAIL;
  {
    GrabberChain chain;
    ASSERT_EQ(chain.control->SetMediaType(Partial(MEDIASUBTYPE_RGB24).Ptr()), S_OK);
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.control->SetCallback(&callback, 1), S_OK);
    // The second argument picks the method: 0 for SampleCB, 1 for BufferCB. The refused 2 leaves
    // the earlier setting in place, as the frames streamed below still reach BufferCB.
    EXPECT_EQ(chain.control->SetCallback(&callback, 2), E_INVALIDARG);
    EXPECT_GT(callback.refs.load(), 0) << "held";
    chain.Stream({Frame(1), Frame(2), Frame(3)}, 3);
    ASSERT_EQ(callback.buffers.size(), 3u);
    const auto frames = chain.sink->Arrivals();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(callback.buffers[i], Frame(static_cast<BYTE>(i + 1))) << i;
      EXPECT_EQ(frames[i].bytes, Frame(static_cast<BYTE>(i + 1))) << "passed on unchanged";
      // The callback's time is in seconds, while stream times count units of 100 ns, 10,000,000 to
      // the second.
      EXPECT_DOUBLE_EQ(callback.times[i], i * kFrameTime / 1e7);
    }
  }
  EXPECT_EQ(callback.refs.load(), 0) << "the grabber's reference went with it";
}

TEST(SampleGrabberTest, SampleCallbackGetsTheSampleItself) {
  TestCallback callback;
  GrabberChain chain;
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.control->SetCallback(&callback, 0), S_OK);
  chain.Stream({Frame(1), Frame(2)}, 2);
  ASSERT_EQ(callback.samples.size(), 2u);
  EXPECT_TRUE(callback.buffers.empty());
  // The same addresses in the same order: the callback sees the source's own samples, not copies.
  EXPECT_EQ(callback.samples, chain.source->SentSamples());
  // Replacing the callback releases the old one.
  ASSERT_EQ(chain.control->SetCallback(nullptr, 0), S_OK);
  EXPECT_EQ(callback.refs.load(), 0);
}

TEST(SampleGrabberTest, BufferedSamplesKeepACopyOfTheLastFrame) {
  GrabberChain chain;
  ASSERT_EQ(chain.Connect(), S_OK);
  long size = 0;
  // Buffering is off at this point, so even asking for the size fails.
  EXPECT_EQ(chain.control->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE) << "nothing kept yet";
  EXPECT_EQ(chain.control->GetCurrentBuffer(nullptr, nullptr), E_POINTER);
  ASSERT_EQ(chain.control->SetBufferSamples(TRUE), S_OK);
  chain.Stream({Frame(1), Frame(50)}, 2);

  ASSERT_EQ(chain.control->GetCurrentBuffer(&size, nullptr), S_OK);
  ASSERT_EQ(size, kW * kH * 3);
  // The method takes a pointer to long, so the room is made in longs, rounded up. For 24 bytes
  // that is 4 longs of 8 bytes, or 7 of 4 bytes.
  std::vector<long> words(static_cast<std::size_t>(size) / sizeof(long) + 1);
  long tooSmall = size - 1;
  // One byte too few, 23 for 24, is refused rather than filled in part.
  EXPECT_EQ(chain.control->GetCurrentBuffer(&tooSmall, words.data()), E_OUTOFMEMORY);
  long room = static_cast<long>(words.size() * sizeof(long));
  ASSERT_EQ(chain.control->GetCurrentBuffer(&room, words.data()), S_OK);
  // The argument works both ways: it goes in as the room available, in bytes, and comes back as
  // the frame's size.
  EXPECT_EQ(room, size);
  const BYTE* kept = reinterpret_cast<const BYTE*>(words.data());
  EXPECT_EQ(std::vector<BYTE>(kept, kept + size), Frame(50));
}

TEST(SampleGrabberTest, OneShotPassesTheFirstFrameOnly) {
  TestCallback callback;
  GrabberChain chain;
  ASSERT_EQ(chain.Connect(), S_OK);
  ASSERT_EQ(chain.control->SetOneShot(TRUE), S_OK);
  ASSERT_EQ(chain.control->SetCallback(&callback, 1), S_OK);
  for (BYTE i = 1; i <= 3; ++i) chain.source->Push(Frame(i));
  // Run by hand instead of through Stream, which would stop the filters as soon as the sink had
  // its one frame, perhaps before the source had sent the other two.
  RunFilters({chain.source, chain.grabber.Get(), chain.sink});
  ASSERT_TRUE(chain.sink->WaitFrames(1));
  // The source has sent all three once its queue is empty.
  ASSERT_TRUE(zel::test::WaitUntil([&] { return chain.source->SentSamples().size() >= 3; }));
  StopFilters({chain.source, chain.grabber.Get(), chain.sink});
  EXPECT_EQ(chain.source->SentSamples().size(), 3u);
  const auto frames = chain.sink->Arrivals();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, Frame(1));
  // The frames after the first are kept from the callback as well as from the sink.
  EXPECT_EQ(callback.buffers.size(), 1u);
  ASSERT_EQ(chain.control->SetCallback(nullptr, 1), S_OK);
}

}  // namespace
}  // namespace filtertest
