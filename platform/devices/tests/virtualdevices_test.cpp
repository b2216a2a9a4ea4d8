/*
 * Tests how virtual devices are described by .ini files in a folder under the platform root. The
 * VirtualDevices fixture writes real files and checks the listing, its errors and the presence
 * query; the ParseVirtualDevice tests hand text straight to the parser with no folder involved.
 * The state of the folder decides the outcome: missing means a built-in camera and microphone,
 * present means just what its files say, even if that is nothing. A test that needs the defaults
 * must therefore check them before its first Write.
 */
#include "platform/devices/virtualdevices.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "platform/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using zel::media::FrameSize;
using zel::media::VirtualDevice;
using zel::media::VirtualDeviceKind;

// The empty u"" literal joins the narrow macro text next to it and makes the whole literal UTF-16.
const std::u16string kVendor = u"" CAMERA_VENDOR_ID;
const std::u16string kProductA = u"" CAMERA_PRODUCT_ID_A;
// Order counts here, since the vectors are compared element by element.
const std::vector<FrameSize> kDefaultSizes = {{640, 480}, {1280, 720}, {320, 240}};

// Builds the expected path independently of the code under test. The device id takes the instance
// position, so vendor V, product 0c32 and id cam7 give usb#vid_V&pid_0c32&mi_00#cam7# before the
// fixed tail. Letter case is passed through, which the vendor test relies on.
std::u16string CameraPath(std::u16string_view vendor, std::u16string_view product, std::u16string_view id) {
  return u"\\\\?\\usb#vid_" + std::u16string(vendor) + u"&pid_" + std::u16string(product) + u"&mi_00#" +
         std::u16string(id) + u"#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
}

// GoogleTest builds a new fixture for each test, so m_root is made afresh and files are not meant
// to carry over.
class VirtualDevices : public testing::Test {
 protected:
  // Only names the path. Creating it here would turn off the defaults that some tests look for.
  fs::path Folder() const { return m_root.path() / "devices" / "virtual"; }
  void MakeFolder() const { fs::create_directories(Folder()); }
  // Makes the folder first, so even one call replaces the built-in devices with the files written.
  void Write(const std::string& file, const std::string& text) const {
    MakeFolder();
    zel::test::WriteFile(Folder() / file, text);
  }
  zel::test::ScopedPlatformRoot m_root;
};

TEST_F(VirtualDevices, DefaultsWhenTheFolderIsMissing) {
  const auto devices = zel::media::ListVirtualDevices();
  ASSERT_EQ(devices.size(), 2u);
  const VirtualDevice& camera = devices[0];
  EXPECT_EQ(camera.id, "camera0");
  EXPECT_EQ(camera.kind, VirtualDeviceKind::Camera);
  EXPECT_EQ(camera.friendlyName, u"Zel USB2.0 Camera");
  EXPECT_EQ(camera.product, CAMERA_PRODUCT_ID_A);
  EXPECT_EQ(camera.devicePath, CameraPath(kVendor, kProductA, u"camera0"));
  EXPECT_EQ(camera.sizes, kDefaultSizes);
  EXPECT_EQ(camera.fps, 30);
  EXPECT_FALSE(camera.flags.preview);
  EXPECT_FALSE(camera.flags.interleaved);
  EXPECT_TRUE(camera.flags.procamp);

  const VirtualDevice& microphone = devices[1];
  EXPECT_EQ(microphone.id, "microphone0");
  EXPECT_EQ(microphone.kind, VirtualDeviceKind::Microphone);
  EXPECT_EQ(microphone.friendlyName, u"Zel USB2.0 Microphone");
  // The microphone's path carries no USB vendor part, so a search for vid_ can tell the two kinds
  // apart.
  EXPECT_EQ(microphone.devicePath.find(u"vid_"), std::u16string::npos);
  EXPECT_NE(microphone.devicePath, camera.devicePath);
  // Reading the list does not create the folder (that would remove the defaults).
  EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(VirtualDevices, AnEmptyFolderMeansNoDevices) {
  MakeFolder();
  const auto list = zel::media::ReadVirtualDevices();
  EXPECT_TRUE(list.devices.empty());
  EXPECT_TRUE(list.errors.empty());
  // The same id is present when the folder is missing; an empty folder is enough to take it away.
  EXPECT_FALSE(zel::media::IsVirtualDevicePresent("camera0"));
}

// The files are written out of order so that the sorted result cannot come from creation order.
// The text file holds a valid camera description, which shows that the extension decides and not
// the content.
TEST_F(VirtualDevices, OneDevicePerFileInFileNameOrder) {
  Write("b-mic.ini", "kind=microphone\n");
  Write("a-cam.ini", "kind=camera\n");
  Write("c-cam.ini", "kind=camera\nproduct=" CAMERA_PRODUCT_ID_B "\n");
  Write("notes.txt", "kind=camera\n");  // not a device file
  const auto devices = zel::media::ListVirtualDevices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].id, "a-cam");
  EXPECT_EQ(devices[1].id, "b-mic");
  EXPECT_EQ(devices[2].id, "c-cam");
  EXPECT_EQ(devices[2].devicePath, CameraPath(kVendor, u"" CAMERA_PRODUCT_ID_B, u"c-cam"));
}

