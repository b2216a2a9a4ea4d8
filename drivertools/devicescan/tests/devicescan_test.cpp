/*
 * Checks the camera's ID matching on literal strings, and the reading of ID lists on a device tree
 * file written into a temporary platform root. The matching tests need no device set. The reading
 * test passes each list on to the splitter and the matcher, so it also covers how a missing
 * terminator travels through all three.
 */
#include "drivertools/devicescan/devicescan.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/lasterror.h"
#include "platform/testsupport/testsupport.h"

namespace {
using namespace zel;
using namespace zel::drivertools;

// The literals hold the vendor and product IDs of the build settings, so changing those settings
// means changing this test too.
TEST(CameraHardwareIds, FourFormsFromTheBuildSettings) {
  const auto& ids = CameraHardwareIds();
  EXPECT_EQ(ids[kProductAUpper], u"USB\\VID_5A4C&PID_0C31&MI_00");
  EXPECT_EQ(ids[kProductALower], u"USB\\Vid_5a4c&Pid_0c31&MI_00");
  EXPECT_EQ(ids[kProductBUpper], u"USB\\VID_5A4C&PID_0C32&MI_00");
  EXPECT_EQ(ids[kProductBLower], u"USB\\Vid_5a4c&Pid_0c32&MI_00");
  for (const auto& id : ids) EXPECT_EQ(id.size(), kCameraHardwareIdLength);
}

// Matching is exact and case-sensitive. Upper-case "VID_" with lower-case digits fails, because
// the letters of the prefix and the digits must come from the same form.
TEST(CameraHardwareIds, OnlyThePlainFormsMatchTerminatorIncluded) {
  const struct {
    std::u16string entry;
    bool terminated;
    bool matches;
  } cases[] = {
      {u"USB\\VID_5A4C&PID_0C31&MI_00", true, true},
      {u"USB\\Vid_5a4c&Pid_0c32&MI_00", true, true},
      {u"USB\\VID_5A4C&PID_0C31&MI_00", false, false},          // no terminator in the list
      {u"USB\\VID_5A4C&PID_0C31&REV_0100&MI_00", true, false},  // revision part
      {u"USB\\vid_5a4c&pid_0c31&mi_00", true, false},           // all lower case
      {u"USB\\VID_5a4c&PID_0c31&MI_00", true, false},           // another mix
      {u"USB\\Vid_5A4C&Pid_0C31&MI_00", true, false},
      {u"USB\\VID_5A4C&PID_0C31&MI_001", true, false},          // longer
      {u"USB\\VID_5A4C&PID_0C31&MI_0", true, false},            // prefix
      {u"USB\\VID_5A4C&PID_0C31&MI_01", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry.begin(), c.entry.end()));
    EXPECT_EQ(IsCameraHardwareId({c.entry, c.terminated}), c.matches);
  }
}

// Lists with embedded zeros are built with an explicit length, since a plain literal would stop at
// the first one. In the first case "C" lies behind an empty entry and is not reported.
TEST(HardwareIdEntries, StopAtAnEmptyEntryOrTheEndOfTheList) {
  const struct {
    std::u16string list;
    std::vector<std::u16string> entries;
    bool lastTerminated;
  } cases[] = {
      {std::u16string(u"A\0BB\0\0C\0", 8), {u"A", u"BB"}, true},
      {std::u16string(u"A\0BB", 4), {u"A", u"BB"}, false},
      {std::u16string(u"\0A\0\0", 4), {}, true},
      {u"", {}, true},
  };
  for (const auto& c : cases) {
    const auto entries = HardwareIdEntries(c.list);
    // Fatal on a mismatch, so the loop below can't index past either vector.
    ASSERT_EQ(entries.size(), c.entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].text, c.entries[i]);
    if (!entries.empty()) {
      EXPECT_EQ(entries.back().terminated, c.lastTerminated);
    }
  }
}

TEST(ReadHardwareIds, GrowsToTheReportedSizeAndTellsNoneFromErrors) {
  test::ScopedPlatformRoot root;
  std::filesystem::create_directories(root.path() / "devices");
  // A node without hardware IDs, one with an unterminated list, and one with two IDs.
  test::WriteFile(root.path() / "devices" / "tree",
                  "ZELDEVTREE 1\n"
                  "N \"ROOT\\\\IMAGE\\\\0000\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"Image\" 1 0x00000000 - \"\"\n"
                  "N \"ROOT\\\\IMAGE\\\\0001\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"Image\" 1 0x00000000 "
                  "\"USB\\\\VID_5A4C&PID_0C31&MI_00\" \"\"\n"
                  "N \"ROOT\\\\IMAGE\\\\0002\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"Image\" 1 0x00000000 "
                  "\"X\\u0000USB\\\\VID_5A4C&PID_0C32&MI_00\\u0000\\u0000\" \"\"\n"
                  "END\n");
  // Flags of 0 ask for the class without limiting the set to present devices.
  auto set = DeviceInfoSet::GetClassDevs(&GUID_DEVCLASS_IMAGE, 0);
  ASSERT_TRUE(set);
  DeviceInfoData device;
  int seen = 0;
  for (DWORD i = 0; set->EnumDeviceInfo(i, device); ++i) {
    std::u16string list;
    const DWORD result = ReadHardwareIds(*set, device, list);
    const std::u16string id = set->InstanceId(device);
    if (id == u"ROOT\\IMAGE\\0000") {
      EXPECT_EQ(result, ERROR_INVALID_DATA);
    } else if (id == u"ROOT\\IMAGE\\0001") {
      ASSERT_EQ(result, ERROR_SUCCESS);
      EXPECT_EQ(list, u"USB\\VID_5A4C&PID_0C31&MI_00");
      const auto entries = HardwareIdEntries(list);
      // The 27 units come back without an added terminator, so the text equals a camera ID and
      // still does not match.
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_FALSE(IsCameraHardwareId(entries[0]));
    } else if (id == u"ROOT\\IMAGE\\0002") {
      ASSERT_EQ(result, ERROR_SUCCESS);
      const auto entries = HardwareIdEntries(list);
      // "X" comes first and the camera ID second, which shows that the list is read past its first
      // string.
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_TRUE(IsCameraHardwareId(entries[1]));
    } else {
      continue;
    }
    ++seen;
  }
  // Without this count the test would pass even if the enumeration returned none of the three
  // nodes.
  EXPECT_EQ(seen, 3);
}

}  // namespace
