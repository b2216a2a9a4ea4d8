/*
 * Exercises the capture graph builder against a real filter graph, with test filters standing in
 * for the camera, the tee and the sinks. The fixture creates the graph and the builder, joins them
 * and adds the source, so each test starts with a lone, unconnected camera. Tests then add sinks
 * or transforms, call the builder and check which pins ended up joined. Where streaming matters,
 * the graph is also run until frames arrive. The later tests cover pin and interface lookup,
 * stream control and output files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/media/graph/tests/testfilters.h"
#include "platform/media/samplegrabber.h"
#include "platform/testsupport/testsupport.h"

namespace zel::media::test {
namespace {

class CaptureBuilderTest : public ::testing::Test {
 protected:
  // Order matters: the tee is registered before a builder could create one, and the builder must
  // know its graph before any test calls it.
  void SetUp() override {
    // The tests' own tee stands in for the platform's, whatever that does.
    RegisterBuiltinClass(CLSID_SmartTee, &TestTee::Create);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.GetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               builder.GetVoidAddressOf()),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    ASSERT_EQ(graph->AddFilter(Src(), u"Camera"), S_OK);
  }
  void Add(IBaseFilter* filter) { ASSERT_EQ(graph->AddFilter(filter, nullptr), S_OK); }
  // Looks one step downstream of the source. The result is null when the neighbour is something
  // else, such as a capture sink connected directly, so a test can tell whether a tee was
  // inserted.
  ComPtr<IBaseFilter> Tee() {
    ComPtr<IBaseFilter> tee = OwnerOf(source->Pin()->GetConnected());
    return tee && ClassOf(tee.Get()) == CLSID_SmartTee ? tee : ComPtr<IBaseFilter>();
  }
  void RunBriefly(std::initializer_list<TestSink*> sinks) {
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(&control), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // Three frames per sink show that data really flows, not just that pins are joined. A sink
    // that gets too few fails the test without leaving it, so the graph is still stopped.
    for (TestSink* s : sinks) EXPECT_TRUE(s->WaitFrames(3));
    ASSERT_EQ(control->Stop(), S_OK);
  }

  IBaseFilter* Src() { return source.Get(); }

  // Members are destroyed in reverse order: the builder lets go first, then the graph, and the
  // source last.
  ComPtr<TestSource> source = Make<TestSource>(MEDIASUBTYPE_RGB24);
  ComPtr<IGraphBuilder> graph;
  ComPtr<ICaptureGraphBuilder2> builder;
};

TEST_F(CaptureBuilderTest, PreviewOfACaptureOnlyDeviceGoesThroughATee) {
  auto preview = Make<TestSink>(), capture = Make<TestSink>();
  Add(preview.Get());
  Add(capture.Get());
  // The exact code matters: VFW_S_NOPREVIEWPIN is a success value, so a plain success check would
  // not show that the builder fell back to the tee.
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, Src(), nullptr, preview.Get()),
            VFW_S_NOPREVIEWPIN);
  ComPtr<IBaseFilter> tee = Tee();
  ASSERT_TRUE(tee);
  EXPECT_EQ(OwnerOf(preview->InPin()->GetConnected()).Get(), tee.Get());
  // The capture stream then leaves from the same tee.
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, Src(), nullptr, capture.Get()),
            S_OK);
  EXPECT_EQ(OwnerOf(capture->InPin()->GetConnected()).Get(), tee.Get());
  // The first sink already receives the preview, so a second request must fail instead of stealing
  // or doubling the stream.
  auto another = Make<TestSink>();
  Add(another.Get());
  EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, Src(), nullptr, another.Get()),
            VFW_E_ALREADY_CONNECTED);
  RunBriefly({preview.Get(), capture.Get()});
}

TEST_F(CaptureBuilderTest, PreviewAfterCaptureSplicesTheTeeIntoTheCaptureStream) {
  auto capture = Make<TestSink>(), preview = Make<TestSink>();
  Add(capture.Get());
  Add(preview.Get());
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, Src(), nullptr, capture.Get()),
            S_OK);
  // Pins down the starting point: with capture alone, source and sink are joined directly and no
  // tee is involved.
  EXPECT_EQ(source->Pin()->GetConnected(), capture->InPin());
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, Src(), nullptr, preview.Get()),
            VFW_S_NOPREVIEWPIN);
  ComPtr<IBaseFilter> tee = Tee();
  ASSERT_TRUE(tee);
  // The existing link had to be broken and remade: the sink that hung on the source now hangs on
  // the tee's capture output, and the new sink on its preview output.
  EXPECT_EQ(capture->InPin()->GetConnected(), PinByNameOf(tee.Get(), u"Capture").Get());
  EXPECT_EQ(preview->InPin()->GetConnected(), PinByNameOf(tee.Get(), u"Preview").Get());
  RunBriefly({preview.Get(), capture.Get()});
}

TEST_F(CaptureBuilderTest, RendersThroughAnIntermediateToTheDefaultRenderer) {
  // Puts a test sink behind the default renderer's class, so the test needs no real window and can
  // recognise the renderer by its class id further down.
  RegisterBuiltinClass(CLSID_VideoRenderer, [](IUnknown*, REFIID iid, void** object) {
    return CreateAs(new TestSink(GUID_NULL, true), iid, object);
  });
  auto first = Make<TestTransform>(), grabber = Make<TestTransform>();
  Add(first.Get());
  Add(grabber.Get());
  // Only the first transform is connected by hand. The grabber is merely in the graph, so the
  // builder itself has to join it in.
  ASSERT_EQ(graph->Connect(source->Pin(), first->In()), S_OK);
  // From the source filter: its chain is followed to the first free output.
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, Src(), grabber.Get(), nullptr), S_OK);
  EXPECT_EQ(OwnerOf(grabber->In()->GetConnected()).Get(), static_cast<IBaseFilter*>(first.Get()));
  ComPtr<IBaseFilter> renderer = OwnerOf(grabber->Out()->GetConnected());
  ASSERT_TRUE(renderer);
  EXPECT_EQ(ClassOf(renderer.Get()), TestSink::kClsid);
  // The chain now runs from the source to the renderer with no free output left, so there is
  // nothing more to render.
  EXPECT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, Src(), nullptr, nullptr), VFW_E_NOT_FOUND);
}

// Each case is one query against the lone source. A null category or type matches anything, and
// the index counts among the matching pins: index 0 finds the capture pin, while index 1 fails
// because there is no second match.
TEST_F(CaptureBuilderTest, FindPinByDirectionCategoryTypeAndIndex) {
  struct Case {
    PIN_DIRECTION direction;
    const GUID* category;
    const GUID* type;
    int index;
    bool found;
  } cases[] = {
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, 0, true},
      {PINDIR_OUTPUT, nullptr, nullptr, 0, true},
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, 1, false},
      {PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, 0, false},
      {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, 0, false},
      {PINDIR_INPUT, nullptr, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    // Adds the case's position in the table to any failure message.
    SCOPED_TRACE(&c - cases);
    ComPtr<IPin> pin;
    const HRESULT hr = builder->FindPin(Src(), c.direction, c.category, c.type, FALSE, c.index,
                                        pin.GetAddressOf());
    EXPECT_EQ(hr, c.found ? S_OK : E_FAIL);
    // The pointer is fresh in each round, so a failed search must also leave it null.
    EXPECT_EQ(pin.Get(), c.found ? static_cast<IPin*>(source->Pin()) : nullptr);
  }
  auto sink = Make<TestSink>();
  Add(sink.Get());
  ASSERT_EQ(graph->ConnectDirect(source->Pin(), sink->InPin(), nullptr), S_OK);
  ComPtr<IPin> pin;
  // TRUE asks for unconnected pins only. The same category was found at index 0 above, so the new
  // connection is what makes this fail.
  EXPECT_EQ(builder->FindPin(Src(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, TRUE, 0, pin.GetAddressOf()),
            E_FAIL);
  // The connected pin's type is its connection's.
  EXPECT_EQ(builder->FindPin(Src(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, FALSE, 0, pin.GetAddressOf()),
            S_OK);
}

// The objects being searched for sit in different places: on the source's pin, on the source
// filter and on the sink. Comparing pointers, not just results, shows where each one was found.
TEST_F(CaptureBuilderTest, FindInterfaceLooksAtThePinTheFilterAndDownstream) {
  auto sink = Make<TestSink>(GUID_NULL, true);
  Add(sink.Get());
  ASSERT_EQ(graph->ConnectDirect(source->Pin(), sink->InPin(), nullptr), S_OK);

  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, Src(), IID_IAMStreamConfig,
                                   config.GetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(config.Get(), static_cast<IAMStreamConfig*>(source->Pin()));
  // The interface exists on the capture pin, but the source has no preview pin, so the category
  // must keep it from being found.
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, Src(), IID_IAMStreamConfig,
                                   config.GetVoidAddressOf()),
            E_NOINTERFACE);
  ComPtr<IAMVideoProcAmp> amp;
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, Src(), IID_IAMVideoProcAmp, amp.GetVoidAddressOf()), S_OK);
  EXPECT_EQ(amp.Get(), static_cast<IAMVideoProcAmp*>(source.Get()));
  ComPtr<IVideoWindow> window;
  // The source is the starting point, yet the window belongs to the sink, so the search has to
  // follow the connection.
  EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, Src(), IID_IVideoWindow,
                                   window.GetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(window.Get(), static_cast<IVideoWindow*>(sink.Get()));
  // Upstream from the sink.
  ComPtr<IAMVideoProcAmp> upstream;
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, sink.Get(), IID_IAMVideoProcAmp, upstream.GetVoidAddressOf()),
            S_OK);
  ComPtr<ISampleGrabber> none;
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, Src(), IID_ISampleGrabber, none.GetVoidAddressOf()),
            E_NOINTERFACE);
  // A failed search must not leave a pointer behind.
  EXPECT_EQ(none.Get(), nullptr);
}

// The test pin records the times it is given and shows -1 for one passed as null. A start at
// MAX_TIME holds the stream back; a null start with a stop at MAX_TIME lets it run.
TEST_F(CaptureBuilderTest, ControlStreamHoldsAndStartsTheCapturePins) {
  REFERENCE_TIME never = MAX_TIME;
  ASSERT_EQ(builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, &never, nullptr, 0, 0), S_OK);
  EXPECT_EQ(source->Pin()->m_startAt, MAX_TIME);
  EXPECT_EQ(source->Pin()->m_stopAt, -1);
  ASSERT_EQ(builder->ControlStream(&PIN_CATEGORY_CAPTURE, nullptr, nullptr, nullptr, &never, 0, 0), S_OK);
  // The first call left MAX_TIME here, so -1 proves that the second call replaced the start time
  // and did not just add a stop.
  EXPECT_EQ(source->Pin()->m_startAt, -1);
  EXPECT_EQ(source->Pin()->m_stopAt, MAX_TIME);
  // No pin in the graph has this category, so there is nothing to control and the call fails.
  EXPECT_EQ(builder->ControlStream(&PIN_CATEGORY_PREVIEW, nullptr, nullptr, &never, nullptr, 0, 0), E_FAIL);
}

TEST_F(CaptureBuilderTest, AllocCapFileCreatesAndGrowsButNeverShrinks) {
  zel::test::TempFolder folder;
  const auto path = folder.path() / "capture.avi";
  const std::u16string wide = PathToWide(path);
  ASSERT_EQ(builder->AllocCapFile(wide.c_str(), 3u << 20), S_OK);
  EXPECT_EQ(std::filesystem::file_size(path), 3u << 20);
  // Grows the same file from 3,145,728 to 5,242,880 bytes, so an existing file is accepted.
  ASSERT_EQ(builder->AllocCapFile(wide.c_str(), 5u << 20), S_OK);
  EXPECT_EQ(std::filesystem::file_size(path), 5u << 20);
  zel::test::WriteFile(path, "kept");
  // The file holds 4 bytes and 2 are asked for: the call succeeds and both length and content stay
  // as they were.
  ASSERT_EQ(builder->AllocCapFile(wide.c_str(), 2), S_OK);
  EXPECT_EQ(zel::test::ReadFile(path), "kept");
  // The folder "no" does not exist, and the call must report that, not create it.
  const std::u16string missing = PathToWide(folder.path() / "no" / "such.avi");
  EXPECT_EQ(builder->AllocCapFile(missing.c_str(), 10), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(CaptureBuilderTest, OutputFileMakesTheMultiplexerAndItsWriterForAviOnly) {
  zel::test::TempFolder folder;
  const std::u16string file = zel::Utf8ToUtf16((folder.path() / "out.avi").string());
  IBaseFilter* mux = nullptr;
  IFileSinkFilter* sink = nullptr;
  // Motion JPEG is a video format, not a container the builder can write, so the call is refused
  // and both out pointers stay null.
  EXPECT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_MJPG, file.c_str(), &mux, &sink), E_INVALIDARG);
  EXPECT_EQ(mux, nullptr);
  EXPECT_EQ(sink, nullptr);

  ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), &mux, &sink), S_OK);
  ASSERT_NE(mux, nullptr);
  ASSERT_NE(sink, nullptr);
  LPWSTR named = nullptr;
  // The writer must already carry the name. The string comes from the COM allocator, hence
  // CoTaskMemFree once it has been compared.
  ASSERT_EQ(sink->GetCurFile(&named, nullptr), S_OK);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(std::u16string(named), file);
  CoTaskMemFree(named);
  // Both pointers came back with references of their own. Giving them up before counting is fine,
  // because the graph holds its filters itself.
  mux->Release();
  sink->Release();
  // The camera, the multiplexer and the writer: nothing else came in.
  ComPtr<IEnumFilters> e;
  ASSERT_EQ(graph->EnumFilters(e.GetAddressOf()), S_OK);
  // One slot more than the three filters expected, so an extra one would show up in the count. The
  // result of Next is not checked, since filling fewer than four slots is not full success.
  IBaseFilter* filters[4] = {};
  ULONG fetched = 0;
  e->Next(4, filters, &fetched);
  for (ULONG i = 0; i < fetched; ++i) filters[i]->Release();
  EXPECT_EQ(fetched, 3u);
}

}  // namespace
}  // namespace zel::media::test
