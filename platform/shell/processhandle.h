// Opening another process to look at it and end it, and the privilege a
// program asks for first.
//
// A handle stays bound to the one process it was opened for (a pidfd): once
// that process has ended, nothing done through the handle can reach another
// process that was given the same id.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

namespace zel {

// Enables a privilege of the calling program. "SeDebugPrivilege" always
// succeeds and changes nothing: which processes a program may inspect and
// signal is the kernel's decision, process by process, and ProcessHandle::Open
// reports it. Any other name: ERROR_NO_SUCH_PRIVILEGE.
ZEL_PLATFORM_API bool EnablePrivilege(std::u16string_view name);

class ZEL_PLATFORM_API ProcessHandle {
 public:
  // Opens process `id` for `access`. Empty with last error set: the process
  // does not exist (ERROR_INVALID_PARAMETER); PROCESS_VM_READ and this program
  // may not inspect it, or PROCESS_TERMINATE and it may not signal it
  // (ERROR_ACCESS_DENIED).
  static std::optional<ProcessHandle> Open(pid_t id, DWORD access);

  // Another handle to the same process, opened for `access` as Open does;
  // empty (ERROR_INVALID_PARAMETER) once the process has ended.
  std::optional<ProcessHandle> Reopen(DWORD access) const;

  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  pid_t Id() const { return m_id; }

  // The full path of the process's executable (its first module); empty with
  // last error set when it has ended (ERROR_INVALID_PARAMETER), the handle
  // lacks PROCESS_VM_READ (ERROR_ACCESS_DENIED) or the path cannot be read.
  std::u16string ImagePath() const;

  // STILL_ACTIVE while the process runs; the exit code of an ended child of
  // this program. False (ERROR_NOT_SUPPORTED) for another program's ended
  // process, whose exit code only its parent learns.
  bool GetExitCode(DWORD* code) const;

  // Ends the process at once (SIGKILL), whatever it is doing. The kernel
  // gives a killed process no exit code of its choosing: its parent sees it
  // ended by signal 9, so `exitCode` is not delivered. False with last error
  // set when the handle lacks PROCESS_TERMINATE (ERROR_ACCESS_DENIED) or the
  // signal was refused.
  bool Terminate(UINT exitCode);

 private:
  ProcessHandle(int fd, pid_t id, DWORD access) : m_fd(fd), m_id(id), m_access(access) {}
  bool Ended() const;

  int m_fd = -1;
  pid_t m_id = 0;
  DWORD m_access = 0;
};

}  // namespace zel
