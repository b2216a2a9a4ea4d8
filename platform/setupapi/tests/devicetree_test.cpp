// The device tree, the driver store and the configuration manager, each test
// on a fresh platform root.
#include "platform/setupapi/devicetree.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/testsupport/sysfsfixture.h"
#include "platform/testsupport/testsupport.h"

namespace {
namespace fs = std::filesystem;
using namespace zel;

// Exercises device sets, interface sets, the configuration manager and the driver store through
// their public calls, on a platform root that belongs to the running test. The helpers build
// hardware ID lists, register root nodes and list what the tree holds, using the same calls the
// tests examine. Nodes are registered through one set and looked up through a fresh one, which
// shows that they reached the tree. A failing call is usually checked twice, by its answer and
// then by GetLastError, which has to be read before another call replaces it.
std::u16string Ids(std::initializer_list<std::u16string_view> entries) {
  std::u16string list;
  for (auto e : entries) {
    list += e;
    list += u'\0';
  }
  list += u'\0';
  return list;
}

// Views the string's own storage as bytes, two for each unit, with embedded terminators included.
// The span owns nothing, so the string must outlive the call it is passed to.
std::span<const BYTE> Bytes(const std::u16string& text) {
  return {reinterpret_cast<const BYTE*>(text.data()), text.size() * 2};
}

// A present root node with `ids` (none when empty).
std::u16string AddRootNode(const std::u16string& ids) {
  DeviceInfoSet set = DeviceInfoSet::CreateDeviceInfoList(GUID_DEVCLASS_IMAGE);
  DeviceInfoData data;
  // DICD_GENERATE_ID makes the name a stem to which a number is added, giving instance IDs such as
  // ROOT\IMAGE\0000.
  EXPECT_TRUE(set.CreateDeviceInfo(u"Image", GUID_DEVCLASS_IMAGE, {}, DICD_GENERATE_ID, &data));
  if (!ids.empty()) {
    EXPECT_TRUE(set.SetDeviceRegistryProperty(data, SPDRP_HARDWAREID, Bytes(ids)));
  }
  EXPECT_TRUE(set.CallClassInstaller(DIF_REGISTERDEVICE, data));
  // Read only after registration, so callers compare against the ID of a registered node.
  return set.InstanceId(data);
}

// Builds a new set on each call, so the answer shows the tree as it is now. With flags 0 it also
// lists nodes that are not present.
std::vector<std::u16string> InstanceIds(DWORD flags) {
  std::vector<std::u16string> ids;
  auto set = DeviceInfoSet::GetClassDevs(nullptr, DIGCF_ALLCLASSES | flags);
  EXPECT_TRUE(set);
  if (!set) return ids;
  DeviceInfoData data;
  for (DWORD i = 0; set->EnumDeviceInfo(i, data); ++i) ids.push_back(set->InstanceId(data));
  // The loop stops on any failure; this error tells a finished enumeration from one that broke
  // off.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  return ids;
}

// Compares exactly, letter case included, while the tree itself folds ASCII letters when it
// compares IDs.
bool Has(const std::vector<std::u16string>& ids, std::u16string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The virtual camera's instance ID: its hardware ID without the revision, followed by its own
// name, camera0.
constexpr char16_t kDefaultCamera[] = u"USB\\VID_5A4C&PID_0C31&MI_00\\camera0";

// googletest builds a new fixture object for each test, so every test gets its own root, and the
// nodes or numbers one test used up cannot affect the next.
class DeviceTree : public ::testing::Test {
 protected:
  test::ScopedPlatformRoot m_root;
};

TEST_F(DeviceTree, AnEmptyRootShowsThePresentVirtualCameraWithItsCaptureInterface) {
  const auto ids = InstanceIds(DIGCF_PRESENT);
  ASSERT_TRUE(Has(ids, kDefaultCamera));
  const auto cameras = ListCaptureNodes();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].instanceId, kDefaultCamera);
  // The order matters here: the ID with the revision comes first, then the more general one, which
  // is also the one kDriverInf names.
  EXPECT_EQ(cameras[0].hardwareIds,
            (std::vector<std::u16string>{u"USB\\VID_5A4C&PID_0C31&REV_0100&MI_00", u"USB\\VID_5A4C&PID_0C31&MI_00"}));
  EXPECT_NE(cameras[0].interfacePath.find(u"{65e8773d-8f56-11d0-a3b9-00a0c9223196}"), std::u16string::npos);
}

