/*
 * Checks that a window registered for capture devices gets a WM_DEVICECHANGE for cameras and
 * microphones that come or go, and that blocks of udev properties parse into events or are
 * refused. Changes reach the code by two routes: files moved in and out of devices/virtual under a
 * temporary root, and an in-process provider whose list is swapped and then announced by a udev
 * event sent to a socket folder. The notification tests register first, since the lists at that
 * moment are what later changes are measured against, then change something and take the
 * broadcasts from the window's queue in turn.
 */
#include "platform/media/devicenotify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/devices.h"
#include "platform/media/internal/udevevent.h"
#include "platform/devices/virtualdevices.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/udevevents.h"
#include "platform/ui/window.h"

namespace {
namespace fs = std::filesystem;
using namespace zel::media;

// Device files appear whole: written beside the folder, then renamed in.
void PlugCamera(const fs::path& root, const std::string& id) {
  // The folder devices/virtual must exist already, or the rename throws. For the id "desk",
  // desk.tmp in the root becomes devices/virtual/desk.ini, and PathOf("desk") is the path the
  // tests then expect.
  const fs::path temp = root / (id + ".tmp");
  zel::test::WriteFile(temp, "kind=camera\nname=Desk camera\n");
  fs::rename(temp, root / "devices/virtual" / (id + ".ini"));
}

class DeviceNotifyTest : public testing::Test {
 protected:
  // The next broadcast to the window: its event and device path.
  std::pair<WPARAM, std::u16string> Next() {
    // The wait is an upper bound. When it runs out, the pair with event 0 makes the caller's
    // comparison fail with a readable text.
    const auto message = m_window.Get(std::chrono::seconds(20));
    if (!message) return {0, u"(none came)"};
    // EXPECT rather than ASSERT, here and below: a failed ASSERT returns without a value, which a
    // function returning a pair does not allow.
    EXPECT_EQ(message->message, WM_DEVICECHANGE);
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(message->lParam);
    EXPECT_EQ(header->dbch_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
    const auto* record = static_cast<const DEV_BROADCAST_DEVICEINTERFACE*>(header);
    // Microphones are announced under this class too, so only the path tells them from cameras.
    EXPECT_EQ(record->dbcc_classguid, KSCATEGORY_CAPTURE);
    return {message->wParam, record->dbcc_name};
  }

  // The next `count` broadcasts, sorted: the camera and microphone lists are
  // read one after the other, so a change of both may come in either order.
  std::vector<std::pair<WPARAM, std::u16string>> NextSorted(int count) {
    std::vector<std::pair<WPARAM, std::u16string>> changes;
    // Broadcasts beyond `count` stay queued and would be taken by the next call of Next, so
    // `count` must cover the whole change.
    for (int i = 0; i < count; ++i) changes.push_back(Next());
    std::sort(changes.begin(), changes.end());
    return changes;
  }
  // Brings the expected list into the order NextSorted gives. Pairs compare by event first, so
  // arrivals (0x8000) come before removals (0x8004), and equal events are ordered by path.
  static std::vector<std::pair<WPARAM, std::u16string>> Sorted(std::vector<std::pair<WPARAM, std::u16string>> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  static std::u16string PathOf(const std::string& id) {
    return CameraDevicePath(CAMERA_VENDOR_ID, CAMERA_PRODUCT_ID_A, id);
  }

  zel::test::ScopedPlatformRoot m_root;
  zel::MessageQueue m_window;
};

TEST_F(DeviceNotifyTest, ArrivalsAndRemovalsOfVirtualCamerasReachTheWindow) {
  // With no device folder yet, the lists start out holding the default camera and microphone,
  // which is why their removal can be broadcast below.
  const HDEVNOTIFY notification = RegisterDeviceNotification(m_window.Handle(), KSCATEGORY_CAPTURE);
  ASSERT_NE(notification, nullptr) << GetLastError();

  // The device folder did not exist: creating it empty unplugs the default
  // camera and the default microphone.
  fs::create_directories(m_root.path() / "devices/virtual");
  EXPECT_EQ(NextSorted(2), Sorted({{DBT_DEVICEREMOVECOMPLETE, PathOf("camera0")},
                                   {DBT_DEVICEREMOVECOMPLETE, MicrophoneDevicePath("microphone0")}}));
  // Each change is waited for before the next is made, so two changes cannot fall into one reading
  // of the lists and the order is certain.
  PlugCamera(m_root.path(), "desk");
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEARRIVAL, PathOf("desk")));
  PlugCamera(m_root.path(), "second");
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEARRIVAL, PathOf("second")));
  fs::remove(m_root.path() / "devices/virtual/desk.ini");
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEREMOVECOMPLETE, PathOf("desk")));
  // Removing the folder brings the default back and takes what was in it away.
  fs::remove_all(m_root.path() / "devices/virtual");
  // Only "second" was still in the folder, as "desk" went before. One removal and the two
  // returning defaults make three broadcasts.
  EXPECT_EQ(NextSorted(3), Sorted({{DBT_DEVICEREMOVECOMPLETE, PathOf("second")},
                                   {DBT_DEVICEARRIVAL, PathOf("camera0")},
                                   {DBT_DEVICEARRIVAL, MicrophoneDevicePath("microphone0")}}));

  EXPECT_TRUE(UnregisterDeviceNotification(notification));
}

