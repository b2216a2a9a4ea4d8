// The camera application's view of what the driver tools do: the media
// device list and the device broadcasts follow the device tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/media/baseclasses.h"
#include "platform/media/devicenotify.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/devices.h"
#include "platform/devices/virtualdevices.h"
#include "platform/media/tests/eventgraph.h"
#include "platform/media/tests/graphharness.h"
#include "platform/setupapi/devicetree.h"
#include "platform/testsupport/testsupport.h"
#include "platform/ui/window.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zel::ComPtr;

// Asks ListDevices again on each call and keeps nothing, so a test can call it before and after a
// tool has run and compare the two answers.
std::vector<std::u16string> CameraPaths() {
  std::vector<std::u16string> paths;
  for (const auto& entry : zel::media::ListDevices(CLSID_VideoInputDeviceCategory)) paths.push_back(entry.devicePath);
  return paths;
}

bool Has(const std::vector<std::u16string>& paths, const std::u16string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The bound filter of the video device with `path`; null when none has it.
ComPtr<IBaseFilter> BindCamera(const std::u16string& path) {
  for (const auto& entry : zel::media::ListDevices(CLSID_VideoInputDeviceCategory)) {
    if (entry.devicePath != path) continue;
    ComPtr<IBaseFilter> filter;
    // A match that has no bind function, or whose bind fails, does not end the search; later
    // entries are still tried before null is returned.
    if (entry.bind && SUCCEEDED(entry.bind(IID_IBaseFilter, filter.GetVoidAddressOf()))) return filter;
  }
  return {};
}

// The filter has to supply an enumerator, since `pins` is used unchecked.
ComPtr<IPin> FirstPin(IBaseFilter* filter) {
  ComPtr<IEnumPins> pins;
  filter->EnumPins(pins.GetAddressOf());
  ComPtr<IPin> pin;
  ULONG fetched = 0;
  pins->Next(1, pin.GetAddressOf(), &fetched);
  return pin;
}

class MediaDevices : public testing::Test {
 protected:
  // Setup looks for "usbcamcl.inf" in its working folder, so each test gets a folder of its own
  // holding a copy.
  MediaDevices() { fs::copy_file(fs::path(ZEL_DRIVER_FOLDER) / "usbcamcl.inf", m_package.path() / "usbcamcl.inf"); }

  // The working folder belongs to the whole process and the child inherits it, hence the switch
  // and the switch back. EXPECT, unlike ASSERT, does not return on failure, so the folder is
  // restored either way. The tools exit with 0 even when they change nothing, so callers must
  // check the effects themselves.
  void Run(const char* program) {
    const fs::path previous = fs::current_path();
    fs::current_path(m_package.path());
    std::string said;
    EXPECT_EQ(zel::test::RunProgramCapturingErrors(program, {}, &said), 0) << program << ": " << said;
    fs::current_path(previous);
  }

  // The next broadcast to the window: its event and device path.
  std::pair<WPARAM, std::u16string> Next() {
    const auto message = m_window.Get(zel::test::kHangGuard);
    // A timeout gives event 0 and a text that equals no device path, so the caller's comparison
    // fails readably.
    if (!message) return {0, u"(none came)"};
    EXPECT_EQ(message->message, WM_DEVICECHANGE);
    const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(
        reinterpret_cast<const DEV_BROADCAST_HDR*>(message->lParam));
    return {message->wParam, record->dbcc_name};
  }

  // Declared first, so it is built before the package folder and the window and destroyed after
  // them.
  zel::test::ScopedPlatformRoot m_root;
  zel::test::TempFolder m_package;
  zel::MessageQueue m_window;
};

TEST_F(MediaDevices, UninstallBroadcastsTheCamerasRemovalAndTheListLosesIt) {
  const std::u16string camera = zel::media::CameraDevicePath(CAMERA_VENDOR_ID, CAMERA_PRODUCT_ID_A, "camera0");
  // Without this, the check after the uninstall would also pass for a camera that was never
  // listed.
  ASSERT_TRUE(Has(CameraPaths(), camera));
  // Registered before the tool runs, so that the removal cannot go by unheard.
  const auto notification = zel::media::RegisterDeviceNotification(m_window.Handle(), KSCATEGORY_CAPTURE);
  ASSERT_NE(notification, nullptr) << GetLastError();
  Run(ZEL_DEVICEUNINSTALL);
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEREMOVECOMPLETE, camera));
  EXPECT_FALSE(Has(CameraPaths(), camera));
  // Its device file is still there: only the tree took it away.
  EXPECT_TRUE(zel::media::IsVirtualDevicePresent("camera0"));
  zel::media::UnregisterDeviceNotification(notification);
}