TEST_F(DeviceTree, HardwareIdsReportTheirSizeAndAbsentOnesAreInvalidData) {
  const std::u16string ids = Ids({u"ROOT\\A", u"ROOT\\B"});
  const std::u16string withIds = AddRootNode(ids);
  const std::u16string without = AddRootNode({});
  auto set = DeviceInfoSet::GetClassDevs(&GUID_DEVCLASS_IMAGE, 0);
  ASSERT_TRUE(set);
  DeviceInfoData data;
  bool sawWith = false, sawWithout = false;
  for (DWORD i = 0; set->EnumDeviceInfo(i, data); ++i) {
    DWORD required = 0, type = 0;
    // Too small on purpose. The list holds 6 + 1 + 6 + 1 + 1 = 15 units, so 30 bytes are required,
    // and the call must fail while still reporting that size.
    BYTE small[4];
    const bool ok = set->GetDeviceRegistryProperty(data, SPDRP_HARDWAREID, &type, small, &required);
    EXPECT_FALSE(ok);
    // InstanceId runs between the failed call and the GetLastError checks below, which hold only
    // if it leaves the last error alone.
    if (set->InstanceId(data) == withIds) {
      sawWith = true;
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      ASSERT_EQ(required, ids.size() * 2);
      std::vector<BYTE> buffer(required);
      ASSERT_TRUE(set->GetDeviceRegistryProperty(data, SPDRP_HARDWAREID, &type, buffer, &required));
      EXPECT_EQ(type, REG_PROPERTY_MULTI_SZ);
      EXPECT_EQ(std::memcmp(buffer.data(), ids.data(), buffer.size()), 0);
    } else if (set->InstanceId(data) == without) {
      sawWithout = true;
      // A missing property is a different failure from a small buffer, so a caller that grows its
      // buffer and tries again knows to stop here.
      EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
  }
  EXPECT_TRUE(sawWith && sawWithout);
}

TEST_F(DeviceTree, ConfigurationFlagsAreReadAndWrittenAsFourBytes) {
  AddRootNode(Ids({u"ROOT\\A"}));
  auto set = DeviceInfoSet::GetClassDevs(&GUID_DEVCLASS_IMAGE, DIGCF_PRESENT);
  ASSERT_TRUE(set);
  DeviceInfoData data;
  for (DWORD i = 0; set->EnumDeviceInfo(i, data); ++i) {
    // The set can also hold nodes this test did not make. rfind with position 0 looks at the start
    // only, so it serves as a prefix test.
    if (set->InstanceId(data).rfind(u"ROOT\\", 0) != 0) continue;
    const DWORD flags = 0x12345800;
    ASSERT_TRUE(set->SetDeviceRegistryProperty(data, SPDRP_CONFIGFLAGS, {reinterpret_cast<const BYTE*>(&flags), 4}));
    // Half a DWORD is refused, and the value written just before must survive the attempt, which
    // the second set below confirms.
    EXPECT_FALSE(set->SetDeviceRegistryProperty(data, SPDRP_CONFIGFLAGS, {reinterpret_cast<const BYTE*>(&flags), 2}));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  }
  auto again = DeviceInfoSet::GetClassDevs(&GUID_DEVCLASS_IMAGE, DIGCF_PRESENT);
  for (DWORD i = 0; again->EnumDeviceInfo(i, data); ++i) {
    if (again->InstanceId(data).rfind(u"ROOT\\", 0) != 0) continue;
    DWORD value = 0, type = 0, required = 0;
    ASSERT_TRUE(again->GetDeviceRegistryProperty(data, SPDRP_CONFIGFLAGS, &type,
                                                 {reinterpret_cast<BYTE*>(&value), 4}, &required));
    EXPECT_EQ(value, 0x12345800u);
    EXPECT_EQ(type, REG_PROPERTY_DWORD);
  }
}

TEST_F(DeviceTree, RefusesMalformedHardwareIdListsAndKeepsTheOldOne) {
  const std::u16string good = Ids({u"ROOT\\GOOD"});
  AddRootNode(good);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  // Takes the length from the string object, not from a terminator, so nulls inside and at the end
  // reach the call as bytes.
  auto wide = [](const std::u16string& s) {
    return std::vector<BYTE>(reinterpret_cast<const BYTE*>(s.data()), reinterpret_cast<const BYTE*>(s.data()) + s.size() * 2);
  };
  // Each case breaks one rule. The explicit lengths keep nulls that a plain literal would lose: 7
  // is six characters and one terminator, 9 is a leading null, six characters and two terminators.
  // The 201 characters are one more than kMaxDeviceIdChars allows.
  std::vector<Case> cases = {
      {"not terminated", wide(u"ROOT\\X")},
      {"one terminator only", wide(std::u16string(u"ROOT\\X\0", 7))},
      {"odd size", {0x41, 0x00, 0x00}},
      {"empty entry inside", wide(std::u16string(u"\0ROOT\\X\0\0", 9))},
      {"an ID of 201 characters", wide(Ids({std::u16string(201, u'A')}))},
  };
  std::u16string many;
  while (many.size() < 5000) many += std::u16string(99, u'B') + u'\0';
  // Each entry adds 99 letters and a null, so the loop ends at 5000 units and this makes 5001,
  // over the 4096 of kMaxHardwareIdChars. The single IDs stay under 200, so only the total length
  // is at fault.
  many += u'\0';
  cases.push_back({"a list over 4096 characters", wide(many)});
  auto set = DeviceInfoSet::GetClassDevs(&GUID_DEVCLASS_IMAGE, 0);
  DeviceInfoData data;
  for (DWORD i = 0; set->EnumDeviceInfo(i, data); ++i) {
    if (set->InstanceId(data).rfind(u"ROOT\\", 0) != 0) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_FALSE(set->SetDeviceRegistryProperty(data, SPDRP_HARDWAREID, c.bytes));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
    }
    // Sized for the old list exactly, 9 + 1 + 1 = 11 units or 22 bytes. Reading it after all the
    // cases shows whether any refused write changed the node.
    std::vector<BYTE> buffer(good.size() * 2);
    DWORD required = 0;
    ASSERT_TRUE(set->GetDeviceRegistryProperty(data, SPDRP_HARDWAREID, nullptr, buffer, &required));
    EXPECT_EQ(std::memcmp(buffer.data(), good.data(), buffer.size()), 0);
  }
}

