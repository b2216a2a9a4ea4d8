/*
 * Drives the virtual camera and microphone through their COM filter interfaces, as a capture
 * application would. The tests open a scoped platform root first and bind the first device of a
 * category, which is either the one an empty root offers or one described by an ini file written
 * beforehand. The streaming tests connect the device's pin to a sink, run the sink before the
 * device, wait for buffers and stop the device before the sink. Both pins are then disconnected,
 * so that the sink's last Release can return 0.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QWidget>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/media/baseclasses.h"
#include "platform/media/tests/devicegraph.h"
#include "platform/media/tests/eventgraph.h"
#include "platform/media/tests/graphharness.h"
#include "platform/media/cameraeffects.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/pages/propertyframe.h"
#include "platform/devices/virtualcamera.h"
#include "platform/devices/virtualmicrophone.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/fontcacheleak.h"

namespace {

using zel::ComPtr;
using namespace std::chrono_literals;

using zel::test::EventGraph;

using zel::test::VideoSink;

// The enumerator hands over a counted reference, which the returned pointer owns.
ComPtr<IPin> FirstPin(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  EXPECT_EQ(filter->EnumPins(pins.GetAddressOf()), S_OK);
  ComPtr<IPin> pin;
  ULONG fetched = 0;
  pins->Next(1, pin.GetAddressOf(), &fetched);
  return pin;
}

// A pin without IKsPropertySet yields the all-zero GUID, so a comparison with a real category
// fails as an ordinary expectation.
GUID CategoryOf(IPin* pin) {
  ComPtr<IKsPropertySet> props;
  GUID category{};
  if (FAILED(pin->QueryInterface(IID_IKsPropertySet, props.GetVoidAddressOf()))) return category;
  DWORD returned = 0;
  props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &returned);
  return category;
}

// Y and U/V of the YUY2 pixel at (x, y).
struct Yuv {
  int y, u, v;
};
Yuv PixelAt(const std::vector<BYTE>& frame, int width, int x, int y) {
  // YUY2 packs two pixels into four bytes, Y0 U Y1 V, so neighbours share U and V and x is halved
  // before scaling. In a 1280 wide frame, (640, 360) starts at 360 * 2560 + 320 * 4 = 922880; an
  // odd x takes its Y two bytes further on.
  const std::size_t pair = static_cast<std::size_t>(y) * width * 2 + static_cast<std::size_t>(x / 2) * 4;
  return {frame[pair + (x % 2 ? 2 : 0)], frame[pair + 1], frame[pair + 3]};
}

TEST(VirtualCameraTest, AnEmptyRootHasOneCameraOfProductAWithItsDevicePathAndOneMicrophone) {
  zel::test::ScopedPlatformRoot root;
  std::u16string path;
  ComPtr<IBaseFilter> camera = zel::test::BindFirstDevice(CLSID_VideoInputDeviceCategory, &path);
  ASSERT_TRUE(camera);
  // The path must carry the vendor and product ids in the form USB device paths use, because the
  // search below is for this exact substring.
  const std::u16string ids = zel::Utf8ToUtf16(std::string("vid_") + CAMERA_VENDOR_ID + "&pid_" + CAMERA_PRODUCT_ID_A);
  EXPECT_NE(path.find(ids), std::u16string::npos) << std::string(path.begin(), path.end());
  // Capture pin only, as most cameras: the preview comes through a tee.
  ComPtr<IPin> pin = FirstPin(camera.Get());
  EXPECT_EQ(CategoryOf(pin.Get()), PIN_CATEGORY_CAPTURE);
  ComPtr<IEnumPins> pins;
  camera->EnumPins(pins.GetAddressOf());
  IPin* both[2] = {};
  ULONG fetched = 0;
  // Asking for two pins and getting S_FALSE with one fetched shows that there is no second pin,
  // which a request for one could not tell.
  EXPECT_EQ(pins->Next(2, both, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  // The array holds raw pointers, so the reference from Next has to be given back by hand.
  both[0]->Release();

  ComPtr<IBaseFilter> microphone = zel::test::BindFirstDevice(CLSID_AudioInputDeviceCategory);
  ASSERT_TRUE(microphone);
  ComPtr<IAMStreamConfig> audioConfig;
  EXPECT_EQ(FirstPin(microphone.Get())->QueryInterface(IID_IAMStreamConfig, audioConfig.GetVoidAddressOf()), S_OK);
}

TEST(VirtualCameraTest, ProcessingAmplifierKeepsThePowerLineFrequency) {
  zel::test::ScopedPlatformRoot root;
  ComPtr<IBaseFilter> camera = zel::test::BindFirstDevice(CLSID_VideoInputDeviceCategory);
  ASSERT_TRUE(camera);
  ComPtr<IAMVideoProcAmp> amp;
  ASSERT_EQ(camera->QueryInterface(IID_IAMVideoProcAmp, amp.GetVoidAddressOf()), S_OK);
  // Each value differs from the one set before it, so a Get that kept answering with an earlier
  // setting would be caught.
  for (long value : {2L, 1L, 0L}) {
    ASSERT_EQ(amp->Set(VideoProcAmp_PowerLineFrequency, value, VideoProcAmp_Flags_Manual), S_OK);
    long got = -1, flags = 0;
    ASSERT_EQ(amp->Get(VideoProcAmp_PowerLineFrequency, &got, &flags), S_OK);
    EXPECT_EQ(got, value);
  }
  // 3 lies just past the highest value accepted above and must be refused, not clamped.
  EXPECT_EQ(amp->Set(VideoProcAmp_PowerLineFrequency, 3, VideoProcAmp_Flags_Manual), E_INVALIDARG);
}

TEST(VirtualCameraTest, StreamsTheSceneAsYuy2AtTheChosenSizeThroughTheMinidriver) {
  zel::test::ScopedPlatformRoot root;
  ComPtr<IBaseFilter> camera = zel::test::BindFirstDevice(CLSID_VideoInputDeviceCategory);
  ASSERT_TRUE(camera);
  ComPtr<IPin> pin = FirstPin(camera.Get());
  ComPtr<IAMStreamConfig> config;
  ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, config.GetVoidAddressOf()), S_OK);

  // 1280 x 720 is offered; choose it before connecting.
  int count = 0, capsBytes = 0;
  ASSERT_EQ(config->GetNumberOfCapabilities(&count, &capsBytes), S_OK);
  bool offered = false;
  for (int i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    // Each call allocates a media type that the caller owns, so it is deleted on every pass,
    // whether or not the size matches.
    ASSERT_EQ(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    if (caps.InputSize.cx == 1280 && caps.InputSize.cy == 720) {
      offered = true;
      // The pin is still unconnected here. Connect is later given no type of its own, so this
      // choice decides the size of the frames.
      EXPECT_EQ(config->SetFormat(mt), S_OK);
    }
    DeleteMediaType(mt);
  }
  ASSERT_TRUE(offered);
  AM_MEDIA_TYPE* current = nullptr;
  ASSERT_EQ(config->GetFormat(&current), S_OK);
  // CMediaType makes its own copy, format block included, which is why the original can be deleted
  // before the checks.
  const CMediaType chosen(*current);
  DeleteMediaType(current);
  ASSERT_NE(chosen.VideoInfo(), nullptr);
  EXPECT_EQ(chosen.VideoInfo()->bmiHeader.biWidth, 1280);
  EXPECT_EQ(chosen.Sub(), MEDIASUBTYPE_YUY2);

  // The test keeps the reference from creation; the Release at the end returns 0 only if nobody
  // else still holds the sink.
  auto* sink = new VideoSink;
  ASSERT_EQ(pin->Connect(sink->GetPin(0), nullptr), S_OK);
  ASSERT_EQ(sink->Run(0), S_OK);
  ASSERT_EQ(camera->Run(0), S_OK);
  ASSERT_TRUE(sink->WaitFrames(3));
  ASSERT_EQ(camera->Stop(), S_OK);
  ASSERT_EQ(sink->Stop(), S_OK);

  const std::vector<BYTE> frame = sink->Last();
  // Two bytes a pixel without line padding: 1280 * 720 * 2 = 1843200. PixelAt relies on this
  // layout.
  ASSERT_EQ(frame.size(), 1280u * 720 * 2);
  // The face is skin coloured (red over blue: V above U), the corner is not.
  const Yuv face = PixelAt(frame, 1280, 640, 360);
  // 128 is neutral for U and V, so the limits 140 and 120 demand a clear lean towards red, not
  // just a rounding difference.
  EXPECT_GT(face.v, 140);
  EXPECT_LT(face.u, 120);
  const Yuv corner = PixelAt(frame, 1280, 8, 8);
  EXPECT_LT(corner.v, 128);

  ComPtr<IAMDroppedFrames> dropped;
  ASSERT_EQ(pin->QueryInterface(IID_IAMDroppedFrames, dropped.GetVoidAddressOf()), S_OK);
  long delivered = 0;
  EXPECT_EQ(dropped->GetNumNotDropped(&delivered), S_OK);
  // A lower bound, since the camera may deliver more frames between the third one and Stop.
  EXPECT_GE(delivered, 3);

  // Connected pins hold references to each other, so both ends must let go before the sink can be
  // freed.
  EXPECT_EQ(pin->Disconnect(), S_OK);
  EXPECT_EQ(sink->GetPin(0)->Disconnect(), S_OK);
  EXPECT_EQ(sink->Release(), 0u);
}

TEST(VirtualMicrophoneTest, StreamsItsToneInTenthsOfASecondWithoutAGap) {
  zel::test::ScopedPlatformRoot root;
  ComPtr<IBaseFilter> microphone = zel::test::BindFirstDevice(CLSID_AudioInputDeviceCategory);
  ASSERT_TRUE(microphone);
  auto* sink = new zel::test::AudioSink;
  ComPtr<IPin> pin = FirstPin(microphone.Get());
  ASSERT_EQ(pin->Connect(sink->GetPin(0), nullptr), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(pin->ConnectionMediaType(&mt), S_OK);
  ASSERT_EQ(mt.formattype, FORMAT_WaveFormatEx);
  // The rate is read from the agreed type, so the sizes below follow whatever the microphone
  // offers. The cast relies on the format type checked just before.
  const int rate = static_cast<int>(reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec);
  // The structure itself is on the stack, so only what it points to is freed, unlike
  // DeleteMediaType, which frees both.
  FreeMediaType(mt);
  ASSERT_EQ(sink->Run(0), S_OK);
  ASSERT_EQ(microphone->Run(0), S_OK);
  ASSERT_TRUE(sink->WaitFrames(4));
  ASSERT_EQ(microphone->Stop(), S_OK);
  ASSERT_EQ(sink->Stop(), S_OK);

  // Each buffer is a tenth of a second stamped where it was heard; together
  // they are the tone from some buffer's place on (one made while the filter
  // was only paused is not delivered), sample for sample.
  const auto buffers = sink->Arrivals();
  // At 44100 samples a second, for example, this is 4410 samples, or 8820 bytes as 16-bit mono.
  const std::size_t perBuffer = static_cast<std::size_t>(rate / 10);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(buffers[i].timed);
    EXPECT_EQ(buffers[i].bytes.size(), perBuffer * 2);
    // Times count in units of 100 ns, so 1,000,000 is a tenth of a second. With starts equally far
    // apart, each buffer begins exactly where the previous one ended.
    EXPECT_EQ(buffers[i].end - buffers[i].start, 1'000'000);
    if (i) {
      EXPECT_EQ(buffers[i].start - buffers[i - 1].start, 1'000'000);
    }
  }
  const std::vector<std::int16_t> heard = sink->Samples();
  std::vector<std::int16_t> tone(heard.size());
  bool found = false;
  // Tries the tone from sample 0, perBuffer, 2 * perBuffer and so on, comparing everything heard
  // at once. If delivery began with the second buffer, a match comes by first = 1 at the latest; a
  // sample altered within the stream would spoil the comparison.
  for (std::uint64_t first = 0; first < 10 && !found; ++first) {
    zel::media::VirtualMicrophone::FillTone(tone, first * perBuffer, rate);
    found = heard == tone;
  }
  EXPECT_TRUE(found) << "not the tone from the start of any of the first ten buffers";

  EXPECT_EQ(pin->Disconnect(), S_OK);
  EXPECT_EQ(sink->GetPin(0)->Disconnect(), S_OK);
  EXPECT_EQ(sink->Release(), 0u);
}

TEST(VirtualCameraTest, ACameraRemovedFromThePlatformRootWhileStreamingRaisesDeviceLost) {
  zel::test::ScopedPlatformRoot root;
  const auto folder = root.path() / "devices" / "virtual";
  std::filesystem::create_directories(folder);
  // The file has to exist before the device is bound, and deleting it later stands for pulling the
  // plug.
  zel::test::WriteFile(folder / "cam.ini", "kind=camera\nname=Unplugged\nsizes=320x240\n");
  ComPtr<IBaseFilter> camera = zel::test::BindFirstDevice(CLSID_VideoInputDeviceCategory);
  ASSERT_TRUE(camera);
  ComPtr<IFilterGraph> graph;
  // Attach takes over the reference from creation without adding another.
  graph.Attach(new EventGraph);
  // The filter reports events to the graph it has joined, so this comes before Run.
  camera->JoinFilterGraph(graph.Get(), u"Camera");
  auto* sink = new VideoSink;
  ComPtr<IPin> pin = FirstPin(camera.Get());
  ASSERT_EQ(pin->Connect(sink->GetPin(0), nullptr), S_OK);
  sink->Run(0);
  camera->Run(0);
  // Waiting for frames first makes sure that the loss happens in the middle of streaming, not
  // during the start.
  ASSERT_TRUE(sink->WaitFrames(2));
  std::filesystem::remove(folder / "cam.ini");
  auto* events = static_cast<EventGraph*>(graph.Get());
  ASSERT_TRUE(zel::test::WaitUntil([&] { return !events->Codes().empty(); }));
  // Once Stop returned no second event can come.
  camera->Stop();
  // The whole list is compared, so a repeated report or any other event fails as well.
  EXPECT_EQ(events->Codes(), std::vector<long>{EC_DEVICE_LOST});
  // The event names the device's filter itself.
  ComPtr<IUnknown> identity;
  camera->QueryInterface(IID_IUnknown, identity.GetVoidAddressOf());
  // COM guarantees equal pointers for the same object only through IUnknown, so both sides are
  // compared as that interface.
  EXPECT_EQ(events->m_lost.Get(), identity.Get());
  sink->Stop();
  pin->Disconnect();
  sink->GetPin(0)->Disconnect();
  // A filter does not keep a counted reference to its graph. The graph pointer is destroyed before
  // the camera at the end of the scope, so the filter has to leave it first.
  camera->JoinFilterGraph(nullptr, nullptr);
  EXPECT_EQ(sink->Release(), 0u);
}

TEST(VirtualCameraTest, TheDriversPictureAtStartComesFromTheDeviceFile) {
  zel::test::ScopedPlatformRoot root;
  std::filesystem::create_directories(root.path() / "devices" / "virtual");
  zel::test::WriteFile(root.path() / "devices" / "virtual" / "cam.ini", "kind=camera\npicture=5\n");
  ComPtr<IBaseFilter> camera = zel::test::BindFirstDevice(CLSID_VideoInputDeviceCategory);
  ASSERT_TRUE(camera);
  ComPtr<ICameraEffects> effects;
  ASSERT_EQ(camera->QueryInterface(IID_ICameraEffects, effects.GetVoidAddressOf()), S_OK);
  // Starts at a value other than the expected 5, so the result must come from the camera.
  ULONG picture = 0;
  EXPECT_EQ(effects->GetPicture(&picture), S_OK);
  EXPECT_EQ(picture, 5u);
}

TEST(VirtualCameraTest, CameraEffectsTakeOnlyTheDriversCommands) {
  zel::test::ScopedPlatformRoot root;
  ComPtr<IBaseFilter> camera = zel::test::BindFirstDevice(CLSID_VideoInputDeviceCategory);
  ASSERT_TRUE(camera);
  ComPtr<ICameraEffects> effects;
  ASSERT_EQ(camera->QueryInterface(IID_ICameraEffects, effects.GetVoidAddressOf()), S_OK);
  // The order matters: 36 is the last value accepted and three refused ones follow, so reading
  // back 36 afterwards shows that a refused command leaves the picture as it was.
  struct Row {
    ULONG picture;
    HRESULT expected;
  } rows[] = {{0, S_OK}, {3, S_OK}, {36, S_OK}, {10, E_INVALIDARG}, {2, E_INVALIDARG}, {37, E_INVALIDARG}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.picture);
    EXPECT_EQ(effects->SetPicture(row.picture), row.expected);
  }
  ULONG picture = 99;
  EXPECT_EQ(effects->GetPicture(&picture), S_OK);
  EXPECT_EQ(picture, 36u);
  EXPECT_EQ(effects->SetFaceEffect(35), S_OK);
  // Close to the accepted 35 yet refused, so a mere upper limit would not pass.
  EXPECT_EQ(effects->SetFaceEffect(33), E_INVALIDARG);

  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(camera->QueryInterface(IID_ISpecifyPropertyPages, pages.GetVoidAddressOf()), S_OK);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_CameraEffectsPage);
  // GetPages allocates the array and leaves it to the caller to free.
  CoTaskMemFree(list.pElems);
}

TEST(VirtualCameraTest, TheEffectsPageChangesTheCameraWhenApplied) {
  zel::test::ScopedPlatformRoot root;
  // QApplication keeps references to argc and argv, so they are locals that outlive it, and the
  // name is a writable array.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ComPtr<IBaseFilter> camera = zel::test::BindFirstDevice(CLSID_VideoInputDeviceCategory);
  ASSERT_TRUE(camera);
  ComPtr<ISpecifyPropertyPages> specify;
  ASSERT_EQ(camera->QueryInterface(IID_ISpecifyPropertyPages, specify.GetVoidAddressOf()), S_OK);
  CAUUID list{};
  ASSERT_EQ(specify->GetPages(&list), S_OK);
  {
    // The inner scope ends the pages before the list they were built from is freed and while the
    // application object still exists.
    zel::media::PropertyPages pages(camera.Get(), list.pElems, list.cElems);
    ASSERT_EQ(pages.Count(), 1u);
    EXPECT_EQ(pages.Title(0), u"Camera Effects");
    ComPtr<IPropertyPageView> viewer;
    ASSERT_EQ(pages.Page(0)->QueryInterface(IID_IPropertyPageView, viewer.GetVoidAddressOf()), S_OK);
    QWidget parent;
    auto* view = static_cast<QWidget*>(viewer->CreateView(&parent));
    ASSERT_NE(view, nullptr);
    // The boxes are found by object name, so renaming them in the page breaks this test.
    auto* picture = view->findChild<QComboBox*>("picture");
    auto* effect = view->findChild<QComboBox*>("faceEffect");
    ASSERT_TRUE(picture && effect);
    EXPECT_EQ(picture->count(), 1 + 18 + 15);  // none, the sticker sets, the photo frames
    // Rows are chosen by the command stored with them, not by position, so reordering the list
    // does no harm here.
    picture->setCurrentIndex(picture->findData(22u));
    effect->setCurrentIndex(effect->findData(35u));
    EXPECT_TRUE(pages.AnyDirty());

    ComPtr<ICameraEffects> effects;
    ASSERT_EQ(camera->QueryInterface(IID_ICameraEffects, effects.GetVoidAddressOf()), S_OK);
    ULONG command = 99;
    effects->GetPicture(&command);
    EXPECT_EQ(command, 0u) << "nothing reaches the camera before Apply";
    EXPECT_TRUE(pages.ApplyAll());
    // A successful apply must also clear the changed state, or the pages would go on reporting
    // unsaved changes.
    EXPECT_FALSE(pages.AnyDirty());
    effects->GetPicture(&command);
    EXPECT_EQ(command, 22u);
    effects->GetFaceEffect(&command);
    EXPECT_EQ(command, 35u);
  }
  // Without a display the frame opens nothing and returns at once.
  IUnknown* objects[] = {camera.Get()};
  EXPECT_EQ(OleCreatePropertyFrame(nullptr, 30, 80, nullptr, 1, objects, list.cElems, list.pElems, 0, 0, nullptr),
            S_OK);
  // Freed last, because the property frame reads the same list once more.
  CoTaskMemFree(list.pElems);
}

}  // namespace
