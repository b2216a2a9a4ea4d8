/*
 * Tries to load a missing file and a text file posing as a module. Both must fail quietly with the
 * same error code, while the detailed reason names the file.
 */
#include "platform/base/library.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/testsupport/testsupport.h"

namespace {

TEST(Library, AFailedLoadPrintsNothingAndKeepsTheLoadersReason) {
  zel::test::TempFolder folder;
  const auto missing = folder.path() / "ZelFilter.dll";
  const auto junk = folder.path() / "junk.dll";
  zel::test::WriteFile(junk, "not a module");
  for (const auto& file : {missing, junk}) {
    SCOPED_TRACE(file.string());
    // Cleared on each pass, so the code left by the first file cannot satisfy the check for the
    // second.
    SetLastError(0);
    testing::internal::CaptureStderr();
    const auto library = zel::Library::Load(zel::PathToWide(file));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(library);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_NE(zel::Library::LastLoadError().find(file.string()), std::string::npos) << zel::Library::LastLoadError();
  }
}

}  // namespace
