// DriverSetup, DriverRemoval and DeviceUninstall run as a setup runs them,
// from a package folder, each test on a fresh machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drivertools/devicescan/devicescan.h"
#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/testsupport/testsupport.h"

namespace {
namespace fs = std::filesystem;
using namespace zel;

// Instance ID of the camera that a machine has when the test sets up no virtual devices: the
// hardware ID of product A followed by the device's own name.
constexpr char16_t kDefaultCamera[] = u"USB\\VID_5A4C&PID_0C31&MI_00\\camera0";
// Joins kMessageCaption and kRemovalSetFailed as they appear on standard error, so a change to
// either constant must be repeated here.
constexpr char kRemovalMessage[] = "Information: GetClassDevs(All Present Devices)";

// What the tests compare for one node. The hardware IDs are the raw list, terminators included,
// and are empty if they could not be read; the flags stay 0 if the device has none.
struct NodeState {
  std::u16string hardwareIds;
  DWORD configFlags = 0;
  bool present = false;
};

// Every node of the tree by instance ID.
std::map<std::u16string, NodeState> Nodes() {
  std::map<std::u16string, NodeState> nodes;
  // Presence is worked out from two sets, one of all nodes and one of present nodes only, matched
  // by instance ID because an element of one set can't be looked up directly in the other.
  auto set = DeviceInfoSet::GetClassDevs(nullptr, DIGCF_ALLCLASSES);
  EXPECT_TRUE(set);
  // EXPECT_TRUE does not end the function, so this return keeps a missing set from being
  // dereferenced.
  if (!set) return nodes;
  auto present = DeviceInfoSet::GetClassDevs(nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  std::vector<std::u16string> presentIds;
  DeviceInfoData device;
  for (DWORD i = 0; present && present->EnumDeviceInfo(i, device); ++i) presentIds.push_back(present->InstanceId(device));
  for (DWORD i = 0; set->EnumDeviceInfo(i, device); ++i) {
    NodeState state;
    drivertools::ReadHardwareIds(*set, device, state.hardwareIds);
    BYTE flags[4] = {};
    if (set->GetDeviceRegistryProperty(device, SPDRP_CONFIGFLAGS, nullptr, flags, nullptr))
      std::memcpy(&state.configFlags, flags, 4);
    const std::u16string id = set->InstanceId(device);
    state.present = std::find(presentIds.begin(), presentIds.end(), id) != presentIds.end();
    nodes[id] = state;
  }
  return nodes;
}

// Builds a list in stored form: {"A", "BB"} becomes A, zero, BB, zero, zero, which is six units.
std::u16string Ids(std::initializer_list<std::u16string_view> entries) {
  std::u16string list;
  for (auto e : entries) {
    list += e;
    list += u'\0';
  }
  list += u'\0';
  return list;
}

// Registers a node in the same steps as CreateRootDevice but installs no driver, so it stands for
// a leftover node. Answers the generated instance ID, ROOT\IMAGE\0000 for the first one on an
// empty tree.
std::u16string AddRootNode(const std::u16string& ids) {
  DeviceInfoSet set = DeviceInfoSet::CreateDeviceInfoList(GUID_DEVCLASS_IMAGE);
  DeviceInfoData data;
  EXPECT_TRUE(set.CreateDeviceInfo(u"Image", GUID_DEVCLASS_IMAGE, {}, DICD_GENERATE_ID, &data));
  EXPECT_TRUE(set.SetDeviceRegistryProperty(
      data, SPDRP_HARDWAREID, {reinterpret_cast<const BYTE*>(ids.data()), ids.size() * 2}));
  EXPECT_TRUE(set.CallClassInstaller(DIF_REGISTERDEVICE, data));
  return set.InstanceId(data);
}

// Capture nodes can be listed without a driver, so a count of installed cameras has to drop those
// whose INF name is empty.
std::vector<CaptureNode> CamerasWithDriver() {
  std::vector<CaptureNode> cameras = ListCaptureNodes();
  std::erase_if(cameras, [](const CaptureNode& c) { return c.driverInf.empty(); });
  return cameras;
}

// Gives each test a platform root of its own and a package folder holding the driver's INF. Both
// members are constructed before the constructor body runs, so the copy has a folder to go to.
class DriverTools : public ::testing::Test {
 protected:
  DriverTools() {
    fs::copy_file(fs::path(ZEL_DRIVER_FOLDER) / "usbcamcl.inf", m_package.path() / "usbcamcl.inf");
  }
  // No virtual camera on this machine.
  void UnplugCamera() { fs::create_directories(PlatformRoot() / "devices" / "virtual"); }
  // Describes a virtual camera in an ini file whose name becomes the last part of the instance ID:
  // "cam" with product 0c32 appears as USB\VID_5A4C&PID_0C32&MI_00\cam. Another vendor makes it a
  // foreign camera.
  void PlugCamera(const std::string& id, const std::string& product, const std::string& vendor = "5a4c") {
    // Asks for the current root instead of using m_root, so the file lands in the inner root when
    // a test opens a second one.
    const fs::path folder = PlatformRoot() / "devices" / "virtual";
    fs::create_directories(folder);
    test::WriteFile(folder / (id + ".ini"), "kind=camera\nproduct=" + product + "\nvendor=" + vendor + "\n");
  }
  // Runs a tool in the package folder; answers what it said on standard error.
  std::string Run(const char* program) {
    // The tool inherits the working folder, and WorkingFolderInf() looks for the INF there. The
    // old folder is restored before the status is checked.
    const fs::path previous = fs::current_path();
    fs::current_path(m_package.path());
    std::string said;
    const int status = test::RunProgramCapturingErrors(program, {}, &said);
    fs::current_path(previous);
    // Every run has to exit with 0, including those in which the tool finds a damaged tree or no
    // INF.
    EXPECT_EQ(status, 0) << program << ": " << said;
    return said;
  }
  bool StoreHoldsPackage() {
    // SP_COPY_REPLACEONLY copies only over a file that is already in the store, so success answers
    // the question. It needs the INF to be in the package folder still.
    return SetupCopyOEMInf(m_package.path() / "usbcamcl.inf", SP_COPY_REPLACEONLY, nullptr);
  }

  test::ScopedPlatformRoot m_root;
  test::TempFolder m_package;
};

TEST_F(DriverTools, SetupWithoutACameraCreatesOneRootCameraOfProductA) {
  UnplugCamera();
  // Empty output means that the tool showed no message, since messages go to standard error when
  // there is no display.
  EXPECT_EQ(Run(ZEL_DRIVERSETUP), "");
  const auto nodes = Nodes();
  ASSERT_EQ(nodes.size(), 1u);
  const auto& [id, node] = *nodes.begin();
  EXPECT_EQ(id, u"ROOT\\IMAGE\\0000");
  // Compares the whole raw list, so the two closing zeros are checked along with the ID.
  EXPECT_EQ(node.hardwareIds, Ids({u"USB\\VID_5A4C&PID_0C31&MI_00"}));
  EXPECT_TRUE(node.present);
  const auto cameras = CamerasWithDriver();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].instanceId, id);
  EXPECT_TRUE(StoreHoldsPackage());
}

