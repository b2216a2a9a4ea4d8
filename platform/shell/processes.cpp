/*
 * Turns the numeric folders of /proc into a sorted list of processes with their executable names.
 * ListProcesses walks the folders and has ExeFileName name each id; FindProcessesByName filters
 * that list, while ProcessImagePath reads the exe link of a single id. Nothing is cached, so an
 * answer is a snapshot, and a process may have ended by the time its id is used.
 */
#include "platform/shell/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/base/descriptor.h"
#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"

namespace zel {

namespace {

std::string ProcPath(pid_t id, const char* leaf) {
  std::string path = "/proc/";
  path += std::to_string(id);
  path += '/';
  path += leaf;
  return path;
}

// readlink of /proc/<pid>/exe; empty with errno set on failure.
std::string ReadExeLink(pid_t id) {
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink(ProcPath(id, "exe").c_str(), buffer, PATH_MAX);
  if (n <= 0) return {};
  std::string target(buffer, static_cast<std::size_t>(n));
  // An executable replaced or removed while running keeps its old name.
  constexpr std::string_view kDeleted = " (deleted)";
  // "/opt/a (deleted)" becomes "/opt/a". The strict '>' keeps a target that is nothing but the
  // suffix, so cutting never yields the empty text that callers take as failure.
  if (target.size() > kDeleted.size() && target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    target.resize(target.size() - kDeleted.size());
  return target;
}

// Up to `limit` bytes of a small /proc file.
std::string ReadSmall(const std::string& path, std::size_t limit) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string bytes(limit, '\0');
  std::size_t used = 0;
  // One read may deliver less than asked, so it goes on until the limit, the end or an error;
  // whatever arrived by then is returned.
  while (used < limit) {
    const ssize_t n = read(fd.Get(), bytes.data() + used, limit - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

std::string BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExeFileName(pid_t id) {
  if (std::string exe = ReadExeLink(id); !exe.empty()) return BaseName(exe);
  const std::string cmdline = ReadSmall(ProcPath(id, "cmdline"), 4096);
  // Arguments in cmdline end with a NUL byte, so the first one stops there. Kernel threads have an
  // empty cmdline and fall through to the stat text.
  if (const std::string first = cmdline.substr(0, cmdline.find('\0')); !first.empty()) return BaseName(first);
  return NameFromStatText(ReadSmall(ProcPath(id, "stat"), 1024)).value_or(std::string());
}

}  // namespace

std::optional<std::string> NameFromStatText(std::string_view stat) {
  // The name may hold any byte, ')' too, so it ends at the last ')'.
  const std::size_t open = stat.find('(');
  const std::size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // "7 (sh) S" gives "sh"; "()" gives an empty name, not nullopt.
  return std::string(stat.substr(open + 1, close - open - 1));
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> list;
  DIR* proc = opendir("/proc");
  if (!proc) {
    SetLastErrorFromErrno();
    return list;
  }
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    // strtol also takes leading blanks and a sign, hence the test of the first character; "self"
    // fails at *end, since no digit was consumed.
    if (*end != '\0' || id <= 0 || entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string name = ExeFileName(static_cast<pid_t>(id));
    if (name.empty()) continue;  // gone meanwhile
    list.push_back({static_cast<pid_t>(id), Utf8ToUtf16(name)});
  }
  closedir(proc);
  std::sort(list.begin(), list.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.id < b.id; });
  return list;
}

std::u16string ProcessImagePath(pid_t id) {
  if (id <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  std::string exe = ReadExeLink(id);
  if (exe.empty()) {
    SetLastError(errno == ENOENT || errno == ESRCH ? ERROR_INVALID_PARAMETER : ErrorFromErrno(errno));
    return {};
  }
  return Utf8ToUtf16(exe);
}

std::vector<pid_t> FindProcessesByName(std::u16string_view exeFile) {
  std::vector<pid_t> ids;
  // The comparison is case-sensitive, and the ids come out ascending because the list is sorted.
  for (const auto& p : ListProcesses())
    if (p.exeFile == exeFile) ids.push_back(p.id);
  return ids;
}

}  // namespace zel
