// The media-graph helpers of ZelDS on a real graph: the virtual camera, the
// platform's tee, grabbers and renderers. Every test ends by checking that
// the filters it made are held by nobody but itself, so a reference taken
// and not released on any path shows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/media/capture.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/rot.h"
#include "platform/media/samplegrabber.h"
#include "platform/testsupport/testsupport.h"
#include "platform/ui/messagebox.h"
#include "utility/zelds.h"

namespace {

using zel::ComPtr;

// References held on `p` by others than the caller's one.
ULONG OtherReferences(IUnknown* p) {
  // Release returns the count that remains, from which the caller's own reference is taken off:
  // held by the caller and a graph, the count goes 2, 3, 2 and the answer is 1. The caller must
  // hold a reference, or the subtraction wraps around.
  p->AddRef();
  return p->Release() - 1;
}

ComPtr<IBaseFilter> Create(REFCLSID clsid) {
  ComPtr<IBaseFilter> filter;
  // A failure is recorded but doesn't stop the test; the caller then gets a null pointer.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.GetVoidAddressOf()), S_OK);
  return filter;
}

std::u16string Name(IBaseFilter* filter) {
  FILTER_INFO info{};
  filter->QueryFilterInfo(&info);
  // QueryFilterInfo adds a reference to the graph it returns. Kept, it would hold the graph, and
  // through it the filters, beyond TearDown. The pointer is null for a filter that is in no graph.
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

std::u16string CameraDisplayName() {
  const auto devices = zel::media::ListDevices(CLSID_VideoInputDeviceCategory);
  // front() on an empty list would be undefined, so without a camera the name is empty and adding
  // the filter fails instead.
  return devices.empty() ? std::u16string() : devices.front().displayName;
}

class ZelDSGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.GetVoidAddressOf()),
              S_OK);
  }
  // Camera -> tee (preview) -> grabber A -> grabber B -> null renderer, by the helpers.
  void BuildChain() {
    // An ASSERT that fails in here leaves only BuildChain; the test that called it goes on with a
    // partial chain.
    ASSERT_EQ(ZelDS::AddFilterByDisplayName(graph.Get(), CameraDisplayName().c_str(), camera.GetAddressOf()), S_OK);
    tee = Create(CLSID_SmartTee);
    a = Create(CLSID_SampleGrabber);
    b = Create(CLSID_SampleGrabber);
    renderer = Create(CLSID_NullRenderer);
    ASSERT_EQ(graph->AddFilter(tee.Get(), u"Tee"), S_OK);
    ASSERT_EQ(graph->AddFilter(a.Get(), u"A"), S_OK);
    ASSERT_EQ(graph->AddFilter(b.Get(), u"B"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), u"Renderer"), S_OK);
    ASSERT_EQ(ZelDS::ConnectFilters(graph.Get(), camera.Get(), tee.Get()), S_OK);
    ComPtr<IPin> preview;
    // Attach takes over the reference that GetOutPin returns without adding one. Outputs count
    // from 0, so 1 is the preview pin, and passing the pin instead of the tee fixes which output
    // is used.
    preview.Attach(ZelDS::GetOutPin(tee.Get(), 1));
    ASSERT_TRUE(preview);
    ASSERT_EQ(ZelDS::ConnectFilters(graph.Get(), preview.Get(), a.Get()), S_OK);
    ASSERT_EQ(ZelDS::ConnectFilters(graph.Get(), a.Get(), b.Get()), S_OK);
    // YUY2 to an RGB24 renderer: the graph puts its converter in between.
    ASSERT_EQ(ZelDS::ConnectFilters(graph.Get(), b.Get(), renderer.Get()), S_OK);
  }
  int FilterCount() {
    int n = 0;
    ComPtr<IEnumFilters> filters;
    graph->EnumFilters(filters.GetAddressOf());
    for (;;) {
      // A new pointer for each round releases the filter before the next is fetched. Filters that
      // the graph inserted by itself are counted as well.
      ComPtr<IBaseFilter> f;
      ULONG fetched = 0;
      if (filters->Next(1, f.GetAddressOf(), &fetched) != S_OK) return n;
      ++n;
    }
  }
  void TearDown() override {
    // The graph holds a reference to each filter in it, so it has to go before the counting. If
    // something still holds the graph, its filters stay referenced and the check below fails too.
    graph.Reset();
    for (ComPtr<IBaseFilter>* f : {&camera, &tee, &a, &b, &renderer}) {
      // Tests that don't build the whole chain leave some of these null.
      if (*f) {
        EXPECT_EQ(OtherReferences(f->Get()), 0u) << "a reference was kept";
      }
    }
  }

  // Declared first, so it is set up before the graph and filters and destroyed after them.
  zel::test::ScopedPlatformRoot root;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> camera, tee, a, b, renderer;
};