TEST_F(DeviceTree, RootNodesAreNumberedAndStayUntilRemoved) {
  EXPECT_EQ(AddRootNode(Ids({u"ROOT\\A"})), u"ROOT\\IMAGE\\0000");
  EXPECT_EQ(AddRootNode(Ids({u"ROOT\\A"})), u"ROOT\\IMAGE\\0001");
  DEVINST root = 0;
  ASSERT_EQ(CM_Locate_DevNode(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  // Root nodes are registered by programs and not found on a bus, so enumerating again must leave
  // both in place.
  ASSERT_EQ(CM_Reenumerate_DevNode(root, 0), CR_SUCCESS);
  auto ids = InstanceIds(DIGCF_PRESENT);
  EXPECT_TRUE(Has(ids, u"ROOT\\IMAGE\\0000") && Has(ids, u"ROOT\\IMAGE\\0001"));

  auto set = DeviceInfoSet::GetClassDevs(nullptr, DIGCF_ALLCLASSES);
  DeviceInfoData data;
  for (DWORD i = 0; set->EnumDeviceInfo(i, data); ++i) {
    if (set->InstanceId(data) == u"ROOT\\IMAGE\\0000") {
      // The element stays in the set after its node is removed, so going on with the next index
      // skips nothing.
      EXPECT_TRUE(set->CallClassInstaller(DIF_REMOVE, data));
    }
  }
  // For a bus device this call would undo the removal; a removed root node has to stay away.
  ASSERT_EQ(CM_Reenumerate_DevNode(root, 0), CR_SUCCESS);
  ids = InstanceIds(0);
  EXPECT_FALSE(Has(ids, u"ROOT\\IMAGE\\0000"));
  EXPECT_TRUE(Has(ids, u"ROOT\\IMAGE\\0001"));
  // The freed number is taken again.
  EXPECT_EQ(AddRootNode(Ids({u"ROOT\\A"})), u"ROOT\\IMAGE\\0000");
}

TEST_F(DeviceTree, ARemovedCameraIsGoneUntilTheRootIsEnumeratedAgain) {
  auto set = DeviceInfoSet::GetClassDevs(nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  DeviceInfoData data, camera;
  bool found = false;
  for (DWORD i = 0; set->EnumDeviceInfo(i, data); ++i)
    if (set->InstanceId(data) == kDefaultCamera) camera = data, found = true;
  ASSERT_TRUE(found);
  ULONG status = 0, problem = 0;
  // Shows that the handle works beforehand, so the error after the removal is caused by the
  // removal.
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, camera.devInst, 0), CR_SUCCESS);
  ASSERT_TRUE(set->CallClassInstaller(DIF_REMOVE, camera));
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, camera.devInst, 0), CR_NO_SUCH_DEVINST);
  // The element stays in the set, its node is gone.
  DWORD flags = 0, required = 0;
  EXPECT_FALSE(set->GetDeviceRegistryProperty(camera, SPDRP_CONFIGFLAGS, nullptr, {reinterpret_cast<BYTE*>(&flags), 4}, &required));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_DEVINST);
  EXPECT_FALSE(Has(InstanceIds(0), kDefaultCamera));
  EXPECT_TRUE(ListCaptureNodes().empty());

  DEVINST root = 0;
  ASSERT_EQ(CM_Locate_DevNode(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  ASSERT_EQ(CM_Reenumerate_DevNode(root, 0), CR_SUCCESS);
  EXPECT_TRUE(Has(InstanceIds(DIGCF_PRESENT), kDefaultCamera));
  // The handle taken before the removal is good again, so a program may keep it across removal and
  // re-enumeration.
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, camera.devInst, 0), CR_SUCCESS);
}

