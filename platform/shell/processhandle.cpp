/*
 * Binds a handle to one process through a pidfd and answers questions about it from that
 * descriptor and from /proc. Open gets the descriptor, tests the requested rights with Allowed,
 * then asks Ended whether the process outlived the tests; Reopen does the same on a duplicate. The
 * granted access stays in the handle and gates ImagePath and Terminate. What is read from /proc
 * goes by id, so it counts only if Ended still answers false afterwards.
 */
#include "platform/shell/processhandle.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"

namespace zel {

namespace {

// waitid's id type for a pidfd (Linux 5.4), which older C libraries do not name.
constexpr int kIdTypePidfd = 3;

int PidfdOpen(pid_t id) { return static_cast<int>(::syscall(SYS_pidfd_open, id, 0)); }

// Signal 0 delivers nothing but still runs the kernel's existence and permission checks, which
// Allowed relies on.
int PidfdSignal(int fd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0)); }

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// The executable link of `id`; empty with errno set when it cannot be read.
std::string ReadExeLink(pid_t id) {
  const std::string link = "/proc/" + std::to_string(id) + "/exe";
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink(link.c_str(), buffer, PATH_MAX);
  if (n <= 0) return {};
  std::string target(buffer, static_cast<std::size_t>(n));
  // An executable replaced or removed while running keeps its old name.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

// Whether the process behind `fd` may be treated as `access` asks; sets the
// last error when not.
bool Allowed(int fd, pid_t id, DWORD access) {
  // Only the terminate and read bits are tested here; other bits, such as
  // PROCESS_QUERY_INFORMATION, pass without a check. Being able to read the exe link stands for
  // the right to inspect the process.
  if ((access & PROCESS_TERMINATE) && PidfdSignal(fd, 0) != 0)
    return Fail(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
  if ((access & PROCESS_VM_READ) && ReadExeLink(id).empty())
    return Fail(errno == ENOENT || errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
  return true;
}

}  // namespace

bool EnablePrivilege(std::u16string_view name) {
  if (name != u"SeDebugPrivilege") return Fail(ERROR_NO_SUCH_PRIVILEGE);
  SetLastError(ERROR_SUCCESS);
  return true;
}

std::optional<ProcessHandle> ProcessHandle::Open(pid_t id, DWORD access) {
  if (id <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const int fd = PidfdOpen(id);
  if (fd < 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : ErrorFromErrno(errno));
    return std::nullopt;
  }
  // The handle owns the descriptor from here on, so the early returns below close it.
  ProcessHandle handle(fd, id, access);
  // The checks ran on this very process only if it still lives after them.
  if (!Allowed(fd, id, access)) return std::nullopt;
  if (handle.Ended()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

std::optional<ProcessHandle> ProcessHandle::Reopen(DWORD access) const {
  if (Ended()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  // Duplicating the pidfd keeps the same process, whereas opening by m_id again could reach a new
  // process with a reused id. The new access is tested afresh and may be wider than this handle's.
  const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  ProcessHandle handle(fd, m_id, access);
  if (!Allowed(fd, m_id, access)) return std::nullopt;
  if (handle.Ended()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// The source is left with -1, which its destructor does not close, so the descriptor has one
// owner.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_id(other.m_id), m_access(other.m_access) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_id = other.m_id;
    m_access = other.m_access;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (m_fd >= 0) ::close(m_fd);
}

bool ProcessHandle::Ended() const {
  // A pidfd becomes readable when its process ends, and a timeout of 0 makes this a mere look. A
  // poll that fails counts as ended too.
  pollfd p{m_fd, POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return n != 0;
}

std::u16string ProcessHandle::ImagePath() const {
  if (!(m_access & PROCESS_VM_READ)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  const std::string path = ReadExeLink(m_id);
  // Saved before Ended(), whose poll may overwrite errno.
  const int error = errno;
  // Read by id: it named this process only if the process outlived the read.
  if (Ended()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  if (path.empty()) {
    SetLastError(ErrorFromErrno(error));
    return {};
  }
  SetLastError(ERROR_SUCCESS);
  return Utf8ToUtf16(path);
}

// Needs no particular access bit, unlike ImagePath and Terminate.
bool ProcessHandle::GetExitCode(DWORD* code) const {
  if (!code) return Fail(ERROR_INVALID_PARAMETER);
  if (!Ended()) {
    *code = STILL_ACTIVE;
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped, so a later call gets the same answer and another waiter
  // can still collect it. With WNOHANG the call may succeed with nothing to report, which the
  // zeroed si_pid reveals. A child that exits with 3 gives 3; one killed by signal 9 gives 128 + 9
  // = 137.
  if (::waitid(static_cast<idtype_t>(kIdTypePidfd), static_cast<id_t>(m_fd), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid != 0) {
    *code = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status) : 128u + static_cast<DWORD>(info.si_status);
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  return Fail(ERROR_NOT_SUPPORTED);
}

bool ProcessHandle::Terminate(UINT) {
  if (!(m_access & PROCESS_TERMINATE)) return Fail(ERROR_ACCESS_DENIED);
  // Success means the signal was sent, not that the process is gone; GetExitCode may still answer
  // STILL_ACTIVE right afterwards.
  if (PidfdSignal(m_fd, SIGKILL) != 0) return Fail(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace zel
