#include <gtest/gtest.h>

#include <vector>

#include "platform/com/cocreate.h"
#include "platform/media/graph/tests/testfilters.h"

namespace zel::media::test {
namespace {

constexpr UINT WM_GRAPH_EVENT = 3033;

// source -> transform -> sink in a graph, with its control and event faces.
class StreamingTest : public ::testing::Test {
 protected:
  void Build(Mode mode, int lostAt = -1, HRESULT pauseResult = S_OK) {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.GetVoidAddressOf()),
              S_OK);
    source = Make<TestSource>(MEDIASUBTYPE_RGB24, lostAt);
    transform = Make<TestTransform>(mode, pauseResult);
    sink = Make<TestSink>();
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(source.Get()), static_cast<IBaseFilter*>(transform.Get()),
                           static_cast<IBaseFilter*>(sink.Get())})
      ASSERT_EQ(graph->AddFilter(f, nullptr), S_OK);
    ASSERT_EQ(graph->Connect(source->Pin(), transform->In()), S_OK);
    ASSERT_EQ(graph->Connect(transform->Out(), sink->InPin()), S_OK);
    ASSERT_EQ(graph.As(&control), S_OK);
    ASSERT_EQ(graph.As(&events), S_OK);
  }
  OAFilterState State() {
    OAFilterState state = -1;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    return state;
  }
  bool NoEventWaiting() {
    long code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    return events->GetEvent(&code, &p1, &p2, 0) == E_ABORT;
  }

  ComPtr<TestSource> source;
  ComPtr<TestTransform> transform;
  ComPtr<TestSink> sink;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
};

bool Consecutive(const std::vector<std::uint32_t>& frames) {
  for (std::size_t i = 1; i < frames.size(); ++i)
    if (frames[i] != frames[i - 1] + 1) return false;
  return true;
}

TEST_F(StreamingTest, FramesArriveInOrderAndStopReturnsAfterTheStreamingThreadEnded) {
  Build(Mode::Pass);
  EXPECT_EQ(State(), State_Stopped);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_EQ(State(), State_Running);
  ASSERT_TRUE(sink->WaitFrames(10));
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_FALSE(source->m_threadRunning);
  EXPECT_EQ(State(), State_Stopped);
  const auto frames = sink->Frames();
  // A live source's frames made while the graph was still pausing on its
  // way to running are not shown, so the first can be any; from it on,
  // every frame in order.
  EXPECT_TRUE(Consecutive(frames));
  // Nothing was on its way when Stop returned.
  EXPECT_EQ(sink->Receiving(), 0);
  EXPECT_TRUE(NoEventWaiting());
}

TEST_F(StreamingTest, StopAndRunCyclesKeepStreamingWithoutErrors) {
  Build(Mode::Pass);
  std::size_t seen = 0;
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE(cycle);
    if (cycle % 2) {
      ASSERT_EQ(control->Pause(), S_OK);
    }
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(sink->WaitFrames(seen + 3));
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(source->m_threadRunning);
    seen = sink->Frames().size();
  }
  EXPECT_EQ(source->m_threadsStarted, 5);
  const auto frames = sink->Frames();
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i - 1], frames[i]);
  EXPECT_TRUE(NoEventWaiting());
}

TEST_F(StreamingTest, AFailingTransformQueuesErrorAbortAndPostsTheWindowMessage) {
  Build(Mode::FailAt3);
  MessageQueue window;
  ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window.Handle()), WM_GRAPH_EVENT, 77), S_OK);
  ASSERT_EQ(control->Run(), S_OK);

  const auto message = window.Get(zel::test::kHangGuard);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->message, WM_GRAPH_EVENT);
  EXPECT_EQ(message->wParam, 0u);
  EXPECT_EQ(message->lParam, 77);
  long code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(static_cast<HRESULT>(p1), E_UNEXPECTED);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);

  // The stream ended on its own; the graph waits for the application to stop it.
  EXPECT_TRUE(zel::test::WaitUntil([&] { return !source->m_threadRunning; }));
  // Frames made while the graph was still pausing are not shown (on a busy
  // machine that can be the first ones); what was shown is in order and
  // ends with the frame before the failing one: nothing after it went on.
  const auto frames = sink->Frames();
  EXPECT_TRUE(Consecutive(frames));
  if (!frames.empty()) {
    EXPECT_EQ(frames.back(), 2u);
  }
  EXPECT_EQ(State(), State_Running);
  EXPECT_EQ(control->Stop(), S_OK);
  EXPECT_TRUE(NoEventWaiting());
}

TEST_F(StreamingTest, DeviceLostCarriesTheFilterUntilItsParametersAreFreed) {
  Build(Mode::Pass, /*lostAt=*/4);
  const ULONG before = Refs(source.Get());
  ASSERT_EQ(control->Run(), S_OK);
  long code = 0;
  LONG_PTR p1 = 0, p2 = -1;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, static_cast<long>(zel::test::kHangGuard.count())), S_OK);
  EXPECT_EQ(code, EC_DEVICE_LOST);
  EXPECT_EQ(p2, 0);
  ASSERT_NE(p1, 0);
  ComPtr<IBaseFilter> lost;
  ASSERT_EQ(reinterpret_cast<IUnknown*>(p1)->QueryInterface(IID_IBaseFilter, lost.GetVoidAddressOf()), S_OK);
  EXPECT_EQ(lost.Get(), static_cast<IBaseFilter*>(source.Get()));
  lost.Reset();
  EXPECT_EQ(Refs(source.Get()), before + 1);
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  EXPECT_EQ(Refs(source.Get()), before);
  EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(StreamingTest, EventsLeftInTheQueueReleaseWhatTheyHoldWithTheGraph) {
  Build(Mode::Pass, /*lostAt=*/2);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_TRUE(zel::test::WaitUntil([&] { return source->m_threadsStarted == 1 && !source->m_threadRunning; }));
  events.Reset();
  control.Reset();
  graph.Reset();
  EXPECT_EQ(Refs(source.Get()), 1u);
}

TEST_F(StreamingTest, AFilterFailingToPauseLeavesTheGraphStopped) {
  Build(Mode::Pass, -1, E_OUTOFMEMORY);
  EXPECT_EQ(control->Run(), E_OUTOFMEMORY);
  EXPECT_EQ(State(), State_Stopped);
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(source.Get()), static_cast<IBaseFilter*>(transform.Get()),
                         static_cast<IBaseFilter*>(sink.Get())}) {
    FILTER_STATE state = State_Running;
    f->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
  }
  EXPECT_EQ(source->m_threadsStarted, 0);
}

}  // namespace
}  // namespace zel::media::test
