// Processes started from a command line, and the platform's own programs.
//
// A command line is one text, as the system's programs build it: the program
// is its first token (a quoted token up to its closing quote, else up to the
// first blank), the rest is the program's to read. No shell ever sees it.
//
// Program search: a name with a folder part ('/' or '\', or a drive letter,
// mapped onto the platform root's drives) is taken as it is. A bare name is
// looked for in the calling program's folder, then the system folder, then
// each folder of PATH. In each folder the name with ".exe" appended (when it
// has no extension) is tried first, as the system's own rule says, then the
// name as given, so Linux programs without extensions are found too.
//
// The child's arguments: argv[0] is the program's path and argv[1] the whole
// rest of the command line after the program token and its following blanks,
// byte for byte (UTF-8), one argument even when it holds blanks; there is no
// argv[1] when the rest is empty. CommandLineTail() reads it back.
//
// The platform's programs ("rundll32.exe"): the build puts them in the folder
// "zel-programs" beside this library's own file. EnsurePlatformPrograms()
// links each of them into SystemFolder() of the platform root in use (a
// symbolic link, created when missing and replaced when it points elsewhere),
// so every platform root has them without anything installed system-wide. The
// program search calls it before looking in the system folder. A real file of
// the same name in the system folder is the machine's own and is left alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace zel {

// The program token and the rest of a command line. Empty (last error
// ERROR_INVALID_PARAMETER) for an empty line or an unterminated quote.
struct CommandLineParts {
  std::u16string program;
  std::u16string tail;
};
ZEL_PLATFORM_API std::optional<CommandLineParts> SplitCommandLine(std::u16string_view commandLine);

// The full path of a program found by the search described above. Empty when
// none is found (last error ERROR_FILE_NOT_FOUND) or when every match is not
// executable (ERROR_ACCESS_DENIED).
ZEL_PLATFORM_API std::optional<std::u16string> SearchProgram(std::u16string_view name);

// The child side: the rest of the command line the program was started with.
// A program started by hand with several arguments gets them joined with one
// blank.
ZEL_PLATFORM_API std::u16string CommandLineTail(int argc, char** argv);

// Links the platform's programs into SystemFolder(); false (last error set)
// when the system folder cannot be written. Missing programs are no error.
ZEL_PLATFORM_API bool EnsurePlatformPrograms();

// The seam for starting a process: tests replace it to make spawning fail.
// Same contract as posix_spawn (answers 0 or an errno value).
using SpawnFunction = int (*)(pid_t* pid, const char* path, char* const argv[], char* const envp[]);
// Installs `spawn` (nullptr: the real one) and answers the previous one.
ZEL_PLATFORM_API SpawnFunction SetSpawnFunction(SpawnFunction spawn);

// A started process. A process ended by a signal has exit code 128 + the
// signal number, as shells report it. Destroying a process that was never
// waited for detaches from it, as closing a handle does: it runs on and is
// reaped by a helper thread when it ends, so it never stays a zombie.
class ZEL_PLATFORM_API Process {
 public:
  // Starts the command line's program; empty with last error set on failure
  // (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER, or
  // the error of the failed start).
  static std::optional<Process> Create(std::u16string_view commandLine);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t Id() const { return m_pid; }
  // Waits without a time limit and answers the exit code (again on later
  // calls); ERROR_GEN_FAILURE with last error set when the child cannot be
  // waited for (someone else reaped it).
  DWORD Wait();
  // The exit code, or empty when the process still runs after `timeout`.
  std::optional<DWORD> Wait(std::chrono::milliseconds timeout);

 private:
  explicit Process(pid_t pid) : m_pid(pid) {}
  void Detach();

  pid_t m_pid = -1;
  std::optional<DWORD> m_exitCode;
};

}  // namespace zel