TEST_F(DeviceTree, ADamagedTreeFileIsLeftAsItIsAndEveryOperationFails) {
  AddRootNode(Ids({u"ROOT\\A"}));
  const fs::path file = DeviceTreeFile();
  std::string text = test::ReadFile(file);
  ASSERT_FALSE(text.empty());
  // The last four bytes are END and its line break. The lines before it are still well formed, so
  // the missing end alone makes the file count as truncated.
  const std::string damaged = text.substr(0, text.size() - 4);  // END cut off
  test::WriteFile(file, damaged);
  EXPECT_FALSE(DeviceInfoSet::GetClassDevs(nullptr, DIGCF_ALLCLASSES));
  EXPECT_EQ(GetLastError(), ERROR_BADDB);
  DeviceInfoSet set = DeviceInfoSet::CreateDeviceInfoList(GUID_DEVCLASS_IMAGE);
  DeviceInfoData data;
  EXPECT_FALSE(set.CreateDeviceInfo(u"Image", GUID_DEVCLASS_IMAGE, {}, DICD_GENERATE_ID, &data));
  DEVINST root = 0;
  // Locating the root works even with a damaged tree; it supplies the handle with which the
  // re-enumeration then fails.
  ASSERT_EQ(CM_Locate_DevNode(&root, nullptr, 0), CR_SUCCESS);
  EXPECT_EQ(CM_Reenumerate_DevNode(root, 0), CR_FAILURE);
  // The bytes must be unchanged: writing a new tree over the damaged one would lose whatever could
  // still be recovered from it.
  EXPECT_EQ(test::ReadFile(file), damaged);
}