TEST_F(DriverTools, SetupTwiceWithoutACameraLeavesOneRootCamera) {
  UnplugCamera();
  Run(ZEL_DRIVERSETUP);
  Run(ZEL_DRIVERSETUP);
  const auto nodes = Nodes();
  ASSERT_EQ(nodes.size(), 1u);
  // The second run removes the first run's node, which frees number 0000 for the new one. A node
  // left behind would have pushed the new one to 0001.
  EXPECT_EQ(nodes.begin()->first, u"ROOT\\IMAGE\\0000");
  ASSERT_EQ(CamerasWithDriver().size(), 1u);
  // Still the first store name, so the repeated setup did not leave the driver under a second
  // number.
  EXPECT_EQ(CamerasWithDriver()[0].driverInf, u"oem0.inf");
}

TEST_F(DriverTools, SetupWithACameraPluggedInUpdatesItsDriverForEitherModel) {
  for (const char* product : {"0c31", "0c32"}) {
    SCOPED_TRACE(product);
    // Hides the fixture's root for this pass, so the nodes and stored package of the first product
    // can't affect the second.
    test::ScopedPlatformRoot root;
    PlugCamera("cam", product);
    // A camera node an earlier setup made.
    AddRootNode(Ids({u"USB\\VID_5A4C&PID_0C31&MI_00"}));
    EXPECT_EQ(Run(ZEL_DRIVERSETUP), "");
    const auto nodes = Nodes();
    ASSERT_EQ(nodes.size(), 1u);  // the old node is gone, no root device made
    const auto& [id, node] = *nodes.begin();
    // The character at index 3 is the last digit of the product: "0c31" gives PID_0C31 and "0c32"
    // gives PID_0C32.
    EXPECT_EQ(id, u"USB\\VID_5A4C&PID_" + std::u16string(u"0C3") + (product[3] == '1' ? u"1" : u"2") + u"&MI_00\\cam");
    EXPECT_TRUE(node.present);
    EXPECT_TRUE(node.configFlags & CONFIGFLAG_NEEDS_FORCED_CONFIG);
    const auto cameras = CamerasWithDriver();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].instanceId, id);
  }
}

