#include "platform/ui/framework.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <cerrno>
#include <cstdio>

#include "platform/ui/messagebox.h"

namespace zel {

namespace {

// The window system library ends the whole process when it cannot reach its
// display, so a first attempt runs in a throw-away child: only when that
// child came up is it safe to start here.
bool UserInterfaceCanStart(int argc, char** argv) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The child's complaints are not the program's.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    int childArgc = argc;
    QApplication probe(childArgc, argv);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::unique_ptr<WindowlessFramework> WindowlessFramework::Start(int& argc, char** argv) {
  std::unique_ptr<WindowlessFramework> framework(new WindowlessFramework);
  if (HasDisplay()) {
    if (!UserInterfaceCanStart(argc, argv)) return nullptr;
    framework->m_application = std::make_unique<QApplication>(argc, argv);
  } else {
    framework->m_application = std::make_unique<QCoreApplication>(argc, argv);
  }
  return framework;
}

WindowlessFramework::~WindowlessFramework() = default;

}  // namespace zel
