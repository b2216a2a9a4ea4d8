#include "platform/shell/shellopen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/shell/process.h"

namespace zel {
namespace fs = std::filesystem;

namespace {

std::mutex g_recorderLock;
ShellOpenRecorder* g_recorder = nullptr;

bool HasDrive(std::u16string_view path) { return path.size() >= 2 && path[1] == u':'; }

// The open action starts a program itself: a regular file we may execute that
// begins as a program does (an ELF image or a script line). A picture that
// merely carries the execute bit (a FAT stick) still goes to the opener.
bool IsProgram(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), X_OK) != 0) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return (n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (n >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace

ShellOpenRecorder::ShellOpenRecorder() {
  std::lock_guard lock(g_recorderLock);
  m_previous = g_recorder;
  g_recorder = this;
}

ShellOpenRecorder::~ShellOpenRecorder() {
  std::lock_guard lock(g_recorderLock);
  g_recorder = m_previous;
}

std::vector<std::u16string> ShellOpenRecorder::Opened() const {
  std::lock_guard lock(m_lock);
  return m_opened;
}

void ShellOpenRecorder::Record(std::u16string file) {
  std::lock_guard lock(m_lock);
  m_opened.push_back(std::move(file));
}

bool ShellOpen(std::u16string_view file) {
  {
    std::lock_guard lock(g_recorderLock);
    if (g_recorder) {
      g_recorder->Record(std::u16string(file));
      return true;
    }
  }
  fs::path path = HasDrive(file) ? MapSystemPath(file) : WideToPath(file);
  std::error_code ec;
  if (file.empty() || path.empty() || !fs::exists(path, ec)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // The opener would take a name starting with '-' for an option.
  if (path.is_relative()) path = fs::path(".") / path;

  if (IsProgram(path)) {
    const std::u16string program = PathToWide(path);
    if (program.find(u'"') != std::u16string::npos) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    // Quoted, so blanks in the folder stay part of the program's name.
    std::u16string commandLine = u"\"";
    commandLine += program;
    commandLine += u'"';
    return Process::Create(commandLine).has_value();
  }

  std::u16string opener = u"xdg-open";
  if (const char* chosen = std::getenv("ZEL_OPEN_COMMAND"); chosen && *chosen) opener = Utf8ToUtf16(chosen);
  if (opener.find(u'"') != std::u16string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // The command line's rest reaches the program as one argument, blanks and all.
  std::u16string commandLine = u"\"";
  commandLine += opener;
  commandLine += u"\" ";
  commandLine += PathToWide(path);
  // Destroying the process detaches it; the platform reaps it when it ends.
  return Process::Create(commandLine).has_value();
}

}  // namespace zel