TEST_F(DriverTools, SetupLeavesNodesWhoseIdsOnlyResembleTheCamera) {
  UnplugCamera();
  // Each of these differs from a camera ID in one respect only: an extra revision part, all lower
  // case, mixed case, or another interface number.
  const std::u16string lookalikes[] = {
      u"USB\\VID_5A4C&PID_0C31&REV_0100&MI_00", u"USB\\vid_5a4c&pid_0c31&mi_00", u"USB\\VID_5a4c&PID_0c31&MI_00",
      u"USB\\VID_5A4C&PID_0C31&MI_01",
  };
  std::vector<std::u16string> kept;
  for (const auto& id : lookalikes) kept.push_back(AddRootNode(Ids({id})));
  // The camera ID is the second entry and in the lower-case form of product B, so the node goes
  // only if the whole list is searched and all four forms are compared.
  const std::u16string matching = AddRootNode(Ids({u"X", u"USB\\Vid_5a4c&Pid_0c32&MI_00"}));
  Run(ZEL_DRIVERSETUP);
  const auto nodes = Nodes();
  for (const auto& id : kept) EXPECT_TRUE(nodes.count(id)) << std::string(id.begin(), id.end());
  // The matching node was removed and its number reused by the new root camera.
  ASSERT_TRUE(nodes.count(matching));
  // The old node carried product B and setup creates product A, so the ID tells the new node from
  // the old one under the same number.
  EXPECT_EQ(nodes.at(matching).hardwareIds, Ids({u"USB\\VID_5A4C&PID_0C31&MI_00"}));
  EXPECT_EQ(nodes.size(), kept.size() + 1);
}

// Removing nodes does not depend on the INF, but creating one does, because CreateRootDevice takes
// the device class from it. So the old camera goes, no new one appears, and the other vendor's
// node stays.
TEST_F(DriverTools, SetupWithoutItsInfStillRemovesCameraNodesAndInstallsNothing) {
  UnplugCamera();
  fs::remove(m_package.path() / "usbcamcl.inf");
  AddRootNode(Ids({u"USB\\VID_5A4C&PID_0C31&MI_00"}));
  const std::u16string other = AddRootNode(Ids({u"USB\\VID_1234&PID_0001&MI_00"}));
  EXPECT_EQ(Run(ZEL_DRIVERSETUP), "");
  const auto nodes = Nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_TRUE(nodes.count(other));
  EXPECT_TRUE(CamerasWithDriver().empty());
}

TEST_F(DriverTools, SetupRemovesThePresentCameraAndTheRootEnumerationBringsItBack) {
  // The default machine: one virtual camera of product A.
  Run(ZEL_DRIVERSETUP);
  const auto nodes = Nodes();
  ASSERT_TRUE(nodes.count(kDefaultCamera));
  EXPECT_TRUE(nodes.at(kDefaultCamera).present);
  // The flag is read from the node that exists after setup, so it has to be there once the camera
  // has been enumerated again.
  EXPECT_TRUE(nodes.at(kDefaultCamera).configFlags & CONFIGFLAG_NEEDS_FORCED_CONFIG);
  // rfind with position 0 tests for a prefix: it gives 0 only when the ID starts with ROOT\. A
  // present camera must not lead to a root node as well.
  for (const auto& [id, node] : nodes) EXPECT_NE(id.rfind(u"ROOT\\", 0), 0u);
}