TEST_F(DeviceTree, TwoProgramsRegisteringAtOnceLoseNoNode) {
  constexpr int kEach = 15;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit code, since a failed expectation in its own copy of the
  // process would not reach the parent.
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < kEach; ++i) {
      DeviceInfoSet set = DeviceInfoSet::CreateDeviceInfoList(GUID_DEVCLASS_IMAGE);
      DeviceInfoData data;
      ok = ok && set.CreateDeviceInfo(u"Image", GUID_DEVCLASS_IMAGE, {}, DICD_GENERATE_ID, &data) &&
           set.CallClassInstaller(DIF_REGISTERDEVICE, data);
    }
    // _exit leaves without running the rest of the test or destroying the child's copy of m_root,
    // whose folder the parent is still using.
    _exit(ok ? 0 : 1);
  }
  for (int i = 0; i < kEach; ++i) AddRootNode(Ids({u"ROOT\\A"}));
  int status = 0;
  // Waits before counting, so that the child's last registration is in the tree.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int roots = 0;
  // The comparison gives 0 or 1, so each matching ID adds one. If both programs took the same
  // number, or one wrote back a tree read before the other's change, the total would fall below 2
  // * 15 = 30.
  for (const auto& id : InstanceIds(0)) roots += id.rfind(u"ROOT\\IMAGE\\", 0) == 0;
  EXPECT_EQ(roots, 2 * kEach);
}

// A small but complete driver INF. The manufacturer line leads to Models.NTamd64, its entry ties
// the hardware ID to Cam.Install, and the matching .Interfaces section adds the capture interface
// with the reference string GLOBAL. Cam.Install is empty but has to exist.
constexpr char kDriverInf[] =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\nClassGuid={6bdd1fc6-810f-11d0-bec7-08002be2092f}\r\n"
    "[Manufacturer]\r\nZel=Models,NTamd64\r\n"
    "[Models.NTamd64]\r\nCam=Cam.Install,USB\\VID_5A4C&PID_0C31&MI_00\r\n"
    "[Cam.Install]\r\n"
    "[Cam.Install.Interfaces]\r\nAddInterface={65e8773d-8f56-11d0-a3b9-00a0c9223196},GLOBAL\r\n";

// Adds a folder of its own for source INFs, which keeps the files a test writes apart from the
// copies in the store.
class DriverStore : public DeviceTree {
 protected:
  // Calls that leave out the name write to the same cam.inf, so the newer text takes the place of
  // the older. Give a name when two sources have to exist side by side.
  fs::path Inf(const std::string& text, const char* name = "cam.inf") {
    const fs::path p = m_folder.path() / name;
    test::WriteFile(p, text);
    return p;
  }
  test::TempFolder m_folder;
};

TEST_F(DriverStore, CopiesOncePerPackageAndFindsItWithReplaceOnly) {
  const fs::path inf = Inf(kDriverInf);
  StoredInf none;
  // With SP_COPY_REPLACEONLY nothing is added, so the call works as a lookup: it fails while the
  // store lacks the package and finds it further down.
  EXPECT_FALSE(SetupCopyOEMInf(inf, SP_COPY_REPLACEONLY, &none));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  StoredInf first, second, found;
  ASSERT_TRUE(SetupCopyOEMInf(inf, SP_COPY_NEWER_OR_SAME, &first));
  EXPECT_EQ(first.publishedName, u"oem0.inf");
  EXPECT_EQ(test::ReadFile(first.path), kDriverInf);
  // The same bytes are the same package, so the second copy answers oem0.inf again and uses up no
  // number.
  ASSERT_TRUE(SetupCopyOEMInf(inf, SP_COPY_NEWER_OR_SAME, &second));
  EXPECT_EQ(second.publishedName, u"oem0.inf");
  ASSERT_TRUE(SetupCopyOEMInf(inf, SP_COPY_REPLACEONLY, &found));
  EXPECT_EQ(found.path, first.path);
  // Another package (other bytes) gets its own name.
  StoredInf other;
  ASSERT_TRUE(SetupCopyOEMInf(Inf(std::string(kDriverInf) + "; changed\r\n", "cam2.inf"), SP_COPY_NEWER_OR_SAME, &other));
  EXPECT_EQ(other.publishedName, u"oem1.inf");
}

