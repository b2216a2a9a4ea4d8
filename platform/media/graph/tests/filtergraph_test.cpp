/*
 * Checks the filter graph through its COM interfaces: naming filters, connecting pins directly or
 * through a converter, rendering, and saving. Tests add small test filters to a new graph, join
 * their pins, then look at pin state, filter names, reference counts and the converters' instance
 * counters. Tests on IntelligentConnectTest rely on converters registered in SetUp before the
 * graph is made. Several tests end by dropping pointers and checking that nothing else holds the
 * filters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/com/cocreate.h"
#include "platform/media/graph/converters.h"
#include "platform/media/graph/tests/testfilters.h"
#include "platform/media/rot.h"
#include "platform/testsupport/testsupport.h"

namespace zel::media::test {
namespace {

// gtest's ASSERT macros need a void function, so a failed creation is reported with EXPECT and the
// caller still runs on.
ComPtr<IGraphBuilder> NewGraph() {
  ComPtr<IGraphBuilder> graph;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             graph.GetVoidAddressOf()),
            S_OK);
  return graph;
}

std::vector<std::u16string> Names(IGraphBuilder* graph) {
  std::vector<std::u16string> names;
  ComPtr<IEnumFilters> e;
  EXPECT_EQ(graph->EnumFilters(e.GetAddressOf()), S_OK);
  IBaseFilter* f = nullptr;
  ULONG fetched = 0;
  while (e->Next(1, &f, &fetched) == S_OK) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    names.emplace_back(info.achName);
    // QueryFilterInfo hands out a counted reference to the graph, and Next one to the filter.
    // Without both releases they would outlive the test's own pointers.
    if (info.pGraph) info.pGraph->Release();
    f->Release();
  }
  return names;
}

IPin* PeerOf(CBasePin* pin) { return pin->GetConnected(); }

// Converters the tests register, between subtypes the platform's own
// converters leave alone: one that leads from MP42 to RGB32 and one that
// leads nowhere a sink wants (MP42 to MJPG), registered first so that it is
// tried first.
constexpr CLSID kMp42ToRgb32 = MakeGuid("{7D1C5E20-44A0-4B8E-9E51-0A6C3B2F1101}");
constexpr CLSID kDeadEnd = MakeGuid("{7D1C5E20-44A0-4B8E-9E51-0A6C3B2F1102}");
// Turns YUY2 into MP42. It is made creatable below but not passed to RegisterConverter, so a test
// has to enter it in the filter mapper.
constexpr CLSID kMappedToMp42 = MakeGuid("{7D1C5E20-44A0-4B8E-9E51-0A6C3B2F1103}");
// Does the same conversion as kMappedToMp42 and would fit the same link, so merit is what tells
// the two apart.
constexpr CLSID kUnusable = MakeGuid("{7D1C5E20-44A0-4B8E-9E51-0A6C3B2F1104}");
std::atomic<int> g_unusableCreated{0};

// RegisterBuiltinClass makes a class id creatable, and RegisterConverter lists it for the graph to
// try. The fixture calls this before each of its tests, so the same ids can be registered
// repeatedly in one process.
void RegisterTestConverters() {
  RegisterBuiltinClass(kDeadEnd, [](IUnknown*, REFIID iid, void** object) {
    return CreateAs(new TestConverter(MEDIASUBTYPE_MP42, MEDIASUBTYPE_MJPG, kDeadEnd), iid, object);
  });
  RegisterBuiltinClass(kMp42ToRgb32, [](IUnknown*, REFIID iid, void** object) {
    return CreateAs(new TestConverter(MEDIASUBTYPE_MP42, MEDIASUBTYPE_RGB32, kMp42ToRgb32), iid, object);
  });
  RegisterBuiltinClass(kMappedToMp42, [](IUnknown*, REFIID iid, void** object) {
    return CreateAs(new TestConverter(MEDIASUBTYPE_YUY2, MEDIASUBTYPE_MP42, kMappedToMp42), iid, object);
  });
  RegisterBuiltinClass(kUnusable, [](IUnknown*, REFIID iid, void** object) {
    ++g_unusableCreated;
    return CreateAs(new TestConverter(MEDIASUBTYPE_YUY2, MEDIASUBTYPE_MP42, kUnusable), iid, object);
  });
  RegisterConverter(kDeadEnd, u"Dead End");
  RegisterConverter(kMp42ToRgb32, u"Test Converter");
}

// The second "Sink" is accepted with a success code but renamed to "Sink 0001", and a filter added
// without a name gets just "0001". Listing starts with the last one added, hence "0001", "Sink
// 0001", "Sink".
TEST(FilterGraphTest, NamesAreUniqueAndFiltersListNewestFirst) {
  auto graph = NewGraph();
  auto a = Make<TestSink>(), b = Make<TestSink>(), c = Make<TestSink>();
  EXPECT_EQ(graph->AddFilter(a.Get(), u"Sink"), S_OK);
  EXPECT_EQ(graph->AddFilter(b.Get(), u"Sink"), VFW_S_DUPLICATE_NAME);
  EXPECT_EQ(graph->AddFilter(c.Get(), nullptr), S_OK);
  EXPECT_EQ(graph->AddFilter(a.Get(), u"Again"), E_INVALIDARG);
  EXPECT_EQ(Names(graph.Get()), (std::vector<std::u16string>{u"0001", u"Sink 0001", u"Sink"}));

  ComPtr<IBaseFilter> found;
  ASSERT_EQ(graph->FindFilterByName(u"Sink 0001", found.GetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(b.Get()));
  // found still holds b here; a failed lookup has to leave null behind, not the earlier result.
  EXPECT_EQ(graph->FindFilterByName(u"Nobody", found.GetAddressOf()), VFW_E_NOT_FOUND);
  EXPECT_EQ(found.Get(), nullptr);

  FILTER_INFO info{};
  ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
  EXPECT_NE(info.pGraph, nullptr);
  info.pGraph->Release();

  EXPECT_EQ(graph->RemoveFilter(b.Get()), S_OK);
  EXPECT_EQ(graph->RemoveFilter(b.Get()), VFW_E_NOT_FOUND);
  EXPECT_EQ(Names(graph.Get()), (std::vector<std::u16string>{u"0001", u"Sink"}));
  ASSERT_EQ(b->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, nullptr);
}

TEST(FilterGraphTest, ConnectDirectChecksPinsAndRemoveDisconnectsBothEnds) {
  auto graph = NewGraph();
  auto source = Make<TestSource>(MEDIASUBTYPE_RGB24);
  auto rgbSink = Make<TestSink>(MEDIASUBTYPE_RGB24), yuvSink = Make<TestSink>(MEDIASUBTYPE_YUY2);
  auto outsider = Make<TestSink>();
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(source.Get()), static_cast<IBaseFilter*>(rgbSink.Get()),
                         static_cast<IBaseFilter*>(yuvSink.Get())})
    ASSERT_EQ(graph->AddFilter(f, nullptr), S_OK);
  IPin* out = source->Pin();

  // Each case is refused for its own reason: the outsider was not added to the graph, the second
  // pair is swapped, and in the third an RGB24 source meets a YUY2 sink. The source must stay
  // unconnected, or the next case would fail for the wrong reason.
  struct Case {
    IPin* out;
    IPin* in;
    HRESULT expected;
  } cases[] = {
      {out, outsider->InPin(), VFW_E_NOT_IN_GRAPH},
      {rgbSink->InPin(), out, VFW_E_INVALID_DIRECTION},
      {out, yuvSink->InPin(), VFW_E_TYPE_NOT_ACCEPTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graph->ConnectDirect(c.out, c.in, nullptr), c.expected);
    EXPECT_FALSE(source->Pin()->IsConnected());
  }
  ASSERT_EQ(graph->ConnectDirect(out, rgbSink->InPin(), nullptr), S_OK);
  EXPECT_EQ(PeerOf(rgbSink->InPin()), out);
  // yuvSink would not take RGB24 either, so this code shows that the existing connection is looked
  // at before the types.
  EXPECT_EQ(graph->ConnectDirect(out, yuvSink->InPin(), nullptr), VFW_E_ALREADY_CONNECTED);

  // Disconnect is one end at a time.
  EXPECT_EQ(graph->Disconnect(out), S_OK);
  EXPECT_TRUE(rgbSink->InPin()->IsConnected());
  EXPECT_EQ(graph->Disconnect(rgbSink->InPin()), S_OK);
  EXPECT_EQ(graph->Disconnect(rgbSink->InPin()), S_FALSE);

  ASSERT_EQ(graph->ConnectDirect(out, rgbSink->InPin(), nullptr), S_OK);
  // Unlike Disconnect, RemoveFilter must also free the peer's pin, although the source stays in
  // the graph.
  ASSERT_EQ(graph->RemoveFilter(rgbSink.Get()), S_OK);
  EXPECT_FALSE(source->Pin()->IsConnected());
  EXPECT_FALSE(rgbSink->InPin()->IsConnected());
}

TEST(FilterGraphTest, ReconnectAgreesOnTheTypeTheOutputOffersNow) {
  auto graph = NewGraph();
  auto source = Make<TestSource>(MEDIASUBTYPE_RGB24);
  auto sink = Make<TestSink>();
  ASSERT_EQ(graph->AddFilter(source.Get(), nullptr), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), nullptr), S_OK);
  EXPECT_EQ(graph->Reconnect(source->Pin()), VFW_E_NOT_CONNECTED);
  ASSERT_EQ(graph->ConnectDirect(source->Pin(), sink->InPin(), nullptr), S_OK);
  // The sink takes any video subtype, so the agreed type follows the source: RGB24 at first, YUY2
  // after this change. Reconnect is given the input pin to show that it works from that end too.
  source->SetSubtype(MEDIASUBTYPE_YUY2);
  ASSERT_EQ(graph->Reconnect(sink->InPin()), S_OK);
  EXPECT_EQ(sink->InPin()->GetConnected(), static_cast<IPin*>(source->Pin()));
  EXPECT_EQ(sink->InPin()->CurrentMediaType().Sub(), MEDIASUBTYPE_YUY2);
  EXPECT_EQ(source->Pin()->CurrentMediaType().Sub(), MEDIASUBTYPE_YUY2);
}

// At the end of the inner scope the control pointer goes first, then the graph, while frames still
// flow. A count of 1 afterwards is the test's own pointer; a higher one would mean that the graph
// or a connection kept the filter.
TEST(FilterGraphTest, ReleasingTheGraphGivesBackEveryReference) {
  auto source = Make<TestSource>(MEDIASUBTYPE_RGB24);
  auto transform = Make<TestTransform>();
  auto sink = Make<TestSink>();
  {
    auto graph = NewGraph();
    for (IBaseFilter* f : {static_cast<IBaseFilter*>(source.Get()), static_cast<IBaseFilter*>(transform.Get()),
                           static_cast<IBaseFilter*>(sink.Get())})
      ASSERT_EQ(graph->AddFilter(f, nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Pin(), transform->In(), nullptr), S_OK);
    ASSERT_EQ(graph->Connect(transform->Out(), sink->InPin()), S_OK);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(&control), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(sink->WaitFrames(3));
    // Released while running: the graph stops and unhooks everything itself.
  }
  EXPECT_FALSE(source->m_threadRunning);
  EXPECT_EQ(Refs(source.Get()), 1u);
  EXPECT_EQ(Refs(transform.Get()), 1u);
  EXPECT_EQ(Refs(sink.Get()), 1u);
  EXPECT_FALSE(transform->In()->IsConnected());
}

class IntelligentConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestConverters();
    graph = NewGraph();
  }
  void AddAll(std::initializer_list<IBaseFilter*> filters) {
    for (IBaseFilter* f : filters) ASSERT_EQ(graph->AddFilter(f, nullptr), S_OK);
  }
  zel::test::ScopedPlatformRoot root;
  ComPtr<IGraphBuilder> graph;
};

// The source offers MP42 and the sink takes RGB32. Dead End accepts MP42 but gives MJPG, which the
// sink refuses; Test Converter gives RGB32. At least two creations with one survivor show that the
// failed attempt was undone, which leaves three filters in the graph.
TEST_F(IntelligentConnectTest, InsertsAConverterWhenTheTypesDifferAndRemovesTheOnesThatLeadNowhere) {
  auto source = Make<TestSource>(MEDIASUBTYPE_MP42);
  auto sink = Make<TestSink>(MEDIASUBTYPE_RGB32);
  AddAll({source.Get(), sink.Get()});
  const int createdBefore = TestConverter::Created();
  ASSERT_EQ(graph->Connect(source->Pin(), sink->InPin()), S_OK);
  // The dead end was tried first (and behind it the good one) and went again.
  EXPECT_GE(TestConverter::Created() - createdBefore, 2);
  EXPECT_EQ(TestConverter::Alive(), 1);
  EXPECT_EQ(Names(graph.Get()).size(), 3u);
  ComPtr<IBaseFilter> converter = OwnerOf(PeerOf(source->Pin()));
  ASSERT_TRUE(converter);
  EXPECT_EQ(ClassOf(converter.Get()), kMp42ToRgb32);
  EXPECT_EQ(OwnerOf(PeerOf(sink->InPin())).Get(), converter.Get());

  // Frames go through it.
  ComPtr<IMediaControl> control;
  ASSERT_EQ(graph.As(&control), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_TRUE(sink->WaitFrames(3));
  EXPECT_EQ(control->Stop(), S_OK);
  // These pointers hold the converter directly or through the graph, so its instance counter can
  // reach 0 only when they are gone.
  converter.Reset();
  control.Reset();
  graph.Reset();
  EXPECT_EQ(TestConverter::Alive(), 0);
}

// The listed test converters accept MP42, so they are created and tried, but neither gives what
// the sink wants. Created must rise while Alive returns to 0, and the count of 2 on the source
// shows that no attempt kept a reference.
TEST_F(IntelligentConnectTest, FailureLeavesNoTriedConverterBehind) {
  auto source = Make<TestSource>(MEDIASUBTYPE_MP42);
  auto sink = Make<TestSink>(MEDIASUBTYPE_PCM);  // nothing converts to it
  AddAll({source.Get(), sink.Get()});
  const int createdBefore = TestConverter::Created();
  EXPECT_EQ(graph->Connect(source->Pin(), sink->InPin()), VFW_E_CANNOT_CONNECT);
  EXPECT_GT(TestConverter::Created(), createdBefore);
  EXPECT_EQ(TestConverter::Alive(), 0);
  EXPECT_EQ(Names(graph.Get()).size(), 2u);
  EXPECT_FALSE(source->Pin()->IsConnected());
  EXPECT_EQ(Refs(source.Get()), 2u);  // the test's and the graph's
}

TEST_F(IntelligentConnectTest, MapperFiltersAreTriedByMeritAndDoNotUseNever) {
  ComPtr<IFilterMapper2> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             mapper.GetVoidAddressOf()),
            S_OK);
  // Both entries list no pins and differ in merit alone. The unusable filter is registered first
  // and could do the same YUY2 to MP42 step, so a graph that ignored merit could create it and
  // raise the counter.
  const REGFILTER2 normal{1, MERIT_NORMAL, 0, nullptr}, doNotUse{1, MERIT_DO_NOT_USE, 0, nullptr};
  ASSERT_EQ(mapper->RegisterFilter(kUnusable, u"Unusable", nullptr, nullptr, nullptr, &doNotUse), S_OK);
  ASSERT_EQ(mapper->RegisterFilter(kMappedToMp42, u"To MP42", nullptr, nullptr, nullptr, &normal), S_OK);

  auto source = Make<TestSource>(MEDIASUBTYPE_YUY2);
  auto sink = Make<TestSink>(MEDIASUBTYPE_MP42);
  AddAll({source.Get(), sink.Get()});
  g_unusableCreated = 0;
  ASSERT_EQ(graph->Connect(source->Pin(), sink->InPin()), S_OK);
  EXPECT_EQ(ClassOf(OwnerOf(PeerOf(sink->InPin())).Get()), kMappedToMp42);
  EXPECT_EQ(g_unusableCreated, 0);
}

// Registers a TestSink as the default video renderer, one that takes RGB24 and answers
// IVideoWindow. The source offers YUY2, which the two listed test converters refuse, so the step
// to RGB24 has to come from one of the platform's own.
TEST_F(IntelligentConnectTest, RenderEndsInTheDefaultRendererThroughAConverter) {
  RegisterBuiltinClass(CLSID_VideoRenderer, [](IUnknown*, REFIID iid, void** object) {
    return CreateAs(new TestSink(MEDIASUBTYPE_RGB24, true), iid, object);
  });
  auto source = Make<TestSource>(MEDIASUBTYPE_YUY2);
  AddAll({source.Get()});
  ComPtr<IVideoWindow> window;
  ASSERT_EQ(graph.As(&window), S_OK);
  OAHWND owner = 0;
  // The graph answers IVideoWindow itself and forwards the calls, so the interface exists before a
  // renderer does but its calls fail.
  EXPECT_EQ(window->get_Owner(&owner), E_NOINTERFACE);  // no renderer yet

  ASSERT_EQ(graph->Render(source->Pin()), S_OK);
  EXPECT_EQ(graph->Render(source->Pin()), VFW_E_ALREADY_CONNECTED);
  ComPtr<IBaseFilter> renderer;
  ASSERT_EQ(graph->FindFilterByName(u"Video Renderer", renderer.GetAddressOf()), S_OK);
  // TestSink reports its own class id, not CLSID_VideoRenderer, which shows that the factory
  // registered above made this object.
  EXPECT_EQ(ClassOf(renderer.Get()), TestSink::kClsid);

  // The window calls reach the renderer.
  EXPECT_EQ(window->put_Owner(0x1234), S_OK);
  EXPECT_EQ(window->get_Owner(&owner), S_OK);
  EXPECT_EQ(owner, 0x1234);
  EXPECT_EQ(window->SetWindowPosition(0, 0, 320, 240), S_OK);
  long l = 0, t = 0, w = 0, h = 0;
  EXPECT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
}

TEST(FilterGraphTest, SaveWritesFiltersAndConnections) {
  auto graph = NewGraph();
  auto source = Make<TestSource>(MEDIASUBTYPE_RGB24);
  auto sink = Make<TestSink>();
  ASSERT_EQ(graph->AddFilter(source.Get(), u"Camera \"A\""), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(source->Pin(), sink->InPin(), nullptr), S_OK);
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(graph.As(&persist), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);

  zel::test::TempFolder folder;
  const std::u16string path = PathToWide(folder.path() / "graph.grf");
  ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                             storage.GetAddressOf()),
            S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(u"ActiveMovieGraph", STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                  stream.GetAddressOf()),
            S_OK);
  // TRUE asks Save to clear the dirty state, so IsDirty goes from S_OK before the save to S_FALSE
  // after it.
  ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);

  ComPtr<IStorage> reopened;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                           reopened.GetAddressOf()),
            S_OK);
  ComPtr<IStream> saved;
  ASSERT_EQ(reopened->OpenStream(u"ActiveMovieGraph", nullptr, STGM_READ, 0, saved.GetAddressOf()), S_OK);
  std::string text(4096, '\0');
  ULONG read = 0;
  saved->Read(text.data(), static_cast<ULONG>(text.size()), &read);
  text.resize(read);
  const std::string rgb = GuidToUtf8(MEDIASUBTYPE_RGB24), video = GuidToUtf8(MEDIATYPE_Video);
  // Filters are numbered in the order they were added, the reverse of the listing order, so the
  // camera is 0001. Quotes inside a name are escaped with a backslash. A connection line holds the
  // output's filter number and pin name, the input's, then the major type, subtype and format
  // type.
  EXPECT_EQ(text, "FILTERS\n0001 " + GuidToUtf8(TestSource::kClsid) + " \"Camera \\\"A\\\"\"\n0002 " +
                      GuidToUtf8(TestSink::kClsid) + " \"Sink\"\nCONNECTIONS\n0001 \"Capture\" 0002 \"In\" " + video +
                      " " + rgb + " " + GuidToUtf8(FORMAT_VideoInfo) + "\nEND\n");
}

}  // namespace
}  // namespace zel::media::test