// One file's text and what it must give.
struct ParseCase {
  const char* name;
  const char* text;
  bool ok;
  const char* error;  // the whole message, when refused
};

const ParseCase kParseCases[] = {
    {"minimal camera", "kind=camera", true, ""},
    {"comments, blanks and spaces", "# a camera\n\n  kind =  camera  \r\n  # name=x\n", true, ""},
    {"unknown keys ignored", "kind=camera\ncolour=blue\nzoom = 3\n", true, ""},
    {"microphone ignores product", "kind=microphone\nproduct=0c31\n", true, ""},
    {"kind missing", "name=Cam\n", false, "dev: kind is missing (camera or microphone)"},
    {"kind unknown", "kind=scanner\n", false, "dev: line 1: kind 'scanner' is neither camera nor microphone"},
    {"no equals sign", "kind=camera\nproduct\n", false, "dev: line 2: expected key=value"},
    {"empty key", "=camera\n", false, "dev: line 1: expected key=value"},
    {"product not hex", "kind=camera\n# c\nproduct=0c3g\n", false,
     "dev: line 3: product '0c3g' is not four hexadecimal digits"},
    {"product too long", "kind=camera\nproduct=00c31\n", false,
     "dev: line 2: product '00c31' is not four hexadecimal digits"},
    {"vendor not hex", "kind=camera\nvendor=5a4\n", false, "dev: line 2: vendor '5a4' is not four hexadecimal digits"},
    {"flag not 0 or 1", "kind=camera\npreview=yes\n", false, "dev: line 2: preview 'yes' is neither 0 nor 1"},
    {"procamp flag", "kind=camera\nprocamp=2\n", false, "dev: line 2: procamp '2' is neither 0 nor 1"},
    {"fps zero", "kind=camera\nfps=0\n", false, "dev: line 2: fps '0' is not a number from 1 to 1000"},
    {"fps text", "kind=camera\nfps=30fps\n", false, "dev: line 2: fps '30fps' is not a number from 1 to 1000"},
    {"sizes odd width", "kind=camera\nsizes=641x480\n", false,
     "dev: line 2: sizes '641x480' is not a list of WxH (even width, sides 16..4096)"},
    {"sizes empty entry", "kind=camera\nsizes=640x480,\n", false,
     "dev: line 2: sizes '640x480,' is not a list of WxH (even width, sides 16..4096)"},
    {"sizes too big", "kind=camera\nsizes=8192x480\n", false,
     "dev: line 2: sizes '8192x480' is not a list of WxH (even width, sides 16..4096)"},
    {"name empty", "kind=camera\nname=\n", false, "dev: line 2: name is empty"},
    {"picture 10", "kind=camera\npicture=10\n", false,
     "dev: line 2: picture '10' is neither 0 nor a sticker set or photo frame from 3 to 36 (not 10)"},
    {"picture 37", "kind=camera\npicture=37\n", false,
     "dev: line 2: picture '37' is neither 0 nor a sticker set or photo frame from 3 to 36 (not 10)"},
    {"picture 2", "kind=camera\npicture=2\n", false,
     "dev: line 2: picture '2' is neither 0 nor a sticker set or photo frame from 3 to 36 (not 10)"},
    {"name not UTF-8", "kind=camera\nname=\xff\xfe\n", false, "dev: line 2: name is not UTF-8 text"},
};

