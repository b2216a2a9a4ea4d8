/*
 * Checks how Windows-style paths become native ones below a configurable root, and how the program
 * and its modules are located. A scoped root keeps the folders created here away from the real
 * ones.
 */
#include "platform/base/paths.h"

#include <gtest/gtest.h>

#include "platform/testsupport/testsupport.h"

namespace {
namespace fs = std::filesystem;

TEST(Paths, RootComesFromTheEnvironmentAndIsCreated) {
  zel::test::ScopedPlatformRoot root;
  // Removed first, so the next call has to create the folder and not just return its name.
  fs::remove_all(root.path());
  EXPECT_EQ(zel::PlatformRoot(), root.path());
  EXPECT_TRUE(fs::is_directory(root.path()));
  EXPECT_EQ(zel::PlatformFolder("registry"), root.path() / "registry");
  EXPECT_TRUE(fs::is_directory(root.path() / "registry"));
  EXPECT_EQ(zel::SystemFolder(), root.path() / "drive/C/WINDOWS/system32");
}

TEST(Paths, SystemPathsMapUnderTheDriveFolder) {
  zel::test::ScopedPlatformRoot root;
  struct Case {
    const char16_t* path;
    fs::path expected;
  };
  // In D:\a\.\b\..\c.bin the dot is dropped and the two dots cancel b, leaving a/c.bin. In
  // C:\a\..\..\b the second pair would climb above the drive, so the result is empty. The drive
  // letter becomes upper case, but folder names keep their case.
  const Case cases[] = {
      {u"C:\\WINDOWS\\system32\\camera.ini", root.path() / "drive/C/WINDOWS/system32/camera.ini"},
      {u"c:/windows/x.txt", root.path() / "drive/C/windows/x.txt"},
      {u"D:\\a\\.\\b\\..\\c.bin", root.path() / "drive/D/a/c.bin"},
      {u"C:\\Program Files\\", root.path() / "drive/C/Program Files"},
      {u"C:\\..\\..\\etc\\passwd", fs::path()},  // never leaves its drive
      {u"C:\\a\\..\\..\\b", fs::path()},
      {u"relative\\file.txt", fs::path("relative/file.txt")},
      {u"/tmp/x", fs::path("/tmp/x")},
  };
  for (const auto& c : cases) EXPECT_EQ(zel::MapSystemPath(c.path), c.expected) << zel::PathToWide(c.expected).size();
}

TEST(Paths, ProgramFolderAndModuleFileName) {
  const std::u16string folder = zel::ProgramFolder();
  ASSERT_FALSE(folder.empty());
  // The closing slash lets callers append a file name directly.
  EXPECT_EQ(folder.back(), u'/');
  EXPECT_EQ(zel::WideToPath(folder), zel::test::TestProgramFolder().string() + "/");

  // This function lives in the test program; PlatformRoot in the platform library.
  const fs::path self = zel::WideToPath(zel::ModuleFileName(reinterpret_cast<const void*>(&zel::test::TestProgramFolder)));
  EXPECT_EQ(self, fs::read_symlink("/proc/self/exe"));
  // The module is found from an address inside it, so a function of the library leads to the
  // library's file and not to the program.
  const fs::path lib = zel::WideToPath(zel::ModuleFileName(reinterpret_cast<const void*>(&zel::PlatformRoot)));
  EXPECT_NE(lib.filename().string().find("zel_base"), std::string::npos) << lib;
}

}  // namespace
