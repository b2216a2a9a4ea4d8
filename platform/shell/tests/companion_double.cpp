// Stands in for the companion snapshot program in tests: it registers a decoy
// window and then one titled "Capture Photo", and appends every message the
// latter receives as "<message> <wParam> <lParam>" to a file (the decoy's get
// a "decoy " prefix). The file is named by the command line, else by
// ZEL_COMPANION_OUT. It ends on SIGTERM or SIGINT, or after
// ZEL_COMPANION_SECONDS (default 60) so a failed test leaves nothing running.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/wtext.h"
#include "platform/shell/process.h"
#include "platform/shell/toplevelwindows.h"

namespace {

std::string g_out;

LRESULT Append(const char* prefix, UINT message, WPARAM wParam, LPARAM lParam) {
  char line[128];
  const int n = std::snprintf(line, sizeof line, "%s%u %llu %lld\n", prefix, message,
                              static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
  // One write per line on an appending descriptor: readers never see half a line.
  const int fd = open(g_out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const bool written = write(fd, line, static_cast<std::size_t>(n)) == n;
  close(fd);
  return written ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_out = zel::Utf16ToUtf8(zel::CommandLineTail(argc, argv));
  if (g_out.empty()) {
    if (const char* out = std::getenv("ZEL_COMPANION_OUT")) g_out = out;
  }
  if (g_out.empty()) {
    std::fputs("usage: companion <output file>\n", stderr);
    return 2;
  }
  long seconds = 60;
  if (const char* s = std::getenv("ZEL_COMPANION_SECONDS")) seconds = std::max(1L, std::strtol(s, nullptr, 10));

  // Blocked before the windows' threads start, so only sigtimedwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto decoy = zel::TopLevelWindow::Register(u"Lumetra", [](UINT m, WPARAM w, LPARAM l) {
    return Append("decoy ", m, w, l);
  });
  auto capture = zel::TopLevelWindow::Register(u"Capture Photo", [](UINT m, WPARAM w, LPARAM l) {
    return Append("", m, w, l);
  });
  if (!decoy || !capture) {
    std::fputs("companion: cannot register its windows\n", stderr);
    return 1;
  }
  const timespec limit{seconds, 0};
  while (sigtimedwait(&stop, nullptr, &limit) < 0 && errno == EINTR) {
  }
  return 0;
}