TEST(ParseVirtualDevice, TableOfFiles) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.name);
    const auto r = zel::media::ParseVirtualDevice(c.text, "dev");
    EXPECT_EQ(r.ok(), c.ok);
    // Accepted texts are compared as well, and must leave the error empty.
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(ParseVirtualDevice, EveryKey) {
  // Values are tidied on the way in: spaces around sizes are dropped, a capital X separates as
  // well as a small one, and the product is lowered from 0C32 to 0c32 in both the field and the
  // path. The vendor key has its own test below.
  const auto r = zel::media::ParseVirtualDevice(
      "kind=camera\nname=Caméra de test\nproduct=0C32\npreview=1\ninterleaved=1\nprocamp=0\n"
      "sizes= 320x240 , 640X480,320x240\nfps=15\npicture=22\n",
      "cam7");
  ASSERT_TRUE(r.ok()) << r.error;
  const VirtualDevice& d = *r.device;
  EXPECT_EQ(d.friendlyName, u"Caméra de test");
  EXPECT_EQ(d.product, "0c32");
  EXPECT_EQ(d.devicePath, CameraPath(kVendor, u"0c32", u"cam7"));
  EXPECT_TRUE(d.flags.preview);
  EXPECT_TRUE(d.flags.interleaved);
  EXPECT_FALSE(d.flags.procamp);
  EXPECT_EQ(d.sizes, (std::vector<FrameSize>{{320, 240}, {640, 480}}));  // a repeated size counts once
  EXPECT_EQ(d.fps, 15);
  EXPECT_EQ(d.picture, 22u);
}

// Unlike the product, the vendor keeps its letter case in the path.
TEST(ParseVirtualDevice, VendorOverrideIsWrittenAsItStands) {
  std::string upper = CAMERA_VENDOR_ID;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // With a vendor of digits alone, both spellings would be equal and the checks below would prove
  // nothing.
  ASSERT_NE(upper, CAMERA_VENDOR_ID);  // the build's vendor has letters
  const auto r = zel::media::ParseVirtualDevice("kind=camera\nvendor=" + upper + "\n", "cam1");
  ASSERT_TRUE(r.ok()) << r.error;
  // Copying char by char is enough to widen the text because hexadecimal digits are ASCII.
  const std::u16string upperWide(upper.begin(), upper.end());
  EXPECT_EQ(r.device->devicePath, CameraPath(upperWide, kProductA, u"cam1"));
  // The search is case-sensitive, so it finds the build's own spelling only if the override was
  // ignored or changed.
  EXPECT_EQ(r.device->devicePath.find(u"vid_" + kVendor), std::u16string::npos);
}

// The bad file sits between two good ones in name order, so the microphone's presence shows that
// reading goes on after an error. The file's name without its extension becomes the prefix of the
// message.
TEST_F(VirtualDevices, ABadFileIsSkippedWithItsError) {
  Write("cam0.ini", "kind=camera\n");
  Write("cam1.ini", "kind=camera\nfps=fast\n");
  Write("mic0.ini", "kind=microphone\nname=Desk microphone\n");
  const auto list = zel::media::ReadVirtualDevices();
  ASSERT_EQ(list.devices.size(), 2u);
  EXPECT_EQ(list.devices[0].id, "cam0");
  EXPECT_EQ(list.devices[1].id, "mic0");
  EXPECT_EQ(list.devices[1].friendlyName, u"Desk microphone");
  ASSERT_EQ(list.errors.size(), 1u);
  EXPECT_EQ(list.errors[0], "cam1: line 2: fps 'fast' is not a number from 1 to 1000");
}

// Goes through the states in order: no folder, two files, then one removed. Each answer must
// reflect the disk at that moment, so a cached list would fail after the removal. The path tried
// near the end leads back to cam1.ini, which still exists, so a plain check for the file would
// wrongly find it.
TEST_F(VirtualDevices, PresenceFollowsTheFile) {
  EXPECT_TRUE(zel::media::IsVirtualDevicePresent("camera0"));
  EXPECT_TRUE(zel::media::IsVirtualDevicePresent("microphone0"));
  EXPECT_FALSE(zel::media::IsVirtualDevicePresent("camera1"));

  Write("cam0.ini", "kind=camera\n");
  Write("cam1.ini", "kind=camera\n");
  // The first Write created the folder, and camera0 has no file in it.
  EXPECT_FALSE(zel::media::IsVirtualDevicePresent("camera0"));  // the defaults are gone
  EXPECT_TRUE(zel::media::IsVirtualDevicePresent("cam0"));
  EXPECT_TRUE(zel::media::IsVirtualDevicePresent("cam1"));
  fs::remove(Folder() / "cam0.ini");
  EXPECT_FALSE(zel::media::IsVirtualDevicePresent("cam0"));
  EXPECT_TRUE(zel::media::IsVirtualDevicePresent("cam1"));
  EXPECT_EQ(zel::media::ListVirtualDevices().size(), 1u);
  // Names that would leave the folder are never present.
  EXPECT_FALSE(zel::media::IsVirtualDevicePresent("../virtual/cam1"));
  EXPECT_FALSE(zel::media::IsVirtualDevicePresent(""));
}

}  // namespace
