#include "platform/media/devicenotify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/base/lasterror.h"
#include "platform/media/devices.h"
#include "platform/media/devices/virtualdevices.h"
#include "platform/testsupport/testsupport.h"
#include "platform/ui/window.h"

namespace {
namespace fs = std::filesystem;
using namespace zel::media;

// Device files appear whole: written beside the folder, then renamed in.
void PlugCamera(const fs::path& root, const std::string& id) {
  const fs::path temp = root / (id + ".tmp");
  zel::test::WriteFile(temp, "kind=camera\nname=Desk camera\n");
  fs::rename(temp, root / "devices/virtual" / (id + ".ini"));
}

class DeviceNotifyTest : public testing::Test {
 protected:
  // The next broadcast to the window: its event and device path.
  std::pair<WPARAM, std::u16string> Next() {
    const auto message = m_window.Get(std::chrono::seconds(20));
    if (!message) return {0, u"(none came)"};
    EXPECT_EQ(message->message, WM_DEVICECHANGE);
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(message->lParam);
    EXPECT_EQ(header->dbch_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
    const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(header);
    EXPECT_EQ(record->dbcc_classguid, KSCATEGORY_CAPTURE);
    return {message->wParam, record->dbcc_name};
  }

  static std::u16string PathOf(const std::string& id) {
    return CameraDevicePath(CAMERA_VENDOR_ID, CAMERA_PRODUCT_ID_A, id);
  }

  zel::test::ScopedPlatformRoot m_root;
  zel::MessageQueue m_window;
};

TEST_F(DeviceNotifyTest, ArrivalsAndRemovalsOfVirtualCamerasReachTheWindow) {
  const HDEVNOTIFY notification = RegisterDeviceNotification(m_window.Handle(), KSCATEGORY_CAPTURE);
  ASSERT_NE(notification, nullptr) << GetLastError();

  // The device folder did not exist: creating it empty unplugs the default camera.
  fs::create_directories(m_root.path() / "devices/virtual");
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEREMOVECOMPLETE, PathOf("camera0")));
  PlugCamera(m_root.path(), "desk");
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEARRIVAL, PathOf("desk")));
  PlugCamera(m_root.path(), "second");
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEARRIVAL, PathOf("second")));
  fs::remove(m_root.path() / "devices/virtual/desk.ini");
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEREMOVECOMPLETE, PathOf("desk")));
  // Removing the folder brings the default back and takes what was in it away.
  fs::remove_all(m_root.path() / "devices/virtual");
  const auto first = Next();
  const auto second = Next();
  EXPECT_EQ(first, std::make_pair(DBT_DEVICEREMOVECOMPLETE, PathOf("second")));
  EXPECT_EQ(second, std::make_pair(DBT_DEVICEARRIVAL, PathOf("camera0")));

  EXPECT_TRUE(UnregisterDeviceNotification(notification));
}

TEST_F(DeviceNotifyTest, RegistrationNeedsALiveWindow) {
  SetLastError(0);
  EXPECT_EQ(RegisterDeviceNotification(nullptr, KSCATEGORY_CAPTURE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  HWND gone;
  {
    zel::MessageQueue closed;
    gone = closed.Handle();
  }
  EXPECT_EQ(RegisterDeviceNotification(gone, KSCATEGORY_CAPTURE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(UnregisterDeviceNotification(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
