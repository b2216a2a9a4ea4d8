// Running the built camera program as a user would, in a real X server of
// its own: a virtual-framebuffer server on a free display, the program
// started with the environment a desktop session would give it, and what
// /proc says about the program while it runs. Shared by the real-window test
// and the running-program benchmark.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/testsupport/testsupport.h"

extern char** environ;

namespace zel::test {

// The program `name` on PATH; empty when there is none.
inline std::filesystem::path FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Starts `program` with `args` in this process's environment; standard output
// and error go to `log` when given. Answers the process id, or -1.
inline pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& log = {}, int keepFd = -1, int asFd = -1) {
  std::vector<std::string> argStrings{program.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!log.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, asFd);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// The exit status of `pid` once it has ended within `limit` (128 + signal
// when a signal ended it); empty when it still runs.
inline std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<int> status;
  WaitUntil(
      [&] {
        int s = 0;
        const pid_t done = waitpid(pid, &s, WNOHANG);
        if (done == pid) status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        if (done < 0) status = -1;
        return status.has_value();
      },
      limit);
  return status;
}

// A virtual-framebuffer X server on a display of its choosing, ended with the object.
class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() { Stop(); }

  // Starts the server with one screen of `width` x `height` at 24 bits and
  // waits until it takes clients. False (with the reason) when it cannot.
  bool Start(int width, int height, const std::filesystem::path& log, std::string* why) {
    const std::filesystem::path server = FindOnPath("Xvfb");
    if (server.empty()) {
      *why = "no Xvfb on PATH";
      return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      *why = "no pipe";
      return false;
    }
    if (fds[1] == 3) {  // dup2 onto itself would keep close-on-exec
      fds[1] = fcntl(3, F_DUPFD_CLOEXEC, 10);
      close(3);
    }
    // The server writes its display number to descriptor 3 once it listens.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    m_pid = Spawn(server, {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, log, fds[1], 3);
    close(fds[1]);
    if (m_pid < 0) {
      close(fds[0]);
      *why = "Xvfb did not start";
      return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[16];
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
      *why = "Xvfb gave no display number (see " + log.string() + ")";
      Stop();
      return false;
    }
    number.pop_back();
    m_display = ":" + number;
    return true;
  }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    if (!WaitExit(m_pid, std::chrono::seconds(5))) {
      kill(m_pid, SIGKILL);
      WaitExit(m_pid, std::chrono::seconds(5));
    }
    m_pid = -1;
  }

  // ":<n>", what DISPLAY takes.
  const std::string& Display() const { return m_display; }

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// Processor time (user + system) a live process has used, from /proc.
inline std::optional<std::chrono::duration<double>> ProcessCpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // The command name may hold blanks and parentheses: fields start after the last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return std::chrono::duration<double>(static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

// Resident memory of a live process in KiB, from /proc; empty when gone.
inline std::optional<long> ProcessResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return std::nullopt;
}

}  // namespace zel::test
