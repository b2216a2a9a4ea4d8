#include "app/sessionend.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's writing end, for the handler; -1 while no CSessionEnd lives.
volatile sig_atomic_t g_writeEnd = -1;

void OnSignal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  // A full pipe already holds signals enough to close the window.
  [[maybe_unused]] const ssize_t written = write(g_writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

CSessionEnd::CSessionEnd(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {
  if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    m_pipe[0] = m_pipe[1] = -1;
    return;
  }
  g_writeEnd = m_pipe[1];
  m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { TakeSignals(); });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls of the program go on as if nothing had come.
  action.sa_flags = SA_RESTART;
  m_installed = true;
  for (int number : kSignals) m_installed = sigaction(number, &action, nullptr) == 0 && m_installed;
}

CSessionEnd::~CSessionEnd() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int number : kSignals) sigaction(number, &action, nullptr);
  g_writeEnd = -1;
  m_notifier.reset();
  for (int fd : m_pipe)
    if (fd >= 0) close(fd);
}

void CSessionEnd::TakeSignals() {
  char bytes[64];
  int taken = 0;
  for (;;) {
    const ssize_t n = read(m_pipe[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    taken += static_cast<int>(n);
  }
  for (int i = 0; i < taken; ++i) m_onSignal();
}
