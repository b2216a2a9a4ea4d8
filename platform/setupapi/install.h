// Installing an INF's install section (e.g. "DefaultInstall"), as the
// system's "rundll32.exe setupapi,InstallHinfSection <section> <mode> <inf>"
// does.
//
// Directives of the section that are carried out:
//  - CopyFiles = <section>[,<section>...] or @<file>: each line of a file
//    section is "<destination name>[,<source name>[,<temporary>[,<flags>]]]";
//    flag 0x10 keeps an existing destination file; the other copy flags are
//    about file versions and files in use, which this machine does not have,
//    and change nothing. Destinations come from [DestinationDirs]: an entry
//    for the file section, else DefaultDestDir, else 11; each is
//    "<dirid>[,<subfolder>]" with dirid 10 (C:\WINDOWS), 11
//    (C:\WINDOWS\system32), 12 (C:\WINDOWS\system32\drivers) or 17
//    (C:\WINDOWS\inf), on the platform root's drive. Source files are looked
//    for by name, then by name ignoring case, in the source folder.
//  - AddReg = <section>[,<section>...]: each line is
//    "<root>, <subkey>[, <value name>[, <flags>[, <value>...]]]" with root
//    HKCR, HKLM, HKCU or HKU. Flags: 0 REG_SZ, 0x1 REG_BINARY (values are hex
//    bytes), 0x10001 REG_DWORD, 0x10000 REG_MULTI_SZ (every remaining field),
//    plus 0x2 to keep an existing value. An empty value name is the key's
//    default value; a line without a value name only creates the key.
// Other directives are none of this platform's business and are passed over,
// as the system passes over directives it does not know. Files are copied
// before the registry is written.
//
// Mode: bit 128 takes the INF's own folder as the source folder. This machine
// has no installation media, so without it the INF's folder is the source
// too. The low bits choose when to ask about restarting; nothing installed
// here ever needs a restart, so nothing is ever asked.
//
// All or nothing: the whole INF is read and the whole section checked first
// (every named section exists, every line is well formed, every file name is a
// plain name that cannot leave its folder, every source file is present and
// readable). Only then is anything written. A problem is reported in one
// message box captioned "Installation" that names the INF, the line and the
// problem, and nothing is applied. Each file is written under a temporary name
// and renamed into place, so a failed copy never leaves half a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/types.h"
#include "platform/com/registry.h"
#include "platform/setupapi/inf.h"

namespace zel {

inline constexpr UINT kInstallSourceIsInfFolder = 128;
inline constexpr UINT kInstallRestartIfNeeded = 4;

inline constexpr char16_t kInstallCaption[] = u"Installation";

// What an install section will do, checked and ready to apply.
struct InstallPlan {
  struct Copy {
    std::filesystem::path source;
    std::filesystem::path destination;
    bool keepExisting = false;
  };
  struct RegistryValue {
    Hive hive;
    std::u16string key;
    std::optional<std::u16string> name;  // empty: create the key only
    RegValue value;
    bool keepExisting = false;
  };
  std::vector<Copy> copies;
  std::vector<RegistryValue> values;
};

// Checks `section` of `inf` and answers what installing it does; empty with
// `error` set (and nothing written) when anything is wrong.
ZEL_PLATFORM_API std::optional<InstallPlan> PlanInstallSection(const InfFile& inf, std::u16string_view section,
                                                               const std::filesystem::path& sourceFolder,
                                                               InfError& error);

// Carries out a checked plan; false with `error` set when writing fails
// (what was written before stays).
ZEL_PLATFORM_API bool ApplyInstallPlan(const InstallPlan& plan, InfError& error);

// Reads the INF, plans and applies `section`. On failure one message box
// reports it (see above), last error is set and the answer is false.
ZEL_PLATFORM_API bool InstallInfSection(const std::filesystem::path& inf, std::u16string_view section, UINT mode);

// The arguments of the InstallHinfSection entry point: "<section> <mode>
// <inf path>", the path being the whole rest (it may hold blanks). Answers
// the exit code: 0 on success, 1 after a reported failure.
ZEL_PLATFORM_API int InstallHinfSection(std::u16string_view arguments);

// What rundll32.exe runs: "<library>,<entry point> <arguments>". Library
// "setupapi" (any case, with or without ".dll") with entry point
// "InstallHinfSection"; anything else is reported in a message box captioned
// "rundll32" and answers 1.
ZEL_PLATFORM_API int RunDllCommand(std::u16string_view commandTail);

}  // namespace zel
