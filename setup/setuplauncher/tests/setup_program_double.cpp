// Stands in for the package's setup programs in tests: appends one line
// "<own path> <start time in ms of the monotonic clock> <pid>" to the file
// named by ZEL_SETUP_LOG, written in one go, and ends; with ZEL_SETUP_HOLD
// set it stays until a signal ends it (at most 30 s), so a test can see that
// nobody waited for it.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* log = std::getenv("ZEL_SETUP_LOG");
  if (!log) return 2;
  char self[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  char line[PATH_MAX + 64];
  const int length = std::snprintf(line, sizeof line, "%s %lld %d\n", self,
                                   static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000,
                                   static_cast<int>(getpid()));
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 2;
  const bool written = write(fd, line, static_cast<std::size_t>(length)) == length;
  close(fd);
  if (std::getenv("ZEL_SETUP_HOLD")) sleep(30);
  return written ? 0 : 2;
}
