/*
 * Gives tests scoped changes to process-wide state, temporary folders, child programs and small
 * file and thread probes. The scoped types save the old state in the constructor and put it back
 * in the destructor, so overlapping ones on the same state must end in reverse order of creation.
 * Programs go through Spawn, which yields a pid or -1, and then WaitProgram, which turns either
 * into one status number. Environment, limit and signal changes reach the whole process and the
 * children started meanwhile.
 */
#include "platform/testsupport/testsupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zel::test {
namespace fs = std::filesystem;

namespace {
fs::path MakeTempFolder() {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string,
  // which then holds the real path.
  std::string templ = (fs::temp_directory_path() / "zeltest-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}
}  // namespace

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  m_savedSoft = limit.rlim_cur;
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the process,
  // so this comes before the limit is lowered.
  m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes; the hard one stays as read, which lets the destructor raise the
  // soft limit again without privileges.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(m_savedSoft);
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, m_savedHandler);
}

ScopedPlatformRoot::ScopedPlatformRoot() : m_path(MakeTempFolder()) {
  if (const char* prev = std::getenv("ZEL_ROOT")) {
    m_hadPrevious = true;
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    m_previous = prev;
  }
  setenv("ZEL_ROOT", m_path.c_str(), 1);
}

ScopedPlatformRoot::~ScopedPlatformRoot() {
  if (m_hadPrevious)
    setenv("ZEL_ROOT", m_previous.c_str(), 1);
  else
    unsetenv("ZEL_ROOT");
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

TempFolder::TempFolder() : m_path(MakeTempFolder()) {}
TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(m_path, ec);
}

namespace {

// Starts `program` with `args`; `actions` may redirect its files. -1 on failure.
int Spawn(const fs::path& program, const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  // argv needs writable strings; the copies are complete before their pointers are taken, so none
  // moves afterwards.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, name.c_str(), actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(
    std::initializer_list<std::pair<const char*, std::optional<std::string>>> changes) {
  for (const auto& [name, value] : changes) {
    const char* old = std::getenv(name);
    m_previous.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // Newest first, so a name listed twice ends at its original value: for an unset A changed to 1
  // and then 2, this restores 1, then unsets it.
  for (auto it = m_previous.rbegin(); it != m_previous.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

namespace {

// Whether something accepts connections on the X server socket of `display`.
bool Served(int display) {
  std::string path = "/tmp/.X11-unix/X";
  path += std::to_string(display);
  for (const bool abstract : {false, true}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: take it as served
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte; its length is what is given.
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // The length excludes any terminating zero, which would count as part of an abstract name. For
    // display 99 the path has 18 bytes, giving 20 for the file socket and 21 for the abstract one
    // on Linux.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    if (answered) return true;
  }
  return false;
}

}  // namespace

// Counts up from 99: if 99 and 100 answer, the result is ":101". Nothing reserves the number, so
// another server can still take it.
std::string UnservedDisplay() {
  int display = 99;
  while (Served(display)) ++display;
  std::string name = ":";
  name += std::to_string(display);
  return name;
}

int StartProgram(const fs::path& program, const std::vector<std::string>& args) {
  return Spawn(program, args, nullptr);
}

int WaitProgram(int pid) {
  if (pid < 0) return -1;
  int status = 0;
  // Waiting also reaps the child, so a pid can be waited for once; a signal interrupting the wait
  // just restarts it.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RunProgram(const fs::path& program, const std::vector<std::string>& args) {
  return WaitProgram(StartProgram(program, args));
}

int RunProgramCapturingErrors(const fs::path& program, const std::vector<std::string>& args, std::string* errors) {
  const fs::path file = fs::temp_directory_path() / ("zel-stderr-" + std::to_string(getpid()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 2 is redirected, in the child. A file, unlike a pipe, cannot fill up and block
  // the child while the parent waits before reading.
  posix_spawn_file_actions_addopen(&actions, 2, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int status = WaitProgram(Spawn(program, args, &actions));
  posix_spawn_file_actions_destroy(&actions);
  if (errors) *errors = ReadFile(file);
  std::error_code ignored;
  fs::remove(file, ignored);
  return status;
}

fs::path TestProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// Reads to the end without asking for the size, which /proc files report as zero. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The kernel's thread id, the number ThreadSleeps looks up under /proc/self/task.
int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

bool ThreadSleeps(int id) {
  // The state follows the command name in parentheses, which may hold blanks.
  const std::string stat = ReadFile("/proc/self/task/" + std::to_string(id) + "/stat");
  // The name may itself contain ')', so the last one counts: in "12 (a) b) S 1" the state is two
  // characters after it. A thread that has gone reads as empty and gives false.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

}  // namespace zel::test