TEST_F(DriverStore, RefusesFilesThatAreNoDriverInf) {
  // The second text lacks ClassGuid and the third lacks Class; either one missing is enough to be
  // refused.
  const std::pair<const char*, DWORD> cases[] = {
      {"not an INF at all", ERROR_INVALID_DATA},
      {"[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\n", ERROR_INVALID_CLASS},
      {"[Version]\r\nSignature=\"$Windows NT$\"\r\nClassGuid={6bdd1fc6-810f-11d0-bec7-08002be2092f}\r\n", ERROR_INVALID_CLASS},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    StoredInf stored;
    EXPECT_FALSE(SetupCopyOEMInf(Inf(text), SP_COPY_NEWER_OR_SAME, &stored));
    EXPECT_EQ(GetLastError(), error);
  }
  EXPECT_FALSE(SetupCopyOEMInf(m_folder.path() / "missing.inf", SP_COPY_NEWER_OR_SAME, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(DriverStore, InstallsOnMatchingNodesIgnoringCaseAndAddsTheInterface) {
  const std::u16string node = AddRootNode(Ids({u"USB\\VID_5A4C&PID_0C31&MI_00"}));
  const fs::path inf = Inf(kDriverInf);
  // Starts as true, so the false expected below proves that the call wrote its answer.
  bool reboot = true;
  ASSERT_TRUE(UpdateDriverForPlugAndPlayDevices(u"USB\\Vid_5a4c&Pid_0c31&MI_00", inf, INSTALLFLAG_FORCE, &reboot));
  EXPECT_FALSE(reboot);
  bool sawRoot = false;
  for (const CaptureNode& camera : ListCaptureNodes()) {
    // The virtual camera carries the same hardware ID and can appear in this list too; only the
    // node made here is examined.
    if (camera.instanceId != node) continue;
    sawRoot = true;
    EXPECT_EQ(camera.driverInf, u"oem0.inf");
    // The path follows from the instance ID: ROOT\IMAGE\0000 in lower case with # for each
    // backslash, then the interface class and the reference string from the INF's AddInterface
    // line.
    EXPECT_EQ(camera.interfacePath, u"\\\\?\\root#image#0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\GLOBAL");
  }
  EXPECT_TRUE(sawRoot);
  // In use now: only a forced uninstall deletes it.
  EXPECT_FALSE(SetupUninstallOEMInf(u"oem0.inf", 0));
  EXPECT_EQ(GetLastError(), ERROR_INF_IN_USE_BY_DEVICES);
  EXPECT_TRUE(SetupUninstallOEMInf(u"oem0.inf", SUOI_FORCEDELETE));
  // The lookup fails now, which shows that the forced uninstall took the package out of the store
  // even though a node was using it.
  EXPECT_FALSE(SetupCopyOEMInf(inf, SP_COPY_REPLACEONLY, nullptr));
  EXPECT_FALSE(SetupUninstallOEMInf(u"oem0.inf", SUOI_FORCEDELETE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A name that leads out of the store's folder is refused as a bad parameter, not looked up and
  // reported as not found; forcing does not change that.
  EXPECT_FALSE(SetupUninstallOEMInf(u"../tree", SUOI_FORCEDELETE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DriverStore, UpdateFailsClearlyForIdsAndSectionsTheInfLacks) {
  // The default camera would match product A: take it away.
  fs::create_directories(m_root.path() / "devices" / "virtual");
  // The only node made here has product 0C32, while kDriverInf names 0C31. The cases below rely on
  // that mismatch.
  AddRootNode(Ids({u"USB\\VID_5A4C&PID_0C32&MI_00"}));
  // This INF names the node's hardware ID, but its entry points to Missing.Install, which the text
  // does not contain, so the match succeeds and the section lookup fails.
  const std::string noInstall =
      "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\nClassGuid={6bdd1fc6-810f-11d0-bec7-08002be2092f}\r\n"
      "[Manufacturer]\r\nZel=Models\r\n[Models]\r\nCam=Missing.Install,USB\\VID_5A4C&PID_0C32&MI_00\r\n";
  // The first and third cases ask for the same ID, so the INF alone decides between their errors.
  // The last ID has 300 characters, over the 200 that kMaxDeviceIdChars allows.
  const struct {
    std::string inf;
    std::u16string id;
    DWORD error;
  } cases[] = {
      {kDriverInf, u"USB\\VID_5A4C&PID_0C32&MI_00", ERROR_NO_COMPAT_DRIVERS},   // the INF does not name it
      {kDriverInf, u"USB\\VID_5A4C&PID_0C31&MI_00", ERROR_NO_SUCH_DEVINST},     // no node has it
      {noInstall, u"USB\\VID_5A4C&PID_0C32&MI_00", ERROR_SECTION_NOT_FOUND},
      {kDriverInf, std::u16string(300, u'A'), ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    bool reboot = false;
    EXPECT_FALSE(UpdateDriverForPlugAndPlayDevices(c.id, Inf(c.inf), INSTALLFLAG_FORCE, &reboot));
    EXPECT_EQ(GetLastError(), c.error);
  }
  for (const CaptureNode& camera : ListCaptureNodes()) EXPECT_TRUE(camera.driverInf.empty());
}

TEST_F(DriverStore, InfClassNeedsBothEntriesAndAShortName) {
  GUID guid;
  std::u16string name;
  ASSERT_TRUE(SetupDiGetINFClass(Inf(kDriverInf), &guid, &name));
  EXPECT_EQ(guid, GUID_DEVCLASS_IMAGE);
  EXPECT_EQ(name, u"Image");
  // Both entries are present, but a name of 40 characters exceeds the 32 of the system's
  // MAX_CLASS_NAME_LEN, so the failure is about size and not about the class.
  const std::string longName = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=" + std::string(40, 'C') +
                               "\r\nClassGuid={6bdd1fc6-810f-11d0-bec7-08002be2092f}\r\n";
  EXPECT_FALSE(SetupDiGetINFClass(Inf(longName), &guid, &name));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(SetupDiGetINFClass(m_folder.path() / "none.inf", &guid, &name));
}

}  // namespace

namespace {

// The capture interfaces of present nodes, read as a setup program reads them.
std::vector<std::u16string> CaptureInterfaces() {
  std::vector<std::u16string> paths;
  auto set = DeviceInterfaceSet::GetClassDevs(KSCATEGORY_CAPTURE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_TRUE(set);
  if (!set) return paths;
  DeviceInterfaceData data;
  for (DWORD i = 0; set->EnumDeviceInterfaces(i, data); ++i) {
    char16_t buffer[512];
    DWORD required = 0;
    EXPECT_TRUE(set->GetDeviceInterfaceDetail(data, buffer, &required));
    // Building a string from the buffer stops at the first null, so this checks both that the path
    // is terminated and that the reported size counts the terminator.
    EXPECT_EQ(std::u16string(buffer).size() + 1, required);
    paths.emplace_back(buffer);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  return paths;
}

// Callers pass the # separators along with the name, so #camera0# matches that whole part of a
// path and not a longer name such as camera01.
bool HasPathOf(const std::vector<std::u16string>& paths, std::u16string_view part) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::u16string& p) { return p.find(part) != std::u16string::npos; });
}

TEST_F(DeviceTree, CaptureInterfacesFollowThePresentCameraNodes) {
  auto paths = CaptureInterfaces();
  EXPECT_TRUE(HasPathOf(paths, u"#camera0#"));
  // The microphone's interface is of another class.
  EXPECT_FALSE(HasPathOf(paths, u"microphone0"));

  auto set = DeviceInfoSet::GetClassDevs(nullptr, DIGCF_ALLCLASSES);
  ASSERT_TRUE(set);
  DeviceInfoData data;
  bool removed = false;
  for (DWORD i = 0; set->EnumDeviceInfo(i, data); ++i)
    if (set->InstanceId(data) == kDefaultCamera) removed = set->CallClassInstaller(DIF_REMOVE, data);
  ASSERT_TRUE(removed);
  // CaptureInterfaces builds a new set; one made before the removal would still hold the path.
  EXPECT_FALSE(HasPathOf(CaptureInterfaces(), u"#camera0#"));
  DEVINST root = 0;
  ASSERT_EQ(CM_Locate_DevNode(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_SUCCESS);
  ASSERT_EQ(CM_Reenumerate_DevNode(root, 0), CR_SUCCESS);
  EXPECT_TRUE(HasPathOf(CaptureInterfaces(), u"#camera0#"));
}

TEST_F(DeviceTree, AUsbCameraOfSysfsIsAReadOnlyNodeNamedAsTheCameraListNamesIt) {
  test::SysfsFixture sysfs;
  sysfs.Add({.node = "video0", .usbDevice = "2-1", .interfaceFolder = "2-1:1.0", .vendor = "046d", .product = "0825"});
  // Its second node (metadata) is the same interface: one device node.
  sysfs.Add({.node = "video1", .index = 1, .usbDevice = "2-1", .interfaceFolder = "2-1:1.0", .vendor = "046d",
             .product = "0825"});
  // Reads the same camera by the route the camera list uses. Both must give one device path, or a
  // program could not match an entry of one list to the other.
  const auto usb = ReadUsbVideoInterface("video0");
  ASSERT_TRUE(usb);
  const auto nodes = ListCaptureNodes();
  const auto camera = std::find_if(nodes.begin(), nodes.end(), [](const CaptureNode& n) {
    return n.instanceId == u"USB\\VID_046D&PID_0825&MI_00\\2-1:1.0";
  });
  // The iterator is dereferenced next, so a missing camera has to end the test here.
  ASSERT_NE(camera, nodes.end());
  EXPECT_EQ(camera->interfacePath, usb->devicePath);
  const auto ofInterface = [](const CaptureNode& n) { return n.instanceId.find(u"2-1:1.0") != std::u16string::npos; };
  EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), ofInterface), 1);
  EXPECT_TRUE(HasPathOf(CaptureInterfaces(), u"#2-1:1.0#"));
}

TEST_F(DeviceTree, InterfaceDetailNeverWritesPastItsBuffer) {
  auto set = DeviceInterfaceSet::GetClassDevs(KSCATEGORY_CAPTURE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_TRUE(set);
  DeviceInterfaceData data;
  ASSERT_TRUE(set->EnumDeviceInterfaces(0, data));
  DWORD required = 0;
  // An empty span is how a caller asks for the size: the call fails, yet required is filled in.
  ASSERT_FALSE(set->GetDeviceInterfaceDetail(data, {}, &required));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(required, 1u);
  // One unit more than needed, all filled with #, so a write past the permitted end would show.
  std::u16string buffer(required + 1, u'#');
  // One unit short must write nothing at all, not a path cut off at the end. The null size pointer
  // is allowed.
  EXPECT_FALSE(set->GetDeviceInterfaceDetail(data, std::span(buffer.data(), required - 1), nullptr));
  EXPECT_EQ(buffer, std::u16string(required + 1, u'#'));
  EXPECT_TRUE(set->GetDeviceInterfaceDetail(data, std::span(buffer.data(), required), nullptr));
  // The terminator takes the last permitted unit, and the guard unit after it keeps its #.
  EXPECT_EQ(buffer[required - 1], u'\0');
  EXPECT_EQ(buffer[required], u'#');

  // Index 0 exists in this set, so the refusal can only come from the class that does not match.
  DeviceInterfaceData stranger{GUID_DEVCLASS_MEDIA, 0};
  EXPECT_FALSE(set->GetDeviceInterfaceDetail(stranger, buffer, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DeviceInterfaceData past;
  EXPECT_FALSE(set->EnumDeviceInterfaces(1000, past));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST_F(DeviceTree, AnInterfaceSetIsRefusedWithoutTheInterfaceFlagOrATreeToRead) {
  // The flags are checked before the tree is read, so this fails even though the root is intact.
  EXPECT_FALSE(DeviceInterfaceSet::GetClassDevs(KSCATEGORY_CAPTURE, DIGCF_PRESENT));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  test::WriteFile(DeviceTreeFile(), "not a device tree\n");
  // The transaction's own error reaches the caller, so an unreadable tree is not mistaken for a
  // machine without cameras.
  EXPECT_FALSE(DeviceInterfaceSet::GetClassDevs(KSCATEGORY_CAPTURE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  EXPECT_EQ(GetLastError(), ERROR_BADDB);
}

}  // namespace
