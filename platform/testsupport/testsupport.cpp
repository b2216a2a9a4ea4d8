#include "platform/testsupport/testsupport.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zel::test {
namespace fs = std::filesystem;

namespace {
fs::path MakeTempFolder() {
  std::string templ = (fs::temp_directory_path() / "zeltest-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}
}  // namespace

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  m_savedSoft = limit.rlim_cur;
  m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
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
    m_previous = prev;
  }
  setenv("ZEL_ROOT", m_path.c_str(), 1);
}

ScopedPlatformRoot::~ScopedPlatformRoot() {
  if (m_hadPrevious)
    setenv("ZEL_ROOT", m_previous.c_str(), 1);
  else
    unsetenv("ZEL_ROOT");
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
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, name.c_str(), actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

int StartProgram(const fs::path& program, const std::vector<std::string>& args) {
  return Spawn(program, args, nullptr);
}

int WaitProgram(int pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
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
  posix_spawn_file_actions_addopen(&actions, 2, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int status = WaitProgram(Spawn(program, args, &actions));
  posix_spawn_file_actions_destroy(&actions);
  if (errors) *errors = ReadFile(file);
  std::error_code ignored;
  fs::remove(file, ignored);
  return status;
}

fs::path TestProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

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

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

bool ThreadSleeps(int id) {
  // The state follows the command name in parentheses, which may hold blanks.
  const std::string stat = ReadFile("/proc/self/task/" + std::to_string(id) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

}  // namespace zel::test