TEST_F(MediaDevices, SetupWithoutACameraBringsARootCameraOfProductAThatStreamsUntilUninstalled) {
  fs::create_directories(m_root.path() / "devices" / "virtual");
  const std::u16string vendorPart = u"vid_" CAMERA_VENDOR_ID u"&pid_";
  for (const auto& path : CameraPaths()) EXPECT_EQ(path.find(vendorPart), std::u16string::npos) << zel::Utf16ToUtf8(path);
  const auto notification = zel::media::RegisterDeviceNotification(m_window.Handle(), KSCATEGORY_CAPTURE);
  ASSERT_NE(notification, nullptr) << GetLastError();
  // With no camera present, setup takes its CreateRootDevice branch with product A's ID, which
  // causes the arrival read next.
  Run(ZEL_DRIVERSETUP);
  const auto arrival = Next();
  EXPECT_EQ(arrival.first, DBT_DEVICEARRIVAL);
  // The new node's full path is not known beforehand, so it is taken from the broadcast and only
  // its vendor and product part is checked.
  const std::u16string path = arrival.second;
  EXPECT_NE(path.find(u"vid_" CAMERA_VENDOR_ID u"&pid_" CAMERA_PRODUCT_ID_A), std::u16string::npos)
      << zel::Utf16ToUtf8(path);
  ASSERT_TRUE(Has(CameraPaths(), path));

  // It has no device file, yet it streams: the tree says it is there.
  ComPtr<IBaseFilter> camera = BindCamera(path);
  ASSERT_TRUE(camera);
  ComPtr<IFilterGraph> graph;
  graph.Attach(new zel::test::EventGraph);
  // Joined before streaming starts, so that events the camera raises reach the graph that records
  // them.
  camera->JoinFilterGraph(graph.Get(), u"Camera");
  auto* sink = new zel::test::VideoSink(zel::test::Keep::Nothing);
  ComPtr<IPin> pin = FirstPin(camera.Get());
  ASSERT_EQ(pin->Connect(sink->GetPin(0), nullptr), S_OK);
  // The sink runs first, to be ready when the camera delivers its first frame.
  sink->Run(0);
  camera->Run(0);
  ASSERT_TRUE(sink->WaitFrames(2));
  // Past several of the camera's presence checks (a few a second): its frames
  // are stamped a frame time apart at least, so these span most of a second.
  auto* events = static_cast<zel::test::EventGraph*>(graph.Get());
  ASSERT_TRUE(sink->WaitArrivals([](const std::vector<zel::test::Arrival>& frames) {
    // Times are in 100 ns units: starts of 0 and 7,000,000 are 0.7 s apart and pass. The size test
    // comes first because front() and back() need a non-empty list.
    return frames.size() >= 2 && frames.back().start - frames.front().start >= 7'000'000;
  }));
  EXPECT_TRUE(events->Codes().empty());

  Run(ZEL_DEVICEUNINSTALL);
  // The camera notices the loss at a later presence check of its own, possibly after the tool has
  // exited, so the event is waited for.
  ASSERT_TRUE(zel::test::WaitUntil([&] { return !events->Codes().empty(); }));
  EXPECT_EQ(events->Codes(), std::vector<long>{EC_DEVICE_LOST});
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEREMOVECOMPLETE, path));
  EXPECT_FALSE(Has(CameraPaths(), path));
  // Both filters stop before their pins part, and each pin is disconnected separately because
  // Disconnect undoes only its own end. The sink's reference goes last, as its pin is still used
  // until then.
  camera->Stop();
  sink->Stop();
  pin->Disconnect();
  sink->GetPin(0)->Disconnect();
  sink->Release();
  zel::media::UnregisterDeviceNotification(notification);
}

TEST_F(MediaDevices, ADamagedTreeLeavesTheVirtualCamerasListed) {
  // The reverse of the uninstall test: there a readable tree drops camera0, here an unreadable one
  // must not hide it.
  zel::test::WriteFile(zel::DeviceTreeFile(), "ZELDEVTREE 1\nN broken\n");
  const std::u16string camera = zel::media::CameraDevicePath(CAMERA_VENDOR_ID, CAMERA_PRODUCT_ID_A, "camera0");
  EXPECT_TRUE(Has(CameraPaths(), camera));
}

}  // namespace
