// The operating-system version record and the file copy the setup tools use.
//
// Linux is none of the original system's versions: the record reads 0.0 with
// no service pack, so version checks take their "any other version" branch.
// The environment variable ZEL_OS_VERSION ("major.minor" or
// "major.minor.servicepack", e.g. "5.0" or "5.1.1") makes the platform report
// another version, so the other branches can be run and tested.
#pragma once

#include <string_view>

#include "platform/base/types.h"

namespace zel {

// The extended version record: what the setup tools compare.
struct OsVersionInfo {
  DWORD majorVersion = 0;
  DWORD minorVersion = 0;
  WORD servicePackMajor = 0;
};

// The version this machine reports. A malformed ZEL_OS_VERSION is ignored.
ZEL_PLATFORM_API OsVersionInfo GetOsVersion();

// Reads "major.minor[.servicepack]" (decimal, each at most 65535); false for
// anything else.
ZEL_PLATFORM_API bool ParseOsVersion(std::string_view text, OsVersionInfo& version);

// Copies a file; either path may be a system path with a drive letter, mapped
// onto the platform root. `failIfExists`: an existing target is kept
// (ERROR_FILE_EXISTS); otherwise it is overwritten. The platform's drives
// hold only the folders something has used, so missing folders of a drive
// target are made, as the original machine would already have them; a native
// target's folder must exist (ERROR_PATH_NOT_FOUND). A missing source:
// ERROR_FILE_NOT_FOUND. The copy is written beside the target and renamed
// over it, so a failed copy leaves the old file whole.
ZEL_PLATFORM_API bool CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists);

}  // namespace zel
