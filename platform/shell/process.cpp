/*
 * Finds and starts programs from Windows-style command lines and collects their exit codes.
 * Process::Create splits the line, searches for the program, and passes its path and the rest of
 * the line to the spawn function held in a process-wide atomic. The Process object then owns the
 * child's pid until the child is reaped, either by Wait, which stores the exit code, or by Detach.
 * A search that reaches the system folder first refreshes the links to the platform's own programs
 * there.
 */
#include "platform/shell/process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"

extern char** environ;

namespace zel {
namespace fs = std::filesystem;

namespace {

// No file actions or attributes are passed, so the child inherits the descriptors not marked
// close-on-exec.
int RealSpawn(pid_t* pid, const char* path, char* const argv[], char* const envp[]) {
  return posix_spawn(pid, path, nullptr, nullptr, argv, envp);
}

std::atomic<SpawnFunction> g_spawn{&RealSpawn};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

bool HasFolderPart(std::u16string_view name) {
  return name.find_first_of(u"/\\") != std::u16string_view::npos ||
         (name.size() >= 2 && name[1] == u':');
}

bool HasExtension(const fs::path& name) { return name.has_extension(); }

enum class Candidate { Missing, NotExecutable, Found };

Candidate Check(const fs::path& p) {
  struct stat st{};
  // stat follows links, so a link to a regular file qualifies, while a folder or a dangling link
  // counts as missing.
  if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Candidate::Missing;
  return access(p.c_str(), X_OK) == 0 ? Candidate::Found : Candidate::NotExecutable;
}

// Tries "<name>.exe" (when the name has no extension) and then the name itself.
std::optional<fs::path> TryNames(const fs::path& base, bool& sawNotExecutable) {
  std::vector<fs::path> names;
  // "tool" is tried as "tool.exe" and then "tool". "my.tool" already has an extension and is tried
  // as it stands.
  if (!HasExtension(base.filename())) {
    fs::path withExe = base;
    withExe += ".exe";
    names.push_back(withExe);
  }
  names.push_back(base);
  for (const auto& n : names) {
    switch (Check(n)) {
      case Candidate::Found: return n;
      // The search goes on, since a later place may hold a usable file. The flag just changes the
      // final error to access denied.
      case Candidate::NotExecutable: sawNotExecutable = true; break;
      case Candidate::Missing: break;
    }
  }
  return std::nullopt;
}

fs::path PlatformProgramsFolder() {
  // The address of a function in this module leads to the module's own file, so the folder is
  // found relative to that file and not to the running program.
  const std::u16string self = ModuleFileName(reinterpret_cast<const void*>(&EnsurePlatformPrograms));
  if (self.empty()) return {};
  return WideToPath(self).parent_path() / ZEL_PLATFORM_PROGRAMS_FOLDER;
}

// Points `link` at `target` unless it already does; the new link replaces a
// stale one in one rename, so a concurrent search never finds no program.
bool RefreshLink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  // Looks at the link itself, so a link whose target has gone is still recognised and replaced.
  const auto status = fs::symlink_status(link, ec);
  if (fs::is_symlink(status)) {
    if (fs::read_symlink(link, ec) == target && !ec) return true;
  } else if (fs::exists(status)) {
    return true;  // the machine's own program
  }
  // Process ID and counter together keep the temporary names of concurrent processes and threads
  // apart.
  static std::atomic<unsigned> serial{0};
  fs::path temp = link;
  temp += ".link-";
  temp += std::to_string(getpid());
  temp += "-";
  temp += std::to_string(serial.fetch_add(1));
  // Clears a leftover from an earlier process with the same ID, on which creating the link would
  // fail.
  fs::remove(temp, ec);
  fs::create_symlink(target, temp, ec);
  if (!ec) fs::rename(temp, link, ec);
  if (ec) {
    fs::remove(temp, ec);
    SetLastError(ErrorFromErrno(ec.value()));
    return false;
  }
  return true;
}

// A child ended by a signal gives 128 plus the signal number, as shells report it: SIGKILL, 9,
// becomes 137.
DWORD ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
  return ERROR_GEN_FAILURE;
}

// waitpid retried on EINTR; answers the pid, 0 when still running, -1 on error.
pid_t WaitPid(pid_t pid, int& status, int options) {
  for (;;) {
    const pid_t r = waitpid(pid, &status, options);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Blocks until `pid` can be reaped or `timeout` passes; true when it ended.
bool WaitReadable(pid_t pid, std::chrono::milliseconds timeout) {
  // The descriptor becomes readable when the process ends. Polling it does not reap the child, so
  // its status is left for Wait.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      // poll takes an int, so longer timeouts are cut to 0x7FFFFFFF milliseconds, almost 25 days.
      r = poll(&p, 1, static_cast<int>(std::min<long long>(timeout.count(), 0x7FFFFFFF)));
    } while (r < 0 && errno == EINTR);
    close(fd);
    return r > 0;
  }
  // Kernels without process descriptors: look now and then.
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped by Wait. With WNOHANG the call also succeeds while the
    // child runs; the zeroed si_pid then shows that nothing ended.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

// Quotes matter just around the program, and backslashes are ordinary characters: "C:\a b\t.exe"
// -x gives C:\a b\t.exe and the tail -x. The tail stays as typed, with its quotes and trailing
// blanks.
std::optional<CommandLineParts> SplitCommandLine(std::u16string_view line) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  CommandLineParts parts;
  if (i < line.size() && line[i] == u'"') {
    const size_t close = line.find(u'"', i + 1);
    if (close == std::u16string_view::npos) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return std::nullopt;
    }
    parts.program = line.substr(i + 1, close - i - 1);
    i = close + 1;
  } else {
    const size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    parts.program = line.substr(start, i - start);
  }
  // Covers an empty or blank line as well as an empty pair of quotes.
  if (parts.program.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  while (i < line.size() && IsBlank(line[i])) ++i;
  parts.tail = line.substr(i);
  return parts;
}

