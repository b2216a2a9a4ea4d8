// ProcessStopper run against processes started under the names each case
// needs. It looks at every process of the machine, so each case runs in a
// PID namespace of its own (with its own /proc): the stopper sees only the
// case's processes, in the order they were started, and can never reach a
// process outside the test.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

struct Started {
  fs::path exe;  // relative to the case's folder
  bool nobody = false;
};

[[noreturn]] void Exec(const fs::path& program, bool nobody) {
  if (nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  execv(program.c_str(), argv);
  _exit(127);
}

std::string ExeOf(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// Inside the namespace (as its first process): starts the programs in order,
// runs the stopper, and reports "<stopper status> <1 ended / 0 running>...".
std::string RunCase(const std::vector<fs::path>& programs, const std::vector<Started>& started, bool stopperNobody) {
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NOEXEC | MS_NODEV, nullptr) != 0)
    return "no /proc";
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const pid_t pid = fork();
    if (pid == 0) Exec(programs[i], started[i].nobody);
    pids.push_back(pid);
    // Running its own image before the next starts.
    zel::test::WaitUntil([&] { return ExeOf(pid) == programs[i].string(); });
  }
  const pid_t stopper = fork();
  if (stopper == 0) Exec(ZEL_PROCESSSTOPPER_PROGRAM, stopperNobody);
  int status = 0;
  waitpid(stopper, &status, 0);
  std::string report = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  // The stopper has ended, so every kill it made has been told, and a process
  // ends with the first fatal signal it was sent: what it killed ends with
  // SIGKILL, what it left ends with the SIGUSR2 sent now.
  std::vector<bool> ended;
  for (const pid_t pid : pids) {
    kill(pid, SIGUSR2);
    int s = 0;
    while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
    ended.push_back(WIFSIGNALED(s) && WTERMSIG(s) == SIGKILL);
  }
  for (const bool e : ended) report += e ? " 1" : " 0";
  return report;
}

// Answers the report of RunCase, or empty when no namespace can be had.
std::string RunIsolated(const fs::path& folder, const std::vector<Started>& started, bool stopperNobody) {
  std::vector<fs::path> programs;
  for (const Started& s : started) {
    const fs::path exe = folder / s.exe;
    fs::create_directories(exe.parent_path());
    fs::copy_file(ZEL_WAITING_PROGRAM, exe, fs::copy_options::overwrite_existing);
    programs.push_back(exe);
  }
  // Everyone may walk to and run the programs.
  for (fs::path p = folder; p != folder.root_path() && p != "/tmp"; p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  for (const fs::path& exe : programs) fs::permissions(exe, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read, fs::perm_options::replace);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const pid_t outer = fork();
  if (outer == 0) {
    close(pipeFds[0]);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(3);
    const pid_t first = fork();
    if (first == 0) {
      const std::string report = RunCase(programs, started, stopperNobody);
      const bool written = write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
      _exit(written ? 0 : 1);
    }
    int status = 0;
    waitpid(first, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
  }
  close(pipeFds[1]);
  std::string report;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(outer, &status, 0);
  return report;
}

TEST(ProcessStopper, EndsOnlyTheFirstProcessWhoseExecutablePathHoldsTheName) {
  if (geteuid() != 0) GTEST_SKIP() << "a PID namespace of its own needs root";
  struct Case {
    const char* what;
    std::vector<Started> started;
    bool stopperNobody;
    std::string report;  // the stopper's exit code, then per process: 1 ended, 0 still running
  };
  const Case cases[] = {
      {"no matching process", {{"bin/Lumetra"}, {"bin/snapshot.exe"}}, false, "0 0 0"},
      {"two instances", {{"a/Lumetra.exe"}, {"b/Lumetra.exe"}}, false, "0 1 0"},
      {"the name in a folder of the path", {{"other/helper"}, {"Lumetra.exe/helper"}}, false, "0 0 1"},
      {"a name in another letter case", {{"a/lumetra.exe"}, {"b/LUMETRA.EXE"}}, false, "0 0 0"},
      {"a process it may not signal is passed over",
       {{"root/Lumetra.exe", false}, {"own/Lumetra.exe", true}},
       true,
       "0 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zel::test::TempFolder temp;
    EXPECT_EQ(RunIsolated(temp.path() / "case", c.started, c.stopperNobody), c.report);
  }
}

}  // namespace