TEST_F(DeviceNotifyTest, MicrophonesArrivingAndLeavingReachTheWindowWithoutACameraEvent) {
  // The folder and the camera are put in place before registering, so neither the loss of the
  // defaults nor the arrival of "desk" is broadcast and the microphone comes first.
  fs::create_directories(m_root.path() / "devices/virtual");
  PlugCamera(m_root.path(), "desk");
  const HDEVNOTIFY notification = RegisterDeviceNotification(m_window.Handle(), KSCATEGORY_CAPTURE);
  ASSERT_NE(notification, nullptr) << GetLastError();

  const fs::path temp = m_root.path() / "mic.tmp";
  zel::test::WriteFile(temp, "kind=microphone\nname=Desk microphone\n");
  fs::rename(temp, m_root.path() / "devices/virtual/mic.ini");
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEARRIVAL, MicrophoneDevicePath("mic")));
  fs::remove(m_root.path() / "devices/virtual/mic.ini");
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEREMOVECOMPLETE, MicrophoneDevicePath("mic")));
  // The camera stayed: nothing was said of it.
  EXPECT_FALSE(m_window.Get(std::chrono::milliseconds(0)));

  EXPECT_TRUE(UnregisterDeviceNotification(notification));
}

TEST_F(DeviceNotifyTest, RegistrationNeedsALiveWindow) {
  // Cleared so that the code read afterwards must come from the call under test.
  SetLastError(0);
  EXPECT_EQ(RegisterDeviceNotification(nullptr, KSCATEGORY_CAPTURE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  HWND gone;
  {
    // The queue is destroyed at the end of this block, leaving a handle that was once valid, a
    // different case from the null one above.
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

namespace {
using namespace std::string_literals;

// Cameras and microphones only this test's provider lists: inotify sees
// nothing when they come and go, so only a udev event can make a
// registration notice.
struct ProvidedCameras {
  // Guards both lists, which the provider may read on another thread while a test replaces them.
  std::mutex lock;
  std::vector<std::u16string> paths;
  std::vector<std::u16string> microphones;

  // Replaces both lists together; leaving out `mics` empties the microphones. Nothing is announced
  // by this, so a test calls it before sending the event that should reveal the change.
  void Set(std::vector<std::u16string> now, std::vector<std::u16string> mics = {}) {
    std::lock_guard guard(lock);
    paths = std::move(now);
    microphones = std::move(mics);
  }
};

ProvidedCameras& Provided() {
  static ProvidedCameras cameras;
  // The initializer of a static runs once, so repeated calls do not add a second provider. The
  // provider stays registered after the test, which is why the fixture empties the lists again.
  [[maybe_unused]] static const bool registered = [] {
    RegisterDeviceProvider([](REFGUID category) {
      std::vector<DeviceEntry> entries;
      const bool video = category == CLSID_VideoInputDeviceCategory;
      if (!video && category != CLSID_AudioInputDeviceCategory) return entries;
      std::lock_guard guard(cameras.lock);
      // Both arms are lvalues of one type, so the loop walks the shared list itself, not a copy,
      // and needs the lock until it ends.
      for (const auto& path : video ? cameras.paths : cameras.microphones) {
        DeviceEntry e;
        e.category = category;
        e.friendlyName = video ? u"Udev camera" : u"Udev microphone";
        e.devicePath = path;
        e.displayName = u"@device:pnp:" + path;
        // The entries serve only to be listed, so binding one fails.
        e.bind = [](REFIID, void**) { return E_FAIL; };
        entries.push_back(std::move(e));
      }
      return entries;
    });
    return true;
  }();
  return cameras;
}

class UdevNotifyTest : public DeviceNotifyTest {
 protected:
  void SetUp() override {
    Provided().Set({});
    // Set before a test registers, because the registration is expected to open its socket in this
    // folder.
    setenv("ZEL_UDEV_SOCKET_DIR", m_sockets.path().c_str(), 1);
    // The first reading of the list makes the root's device folders; done
    // here, inotify has nothing of it to report once the test is watching.
    ListDevices(CLSID_VideoInputDeviceCategory);
  }
  void TearDown() override {
    unsetenv("ZEL_UDEV_SOCKET_DIR");
    Provided().Set({});
  }

  const std::u16string m_camera = CameraDevicePath("1b3f", "2247", "udev42");
  const std::u16string m_microphone = MicrophoneDevicePath("hw:udev_0");
  zel::test::TempFolder m_sockets;
};

TEST_F(UdevNotifyTest, Video4LinuxEventsBroadcastWhatChangedAndOtherEventsAreIgnored) {
  const HDEVNOTIFY notification = RegisterDeviceNotification(m_window.Handle(), KSCATEGORY_CAPTURE);
  ASSERT_NE(notification, nullptr) << GetLastError();

  // A camera is there, but no event of a camera says so: reading the list
  // for any of these would broadcast it.
  Provided().Set({m_camera});
  // The s suffix keeps the embedded NULs; a plain literal would end at the first. The blocks are,
  // in turn, another subsystem, nothing at all, an entry without "=", a missing SUBSYSTEM and an
  // entry with an empty key.
  for (const std::string& block : {"ACTION=add\0SUBSYSTEM=usb\0DEVNAME=/dev/bus/usb/001/004\0"s, ""s,
                                   "garbage"s, "ACTION=add\0DEVNAME=/dev/video42\0"s,
                                   "ACTION=add\0=video4linux\0SUBSYSTEM=video4linux\0"s}) {
    // The result 1 shows that one socket got the block, so the silence checked below means it was
    // ignored, not lost.
    ASSERT_EQ(zel::test::SendUdevBlock(m_sockets.path(), block), 1);
  }
  EXPECT_FALSE(m_window.Get(std::chrono::milliseconds(500)));

  ASSERT_EQ(zel::test::SendUdevEvent(m_sockets.path(), "add", "video4linux", "/dev/video42"), 1);
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEARRIVAL, m_camera));
  // An event that changes nothing broadcasts nothing: the removal comes first.
  ASSERT_EQ(zel::test::SendUdevEvent(m_sockets.path(), "change", "video4linux", "/dev/video42"), 1);
  // The "change" event may be read only after this line. Its reading then finds the removal and
  // the "remove" event finds nothing new, so one removal is broadcast either way.
  Provided().Set({});
  ASSERT_EQ(zel::test::SendUdevEvent(m_sockets.path(), "remove", "video4linux", "video42"), 1);
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEREMOVECOMPLETE, m_camera));

  EXPECT_TRUE(UnregisterDeviceNotification(notification));
  // A registration takes its socket with it.
  EXPECT_EQ(zel::test::SendUdevEvent(m_sockets.path(), "add", "video4linux", "/dev/video42"), 0);
}

TEST_F(UdevNotifyTest, SoundEventsBroadcastMicrophonesThatCameOrWent) {
  const HDEVNOTIFY notification = RegisterDeviceNotification(m_window.Handle(), KSCATEGORY_CAPTURE);
  ASSERT_NE(notification, nullptr) << GetLastError();
  Provided().Set({}, {m_microphone});
  ASSERT_EQ(zel::test::SendUdevEvent(m_sockets.path(), "add", "sound", "/dev/snd/pcmC1D0c"), 1);
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEARRIVAL, m_microphone));
  Provided().Set({}, {});
  ASSERT_EQ(zel::test::SendUdevEvent(m_sockets.path(), "remove", "sound", "/dev/snd/pcmC1D0c"), 1);
  EXPECT_EQ(Next(), std::make_pair(DBT_DEVICEREMOVECOMPLETE, m_microphone));
  EXPECT_TRUE(UnregisterDeviceNotification(notification));
}