// A name with a folder part is tried at that place alone. A bare name is looked for in the
// program's folder, the system folder and then PATH, and the first executable match wins.
std::optional<std::u16string> SearchProgram(std::u16string_view name) {
  bool sawNotExecutable = false;
  auto done = [&](const std::optional<fs::path>& found) -> std::optional<std::u16string> {
    if (found) return PathToWide(fs::absolute(*found));
    SetLastError(sawNotExecutable ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  };
  if (name.empty()) return done(std::nullopt);
  if (HasFolderPart(name)) {
    // A forward slash marks a host path, taken as it is; other names are mapped as system paths.
    // An empty mapping ends as not found.
    const fs::path p = name.find(u'/') != std::u16string_view::npos ? WideToPath(name) : MapSystemPath(name);
    return done(p.empty() ? std::nullopt : TryNames(p, sawNotExecutable));
  }
  const fs::path bare = WideToPath(name);
  if (auto p = TryNames(WideToPath(ProgramFolder()) / bare, sawNotExecutable)) return done(p);
  // Has to run before the system folder is searched, so that new links can be found. A failure
  // does not stop the search.
  EnsurePlatformPrograms();
  if (const fs::path system = SystemFolder(); !system.empty()) {
    if (auto p = TryNames(system / bare, sawNotExecutable)) return done(p);
  }
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      // Without another colon substr takes the rest, and the loop ends after that entry. "/a::/b"
      // gives /a, the current folder and /b.
      const size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // An empty entry is the current folder, as the shells read it.
      if (auto p = TryNames(fs::path(dir.empty() ? "." : std::string(dir)) / bare, sawNotExecutable)) return done(p);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return done(std::nullopt);
}

// Joins the arguments with single blanks and adds no quotes. A tail that Create passed as one
// argument therefore comes back unchanged.
std::u16string CommandLineTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return Utf8ToUtf16(tail);
}

bool EnsurePlatformPrograms() {
  const fs::path programs = PlatformProgramsFolder();
  std::error_code ec;
  if (programs.empty() || !fs::is_directory(programs, ec)) return true;
  const fs::path system = SystemFolder();
  if (system.empty()) return false;
  bool ok = true;
  for (const auto& entry : fs::directory_iterator(programs, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    // RefreshLink stands first so that it still runs after an earlier link has failed.
    ok = RefreshLink(entry.path(), system / entry.path().filename()) && ok;
  }
  return ok;
}

// Returns the previous function so that the caller can put it back; null selects the real one.
SpawnFunction SetSpawnFunction(SpawnFunction spawn) { return g_spawn.exchange(spawn ? spawn : &RealSpawn); }

std::optional<Process> Process::Create(std::u16string_view commandLine) {
  const auto parts = SplitCommandLine(commandLine);
  if (!parts) return std::nullopt;
  const auto program = SearchProgram(parts->program);
  if (!program) return std::nullopt;

  std::string path = Utf16ToUtf8(*program);
  std::string tail = Utf16ToUtf8(parts->tail);
  // The pointers lead into `path` and `tail`, which must stay unchanged until the spawn call
  // returns. The tail is passed as one argument, so "t.exe -a b" gives the child "-a b" as
  // argv[1].
  std::vector<char*> argv{path.data()};
  if (!tail.empty()) argv.push_back(tail.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The spawn function returns the error number, as posix_spawn does, so errno is not consulted.
  if (const int err = g_spawn.load()(&pid, path.c_str(), argv.data(), environ); err != 0) {
    SetLastError(ErrorFromErrno(err));
    return std::nullopt;
  }
  return Process(pid);
}

// The source gives up the pid, or both objects would try to reap the same child.
Process::Process(Process&& other) noexcept : m_pid(other.m_pid), m_exitCode(other.m_exitCode) { other.m_pid = -1; }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Detach();
    m_pid = other.m_pid;
    m_exitCode = other.m_exitCode;
    other.m_pid = -1;
  }
  return *this;
}

Process::~Process() { Detach(); }

void Process::Detach() {
  // After a successful Wait the pid may already belong to another process, so it must not be
  // waited for again.
  if (m_pid <= 0 || m_exitCode) return;
  int status = 0;
  // Zero means the child still runs. It is not stopped; a detached thread waits for it, so that it
  // does not remain a zombie. The thread gets a copy of the pid because this object may be gone by
  // then.
  if (WaitPid(m_pid, status, WNOHANG) == 0) {
    const pid_t pid = m_pid;
    std::thread([pid] {
      int s = 0;
      WaitPid(pid, s, 0);
    }).detach();
  }
  m_pid = -1;
}

DWORD Process::Wait() {
  // A child can be reaped once, so later calls answer from the stored code.
  if (m_exitCode) return *m_exitCode;
  if (m_pid <= 0) return ERROR_INVALID_HANDLE;
  int status = 0;
  if (WaitPid(m_pid, status, 0) != m_pid) {
    SetLastErrorFromErrno();
    return ERROR_GEN_FAILURE;
  }
  m_exitCode = ExitCodeOf(status);
  return *m_exitCode;
}

std::optional<DWORD> Process::Wait(std::chrono::milliseconds timeout) {
  if (m_exitCode || m_pid <= 0) return Wait();
  // No value means that the child was still running at the timeout; the object stays usable for
  // another Wait.
  if (!WaitReadable(m_pid, timeout)) return std::nullopt;
  return Wait();
}

}  // namespace zel