TEST_F(ZelDSGraphTest, GetPinCountsPinsOfOneDirectionAndAnswersEFailPastTheEnd) {
  tee = Create(CLSID_SmartTee);
  struct Row {
    PIN_DIRECTION dir;
    int n;
    HRESULT expected;
    // Null marks a row in which no pin is expected.
    const char16_t* name;
  } rows[] = {
      {PINDIR_INPUT, 0, S_OK, u"Input"},   {PINDIR_INPUT, 1, E_FAIL, nullptr},
      {PINDIR_OUTPUT, 0, S_OK, u"Capture"}, {PINDIR_OUTPUT, 1, S_OK, u"Preview"},
      {PINDIR_OUTPUT, 2, E_FAIL, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    // Starts as a non-null value that must not be dereferenced, so the check for null proves that
    // GetPin clears the result when it fails.
    IPin* pin = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(ZelDS::GetPin(tee.Get(), row.dir, row.n, &pin), row.expected);
    if (!row.name) {
      EXPECT_EQ(pin, nullptr);
      continue;
    }
    ASSERT_NE(pin, nullptr);
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    // QueryPinInfo adds a reference to the owning filter; without this release the tee would fail
    // the count in TearDown.
    info.pFilter->Release();
    EXPECT_EQ(std::u16string(info.achName), row.name);
    pin->Release();
  }
  EXPECT_EQ(ZelDS::GetOutPin(tee.Get(), 5), nullptr);
  EXPECT_EQ(ZelDS::GetPin(nullptr, PINDIR_INPUT, 0, nullptr), E_POINTER);
}

TEST_F(ZelDSGraphTest, GetUnconnectedPinSkipsConnectedPins) {
  BuildChain();
  IPin* pin = nullptr;
  // Capture (pin 0) is free: the preview pin feeds A.
  ASSERT_EQ(ZelDS::GetUnconnectedPin(tee.Get(), PINDIR_OUTPUT, &pin), S_OK);
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  info.pFilter->Release();
  EXPECT_EQ(std::u16string(info.achName), u"Capture");
  pin->Release();
  // The only input of A is fed by the tee. pin still holds the address released above, so the null
  // check below shows that a failed search overwrites it.
  EXPECT_EQ(ZelDS::GetUnconnectedPin(a.Get(), PINDIR_INPUT, &pin), E_FAIL);
  EXPECT_EQ(pin, nullptr);
}

TEST_F(ZelDSGraphTest, NextFilterFollowsConnectionsBothWays) {
  BuildChain();
  ComPtr<IBaseFilter> next;
  ASSERT_EQ(ZelDS::GetNextFilter(a.Get(), PINDIR_OUTPUT, next.GetAddressOf()), S_OK);
  EXPECT_EQ(next.Get(), b.Get());
  ASSERT_EQ(ZelDS::GetNextFilter(a.Get(), PINDIR_INPUT, next.GetAddressOf()), S_OK);
  // A is fed by the tee's second output, and walking upstream still arrives at the tee itself.
  EXPECT_EQ(next.Get(), tee.Get());
  // The renderer ends the chain, so there is nothing downstream, and the previous result is
  // replaced by null.
  EXPECT_EQ(ZelDS::GetNextFilter(renderer.Get(), PINDIR_OUTPUT, next.GetAddressOf()), E_FAIL);
  EXPECT_EQ(next.Get(), nullptr);
  EXPECT_EQ(ZelDS::GetNextFilter(nullptr, PINDIR_OUTPUT, next.GetAddressOf()), E_POINTER);
}

TEST_F(ZelDSGraphTest, NukeDownstreamLeavesOnlyTheSourceAndRunsAgain) {
  BuildChain();
  // At least six, because the graph decides how many converters it inserts.
  EXPECT_GE(FilterCount(), 6) << "camera, tee, A, B, converter, renderer";
  ZelDS::NukeDownstream(graph.Get(), camera.Get());
  // The converter, which the test never held, has to be removed too.
  EXPECT_EQ(FilterCount(), 1);
  ComPtr<IBaseFilter> left;
  // The count doesn't say which filter is left; looking it up by the camera's name does.
  ASSERT_EQ(graph->FindFilterByName(Name(camera.Get()).c_str(), left.GetAddressOf()), S_OK);
  EXPECT_EQ(left.Get(), camera.Get());
  ComPtr<IPin> out;
  out.Attach(ZelDS::GetOutPin(camera.Get(), 0));
  ComPtr<IPin> peer;
  // Removing the filters isn't enough: the camera's own output must be free of its former peer as
  // well.
  EXPECT_EQ(out->ConnectedTo(peer.GetAddressOf()), VFW_E_NOT_CONNECTED);
  // Null arguments do nothing.
  ZelDS::NukeDownstream(nullptr, camera.Get());
  ZelDS::NukeDownstream(graph.Get(), nullptr);
}

TEST_F(ZelDSGraphTest, DisconnectHelpersAnswerAsCallersExpect) {
  BuildChain();
  // A full walk that disconnected B's output still answers E_FAIL.
  EXPECT_EQ(ZelDS::DisconnectDownFilters(graph.Get(), b.Get()), E_FAIL);
  ComPtr<IBaseFilter> next;
  // Since the result of DisconnectDownFilters doesn't tell success from failure, the broken
  // connection is proved by looking for the next filter.
  EXPECT_EQ(ZelDS::GetNextFilter(b.Get(), PINDIR_OUTPUT, next.GetAddressOf()), E_FAIL);
  EXPECT_EQ(ZelDS::DisconnectUpFilters(graph.Get(), b.Get()), S_OK);
  // Looked at from A, the other end of the connection that was cut at B's input.
  EXPECT_EQ(ZelDS::GetNextFilter(a.Get(), PINDIR_OUTPUT, next.GetAddressOf()), E_FAIL);
  EXPECT_NE(ZelDS::DisconnectUpFilters(graph.Get(), b.Get()), S_OK) << "no peer any more";
  EXPECT_EQ(ZelDS::DisconnectUpFilters(graph.Get(), camera.Get()), E_FAIL) << "no input pin 0";
  EXPECT_EQ(ZelDS::DisconnectDownFilters(nullptr, b.Get()), E_POINTER);
}

TEST_F(ZelDSGraphTest, FindersReturnTheFirstAnswerOrEFail) {
  BuildChain();
  ComPtr<ISampleGrabber> grabber;
  // Both A and B offer this interface; any one of them satisfies the call.
  ASSERT_EQ(ZelDS::FindFilterInterface(graph.Get(), IID_ISampleGrabber, grabber.GetVoidAddressOf()), S_OK);
  ComPtr<IAMStreamConfig> config;
  // A pin's interface: not on any filter, found on the camera's pin.
  EXPECT_EQ(ZelDS::FindFilterInterface(graph.Get(), IID_IAMStreamConfig, config.GetVoidAddressOf()), E_FAIL);
  EXPECT_EQ(ZelDS::FindPinInterface(camera.Get(), IID_IAMStreamConfig, config.GetVoidAddressOf()), S_OK);
  // Emptied so that the next search has to supply the pointer itself.
  config.Reset();
  // Searches pins as well as filters, so it finds what FindFilterInterface on the same graph could
  // not.
  EXPECT_EQ(ZelDS::FindInterfaceAnywhere(graph.Get(), IID_IAMStreamConfig, config.GetVoidAddressOf()), S_OK);
  ComPtr<IBaseFilter> found;
  ASSERT_EQ(ZelDS::FindFilterByInterface(graph.Get(), IID_IAMVideoProcAmp, found.GetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), camera.Get());
  // An identifier made up for this test, so that no filter or pin answers to it.
  const IID nothing = zel::MakeGuid("{5A4C0D01-0000-4000-8000-000000000009}");
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(ZelDS::FindInterfaceAnywhere(graph.Get(), nothing, &none), E_FAIL);
  EXPECT_EQ(ZelDS::FindFilterByInterface(graph.Get(), nothing, found.GetAddressOf()), E_FAIL);
  EXPECT_EQ(found.Get(), nullptr);
}

TEST_F(ZelDSGraphTest, AddFilterByClsidAndByDisplayNameNameTheFilterInTheGraph) {
  ASSERT_EQ(ZelDS::AddFilterByCLSID(graph.Get(), CLSID_SampleGrabber, u"Grabber", a.GetAddressOf()), S_OK);
  EXPECT_EQ(Name(a.Get()), u"Grabber");
  const CLSID unknown = zel::MakeGuid("{5A4C0D01-0000-4000-8000-00000000000A}");
  // Non-null on purpose, as in the pin test: a failed call has to set it to null.
  IBaseFilter* failed = reinterpret_cast<IBaseFilter*>(1);
  EXPECT_EQ(ZelDS::AddFilterByCLSID(graph.Get(), unknown, u"X", &failed), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(failed, nullptr);
  EXPECT_EQ(ZelDS::AddFilterByCLSID(nullptr, CLSID_SampleGrabber, u"X", &failed), E_POINTER);

  ASSERT_EQ(ZelDS::AddFilterByDisplayName(graph.Get(), CameraDisplayName().c_str(), camera.GetAddressOf()), S_OK);
  // No name is passed in when a filter is added by display name, so this one is supplied by the
  // helper.
  EXPECT_EQ(Name(camera.Get()), u"Zel USB2.0 Camera");
  EXPECT_EQ(ZelDS::AddFilterByDisplayName(graph.Get(), u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\mp42",
                                          &failed),
            MK_E_SYNTAX)
      << "no compressor is installed on an empty machine";
  EXPECT_EQ(failed, nullptr);
  // The grabber and the camera: the failed calls above left nothing in the graph.
  EXPECT_EQ(FilterCount(), 2);
}

TEST_F(ZelDSGraphTest, RunningObjectTableNamesTheGraphByAddressAndProcess) {
  DWORD cookie = 0;
  ASSERT_EQ(ZelDS::AddGraphToRot(graph.Get(), &cookie), S_OK);
  char item[64];
  std::snprintf(item, sizeof item, "!FilterGraph %08x pid %08x",
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(graph.Get())), static_cast<unsigned>(getpid()));
  ComPtr<IMoniker> name;
  const std::u16string wide = zel::Utf8ToUtf16(item);
  // The delimiter is a separate argument, so the "!" at the front of the text is cut off.
  ASSERT_EQ(CreateItemMoniker(u"!", wide.substr(1).c_str(), name.GetAddressOf()), S_OK);
  ComPtr<IRunningObjectTable> table;
  ASSERT_EQ(GetRunningObjectTable(0, table.GetAddressOf()), S_OK);
  ComPtr<IUnknown> running;
  ASSERT_EQ(table->GetObject(name.Get(), running.GetAddressOf()), S_OK);
  // Two interface pointers to one object may differ; COM promises equal addresses only for
  // IUnknown, so both sides are asked for it before comparing.
  ComPtr<IUnknown> self, runningSelf;
  graph->QueryInterface(IID_IUnknown, self.GetVoidAddressOf());
  running->QueryInterface(IID_IUnknown, runningSelf.GetVoidAddressOf());
  EXPECT_EQ(runningSelf.Get(), self.Get());
  // Gives up the reference from the table, so the lookup after the removal starts from an empty
  // pointer.
  running.Reset();
  ZelDS::RemoveGraphFromRot(cookie);
  EXPECT_NE(table->GetObject(name.Get(), running.GetAddressOf()), S_OK);
  EXPECT_EQ(ZelDS::AddGraphToRot(nullptr, &cookie), E_POINTER);
}

TEST_F(ZelDSGraphTest, SaveGraphToFileWritesAStorageOrSaysWhichStepFailed) {
  BuildChain();
  // Has to exist before the first save, since an empty list of boxes is part of what success
  // means.
  zel::MessageBoxRecorder boxes;
  const auto file = root.path() / "preview.grf";
  std::u16string path = zel::PathToWide(file);
  // The function takes a writable pointer, so data() is used on a non-const string; it is
  // null-terminated.
  ASSERT_EQ(ZelDS::SaveGraphToFile(graph.Get(), path.data()), S_OK);
  EXPECT_GT(std::filesystem::file_size(file), 0u);
  EXPECT_TRUE(boxes.Shown().empty());
  // Saving again opens the existing storage.
  ASSERT_EQ(ZelDS::SaveGraphToFile(graph.Get(), path.data()), S_OK);

  std::u16string nowhere = zel::PathToWide(root.path() / "missing" / "folder" / "g.grf");
  // In a missing folder the file can't be created, so the one box names the creation step. The
  // count is checked before the null path is tried.
  EXPECT_TRUE(FAILED(ZelDS::SaveGraphToFile(graph.Get(), nowhere.data())));
  ASSERT_EQ(boxes.Shown().size(), 1u);
  EXPECT_EQ(boxes.Shown()[0].text, u"StgCreateDocfile failed.");
  EXPECT_EQ(ZelDS::SaveGraphToFile(graph.Get(), nullptr), E_POINTER);
}

}  // namespace