TEST_F(UdevNotifyTest, WithoutUdevTheRegistrationLivesOnInotify) {
  // Replaces the folder chosen in SetUp with one that does not exist. It has to happen before
  // registering, which must still succeed.
  setenv("ZEL_UDEV_SOCKET_DIR", (m_sockets.path() / "missing").c_str(), 1);
  const HDEVNOTIFY notification = RegisterDeviceNotification(m_window.Handle(), KSCATEGORY_CAPTURE);
  ASSERT_NE(notification, nullptr) << GetLastError();
  fs::create_directories(m_root.path() / "devices/virtual");
  EXPECT_EQ(NextSorted(2), Sorted({{DBT_DEVICEREMOVECOMPLETE, PathOf("camera0")},
                                   {DBT_DEVICEREMOVECOMPLETE, MicrophoneDevicePath("microphone0")}}));
  EXPECT_TRUE(UnregisterDeviceNotification(notification));
}

TEST(UdevPropertiesTest, BlocksGiveTheirEventOrNone) {
  struct Case {
    std::string block;
    std::optional<UdevEvent> expected;
  };
  // The entries may come in any order, a doubled NUL at the end is accepted, and a missing DEVNAME
  // gives an empty node. ACTION and SUBSYSTEM are both required, and one malformed entry refuses
  // the whole block. The last block exceeds kMaxUdevBlock by its 33 leading bytes.
  const Case cases[] = {
      {"ACTION=add\0SUBSYSTEM=video4linux\0DEVNAME=/dev/video42\0SEQNUM=7\0"s,
       UdevEvent{"add", "video4linux", "/dev/video42"}},
      // The kernel's own wording of the node, and no NUL at the end.
      {"ACTION=remove\0SUBSYSTEM=video4linux\0DEVNAME=video3"s, UdevEvent{"remove", "video4linux", "/dev/video3"}},
      {"SUBSYSTEM=usb\0ACTION=bind\0\0"s, UdevEvent{"bind", "usb", ""}},
      {"ACTION=add\0SUBSYSTEM=video4linux\0NOEQUALS\0"s, std::nullopt},
      {"ACTION=add\0SUBSYSTEM=video4linux\0=value\0"s, std::nullopt},
      {"SUBSYSTEM=video4linux\0"s, std::nullopt},
      {"ACTION=add\0"s, std::nullopt},
      {""s, std::nullopt},
      {"ACTION=add\0SUBSYSTEM=video4linux\0"s + std::string(zel::media::kMaxUdevBlock, 'x'), std::nullopt},
  };
  for (const Case& c : cases) {
    // Cut to 60 bytes so that the oversized block does not flood a failure message.
    SCOPED_TRACE(testing::PrintToString(c.block.substr(0, 60)));
    const std::optional<UdevEvent> got = zel::media::ParseUdevProperties(c.block);
    // Ends the test on a mismatch, so checking `got` alone is enough before `c.expected` is
    // dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->action, c.expected->action);
      EXPECT_EQ(got->subsystem, c.expected->subsystem);
      EXPECT_EQ(got->devnode, c.expected->devnode);
    }
  }
  // Parsing and choosing are separate steps: a usb block parses in the table above, and its event
  // is turned down only here.
  EXPECT_TRUE(ConcernsCaptureDevices({"add", "video4linux", "/dev/video0"}));
  EXPECT_TRUE(ConcernsCaptureDevices({"add", "sound", "/dev/snd/pcmC0D0c"}));
  EXPECT_FALSE(ConcernsCaptureDevices({"add", "usb", "/dev/bus/usb/001/004"}));
}

}  // namespace