TEST_F(DriverTools, RemovalDeletesCameraNodesAndThePackageFromTheStore) {
  UnplugCamera();
  Run(ZEL_DRIVERSETUP);
  // Both the package and the camera are confirmed first; otherwise their absence after the removal
  // would prove nothing.
  ASSERT_TRUE(StoreHoldsPackage());
  ASSERT_EQ(CamerasWithDriver().size(), 1u);
  EXPECT_EQ(Run(ZEL_DRIVERREMOVAL), "");
  EXPECT_TRUE(Nodes().empty());
  EXPECT_FALSE(StoreHoldsPackage());
}

TEST_F(DriverTools, RemovalWithACameraPluggedInRemovesPackageAndReenumeratesTheCamera) {
  Run(ZEL_DRIVERSETUP);
  ASSERT_EQ(CamerasWithDriver().size(), 1u);
  Run(ZEL_DRIVERREMOVAL);
  EXPECT_FALSE(StoreHoldsPackage());
  // The camera is back, as a fresh node without the driver.
  const auto nodes = Nodes();
  ASSERT_TRUE(nodes.count(kDefaultCamera));
  EXPECT_TRUE(nodes.at(kDefaultCamera).present);
  // A camera plugged in again finds no package in the store, so it comes back without a driver.
  EXPECT_TRUE(CamerasWithDriver().empty());
}

TEST_F(DriverTools, RemovalOfAPackageNotInTheStoreRemovesOnlyTheNodes) {
  UnplugCamera();
  AddRootNode(Ids({u"USB\\VID_5A4C&PID_0C32&MI_00"}));
  // Some other package in the store stays.
  test::WriteFile(m_package.path() / "other.inf",
                  "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Media\r\n"
                  "ClassGuid={4d36e96c-e325-11ce-bfc1-08002be10318}\r\n");
  StoredInf other;
  ASSERT_TRUE(SetupCopyOEMInf(m_package.path() / "other.inf", SP_COPY_NEWER_OR_SAME, &other));
  Run(ZEL_DRIVERREMOVAL);
  EXPECT_TRUE(Nodes().empty());
  // The replace-only copy succeeds only while the store still holds this package; the check after
  // it looks at the stored file itself.
  EXPECT_TRUE(SetupCopyOEMInf(m_package.path() / "other.inf", SP_COPY_REPLACEONLY, nullptr));
  EXPECT_TRUE(fs::exists(other.path));
}

// DeviceUninstall matches more widely than the exact IDs of the other tools. Any product or
// interface of the vendor counts, in any entry and even behind another prefix, but the vendor must
// be written VID_5A4C or Vid_5a4c.
TEST_F(DriverTools, UninstallRemovesEveryNodeOfTheVendorAndNothingElse) {
  UnplugCamera();
  PlugCamera("cam", "0c32");
  PlugCamera("foreign", "0c31", "1234");
  const std::u16string removed[] = {
      AddRootNode(Ids({u"USB\\VID_5A4C&PID_0C31&MI_00"})),
      AddRootNode(Ids({u"USB\\VID_5A4C&PID_0C31&MI_01"})),
      AddRootNode(Ids({u"USB\\VID_5A4C&PID_0C32&MI_02"})),
      AddRootNode(Ids({u"USB\\Vid_5a4c&Pid_0c32&MI_01"})),
      AddRootNode(Ids({u"X", u"HID\\USB\\VID_5A4C&PID_9999"})),
  };
  // Another vendor with the same product, and two spellings of the vendor that mix or lower the
  // case in ways neither form uses.
  const std::u16string kept[] = {
      AddRootNode(Ids({u"USB\\VID_1234&PID_0C31&MI_00"})),
      AddRootNode(Ids({u"USB\\vid_5a4c&pid_0c31&mi_00"})),
      AddRootNode(Ids({u"USB\\VID_5a4c&PID_0C31&MI_00"})),
  };
  EXPECT_EQ(Run(ZEL_DEVICEUNINSTALL), "");
  const auto nodes = Nodes();
  for (const auto& id : removed) EXPECT_FALSE(nodes.count(id)) << std::string(id.begin(), id.end());
  for (const auto& id : kept) EXPECT_TRUE(nodes.count(id)) << std::string(id.begin(), id.end());
  EXPECT_FALSE(nodes.count(u"USB\\VID_5A4C&PID_0C32&MI_00\\cam"));
  EXPECT_TRUE(nodes.count(u"USB\\VID_1234&PID_0C31&MI_00\\foreign"));
  // Not re-enumerated: the unplugged-and-removed camera stays away.
  EXPECT_EQ(ListCaptureNodes().size(), 1u);
}

