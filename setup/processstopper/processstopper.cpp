// ProcessStopper: ends the companion snapshot program if it runs, so that
// setup can replace it. No window, no output, no command line; every failure
// ends the pass quietly and the exit code is always 0.
#include <optional>
#include <string_view>

#include "platform/shell/processes.h"
#include "platform/shell/processhandle.h"

namespace {

// Matched anywhere in the executable's full path, letter case and all.
constexpr std::u16string_view kTarget = u"Lumetra.exe";
constexpr char16_t kDebugPrivilege[] = u"SeDebugPrivilege";

// The first process, in the system's list order, whose executable's path
// holds the target name; kept open from here on, so the process that is
// ended is the one whose path was read.
std::optional<zel::ProcessHandle> FindTarget() {
  for (const zel::ProcessEntry& entry : zel::ListProcesses()) {
    auto process = zel::ProcessHandle::Open(entry.id, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
    if (!process) continue;
    if (process->ImagePath().find(kTarget) != std::u16string::npos) return process;
  }
  return std::nullopt;
}

}  // namespace

int main() {
  zel::EnablePrivilege(kDebugPrivilege);
  const auto found = FindTarget();
  if (!found) return 0;
  auto target = found->Reopen(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION);
  if (!target) return 0;
  DWORD exitCode = 0;
  target->GetExitCode(&exitCode);
  zel::EnablePrivilege(kDebugPrivilege);
  target->Terminate(exitCode);
  return 0;
}
