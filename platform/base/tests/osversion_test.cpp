/*
 * Tests reading a system version from text and from the environment, and copying files to drive
 * paths and native ones. The copy tests redirect the drives into a temporary root, so a path such
 * as C:\WINNT can be checked as an ordinary file below it. Failed calls are checked for their
 * error code and for what they leave untouched.
 */
#include "platform/base/osversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

TEST(OsVersion, ParsesVersionTextsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    DWORD major, minor;
    WORD servicePack;
  };
  // Two numbers are required and a third is optional, counting as 0 when left out. The upper limit
  // is 65535, so 65536 is refused, as is a number too big for 32 bits. Signs, spaces and empty
  // parts are refused too.
  const Case cases[] = {
      {"5.0", true, 5, 0, 0},      {"5.1.1", true, 5, 1, 1},  {"10.0.0", true, 10, 0, 0},
      {"65535.1.65535", true, 65535, 1, 65535},
      {"5", false, 0, 0, 0},       {"5.", false, 0, 0, 0},     {".1", false, 0, 0, 0},
      {"5.1.", false, 0, 0, 0},    {"5.1.1.1", false, 0, 0, 0}, {"5.1 ", false, 0, 0, 0},
      {"-5.1", false, 0, 0, 0},    {"65536.0", false, 0, 0, 0}, {"5.1.99999999999", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The sevens show who wrote what: "5.0" must turn the service pack from 7 into 0, while a
    // refused text must leave the 7.
    zel::OsVersionInfo v{7, 7, 7};
    EXPECT_EQ(zel::ParseOsVersion(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v.majorVersion, c.major);
      EXPECT_EQ(v.minorVersion, c.minor);
      EXPECT_EQ(v.servicePackMajor, c.servicePack);
    } else {
      // A refused text leaves the record alone.
      EXPECT_EQ(v.majorVersion, 7u);
    }
  }
}

TEST(OsVersion, LinuxIsNoneOfTheSystemsVersionsUnlessTheEnvironmentSaysSo) {
  unsetenv("ZEL_OS_VERSION");
  zel::OsVersionInfo v = zel::GetOsVersion();
  EXPECT_EQ(v.majorVersion, 0u);
  EXPECT_EQ(v.minorVersion, 0u);
  setenv("ZEL_OS_VERSION", "5.1.1", 1);
  v = zel::GetOsVersion();
  EXPECT_EQ(v.majorVersion, 5u);
  EXPECT_EQ(v.minorVersion, 1u);
  EXPECT_EQ(v.servicePackMajor, 1u);
  // Text that does not parse counts as no version. The changing results also show that the
  // variable is read again on later calls.
  setenv("ZEL_OS_VERSION", "five", 1);
  EXPECT_EQ(zel::GetOsVersion().majorVersion, 0u);
  unsetenv("ZEL_OS_VERSION");
}

TEST(CopyFile, CopiesOntoTheDriveMakingItsFoldersAndOverwritesOnlyWhenAsked) {
  zel::test::ScopedPlatformRoot root;
  zel::test::TempFolder temp;
  zel::test::WriteFile(temp.path() / "a.dll", "first");
  const std::u16string source = zel::PathToWide(temp.path() / "a.dll");
  ASSERT_TRUE(zel::CopyFile(source, u"C:\\WINNT\\SYSTEM32\\a.dll", false));
  const fs::path target = root.path() / "drive/C/WINNT/SYSTEM32/a.dll";
  EXPECT_EQ(zel::test::ReadFile(target), "first");

  zel::test::WriteFile(temp.path() / "a.dll", "second");
  // The last argument set to true means fail if the target exists.
  EXPECT_FALSE(zel::CopyFile(source, u"C:\\WINNT\\SYSTEM32\\a.dll", true));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(zel::test::ReadFile(target), "first");
  EXPECT_TRUE(zel::CopyFile(source, u"C:\\WINNT\\SYSTEM32\\a.dll", false));
  EXPECT_EQ(zel::test::ReadFile(target), "second");
  // Nothing is left beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(CopyFile, FailsWithoutLosingTheTarget) {
  zel::test::ScopedPlatformRoot root;
  zel::test::TempFolder temp;
  zel::test::WriteFile(temp.path() / "kept", "kept");
  struct Case {
    const char* what;
    std::u16string from, to;
    DWORD error;
  };
  // The first row aims at an existing file, which must survive although the source is missing. The
  // second shows that missing folders are not created for a native path, unlike for a drive path.
  const Case cases[] = {
      {"missing source", zel::PathToWide(temp.path() / "none"), zel::PathToWide(temp.path() / "kept"), ERROR_FILE_NOT_FOUND},
      {"native folder missing", zel::PathToWide(temp.path() / "kept"), zel::PathToWide(temp.path() / "no/such/x"),
       ERROR_PATH_NOT_FOUND},
      {"leaves its drive", zel::PathToWide(temp.path() / "kept"), u"C:\\..\\..\\x", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(zel::CopyFile(c.from, c.to, false));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(zel::test::ReadFile(temp.path() / "kept"), "kept");
  // From drive/C two steps up lead to the root itself, so this is where C:\..\..\x would have
  // landed.
  EXPECT_FALSE(fs::exists(root.path() / "x"));
}

}  // namespace