TEST_F(DriverTools, ADamagedTreeIsReportedAndKept) {
  UnplugCamera();
  AddRootNode(Ids({u"USB\\VID_5A4C&PID_0C31&MI_00"}));
  const fs::path file = DeviceTreeFile();
  // The tree breaks off inside a class GUID and has no END line.
  const std::string damaged = "ZELDEVTREE 1\nN \"ROOT\\\\IMAGE\\\\0000\" {6BDD1FC6-810F-11D0-BEC7";
  test::WriteFile(file, damaged);
  // Without a display, and with one named that nobody serves (a stale
  // DISPLAY): either way the messages go to standard error and each tool
  // ends normally.
  for (const bool staleDisplay : {false, true}) {
    SCOPED_TRACE(staleDisplay ? "a display nobody serves" : "no display");
    // Set only in the second pass. It lives until the end of that pass, so it covers all three
    // tools.
    std::optional<test::ScopedEnvironment> environment;
    if (staleDisplay)
      environment.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
          {"DISPLAY", test::UnservedDisplay()}, {"QT_QPA_PLATFORM", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    const std::string setup = Run(ZEL_DRIVERSETUP);
    EXPECT_NE(setup.find(kRemovalMessage), std::string::npos) << setup;
    EXPECT_NE(setup.find("damaged"), std::string::npos);
    EXPECT_NE(Run(ZEL_DRIVERREMOVAL).find(kRemovalMessage), std::string::npos);
    const std::string uninstall = Run(ZEL_DEVICEUNINSTALL);
    // DeviceUninstall must not show the message box text of the other two tools, even though it
    // meets the same damaged tree.
    EXPECT_EQ(uninstall.find("Information"), std::string::npos);
    // The file has to be unchanged byte for byte, since a tool that saved a tree of its own over
    // it would lose what is left of the nodes.
    EXPECT_EQ(test::ReadFile(file), damaged);
  }
}

TEST_F(DriverTools, AnUnterminatedHardwareIdListHurtsNoOtherNode) {
  UnplugCamera();
  fs::create_directories(m_root.path() / "devices");
  test::WriteFile(m_root.path() / "devices" / "tree",
                  "ZELDEVTREE 1\n"
                  "N \"ROOT\\\\IMAGE\\\\0000\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"Image\" 1 0x00000000 "
                  "\"USB\\\\VID_5A4C&PID_0C31&MI_00\" \"\"\n"
                  "N \"ROOT\\\\IMAGE\\\\0001\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"Image\" 1 0x00000000 "
                  "\"USB\\\\VID_5A4C&PID_0C32&MI_00\\u0000\\u0000\" \"\"\n"
                  "END\n");
  Run(ZEL_DRIVERSETUP);
  auto nodes = Nodes();
  // The unterminated ID is no exact camera ID: kept; the other camera node
  // was removed and a root camera created in its place.
  ASSERT_TRUE(nodes.count(u"ROOT\\IMAGE\\0000"));
  // Compared with a plain literal and not with Ids(), because the list must still lack its
  // terminators.
  EXPECT_EQ(nodes.at(u"ROOT\\IMAGE\\0000").hardwareIds, u"USB\\VID_5A4C&PID_0C31&MI_00");
  ASSERT_TRUE(nodes.count(u"ROOT\\IMAGE\\0001"));
  // The removed node was product B, so finding product A under 0001 shows a newly created camera.
  EXPECT_EQ(nodes.at(u"ROOT\\IMAGE\\0001").hardwareIds, Ids({u"USB\\VID_5A4C&PID_0C31&MI_00"}));
  // The vendor is in it all the same.
  Run(ZEL_DEVICEUNINSTALL);
  // The search for the vendor needs no terminator, so the node that setup kept is removed here
  // along with the new one.
  EXPECT_TRUE(Nodes().empty());
}

}  // namespace
