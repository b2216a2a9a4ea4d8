// The shell's "open" action: shows a file in the user's program for it.
//
// A program (an executable file that is an ELF image or a script) is started
// itself, with no arguments, without a shell and without waiting, as the
// system starts a program it is asked to open. Any other file goes to the
// desktop's opener: "xdg-open" is started with the file as its one
// argument, without a shell and without waiting for it or for the viewer it
// starts; the platform reaps it when it ends. The environment variable
// ZEL_OPEN_COMMAND names another program to start instead (a path or a name
// found on PATH), which lets tests of separate programs see what was opened.
// Tests in one process install a ShellOpenRecorder, which records instead.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace zel {

// Opens `file` (a native path, or a system path with a drive letter, mapped
// onto the platform root). True when the opener was started; false with last
// error set when the file does not exist (ERROR_FILE_NOT_FOUND), or the opener
// cannot be found or started (its error).
ZEL_PLATFORM_API bool ShellOpen(std::u16string_view file);

// While alive, ShellOpen records the files here (as given) instead of opening
// them, and answers true.
class ZEL_PLATFORM_API ShellOpenRecorder {
 public:
  ShellOpenRecorder();
  ~ShellOpenRecorder();
  ShellOpenRecorder(const ShellOpenRecorder&) = delete;
  ShellOpenRecorder& operator=(const ShellOpenRecorder&) = delete;

  std::vector<std::u16string> Opened() const;
  void Record(std::u16string file);

 private:
  mutable std::mutex m_lock;
  std::vector<std::u16string> m_opened;
  ShellOpenRecorder* m_previous;
};

}  // namespace zel
