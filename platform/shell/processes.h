// The running processes of the machine, as /proc lists them.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zel {

struct ProcessEntry {
  pid_t id = 0;
  // The executable's file name, exactly as on disk ("Lumetra.exe").
  std::u16string exeFile;
};

// Every process that can be seen, in ascending id order. A process whose
// executable link cannot be read (another user's) is named by its first
// argument's base name, else by the (possibly shortened) name the kernel keeps;
// processes that end while being listed are left out.
ZEL_PLATFORM_API std::vector<ProcessEntry> ListProcesses();

// The full path of a process's executable (its first module); empty with last
// error set when the process is gone (ERROR_INVALID_PARAMETER) or cannot be
// inspected (ERROR_ACCESS_DENIED).
ZEL_PLATFORM_API std::u16string ProcessImagePath(pid_t id);

// The ids of the processes whose executable file name is exactly `exeFile`.
ZEL_PLATFORM_API std::vector<pid_t> FindProcessesByName(std::u16string_view exeFile);

// The name field of a /proc/<pid>/stat text ("1234 (a) b) S ..." gives "a) b");
// empty when the text has none.
ZEL_PLATFORM_API std::optional<std::string> NameFromStatText(std::string_view stat);

}  // namespace zel
