/*
 * Delivers a message in one of four ways and answers IDOK in all of them. MessageBox tries them in
 * turn: the current recorder, a running QApplication with a display, a temporary QApplication when
 * the process has no Qt application object, and last standard error. HasDisplay only reads the
 * environment, while DisplayReachable makes a real attempt in a child process and keeps the
 * result. RecorderLock() guards the current-recorder pointer and is taken before a recorder's own
 * lock.
 */
#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/base/wtext.h"
#include "platform/ui/qtext.h"

namespace zel {
namespace {

std::mutex& RecorderLock() {
  static std::mutex m;
  return m;
}
MessageBoxRecorder*& CurrentRecorder() {
  static MessageBoxRecorder* recorder = nullptr;
  return recorder;
}

QMessageBox::Icon IconFor(UINT type) {
  // Only bits 4 to 7 pick the icon: 0x31 & 0xF0 is 0x30 and gives Warning, while MB_OK gives no
  // icon.
  switch (type & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

void ShowWithQt(const QString& text, const QString& caption, UINT type) {
  QMessageBox box(IconFor(type), caption, text, QMessageBox::Ok);
  box.exec();
}

}  // namespace

bool HasDisplay() {
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
    const std::string_view p(platform);
    // Compared by prefix because Qt accepts options after the platform name. Once this variable is
    // set and not empty, DISPLAY and WAYLAND_DISPLAY are not looked at.
    return !(p.starts_with("offscreen") || p.starts_with("minimal"));
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool DisplayReachable(int argc, char** argv) {
  static std::once_flag once;
  static bool reachable = false;
  std::call_once(once, [&] {
    if (!HasDisplay()) return;
    static char name[] = "zel";
    static char* ownArgv[] = {name, nullptr};
    if (!argv) {
      argc = 1;
      argv = ownArgv;
    }
    // Empties the stdio buffers before the fork; otherwise a child that ends through exit() would
    // write its copy of the pending output a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
      // The child's complaints are not the program's.
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null >= 0) ::dup2(null, STDERR_FILENO);
      int childArgc = argc;
      // A failed connection ends the child inside this constructor, so the _exit(0) below is
      // reached only when it returned.
      QApplication probe(childArgc, argv);
      ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return;
    }
    // A child killed by a signal, as by abort(), has no exit status and counts as unreachable.
    reachable = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  });
  return reachable;
}

MessageBoxRecorder::MessageBoxRecorder() {
  std::lock_guard guard(RecorderLock());
  m_previous = CurrentRecorder();
  CurrentRecorder() = this;
}

MessageBoxRecorder::~MessageBoxRecorder() {
  std::lock_guard guard(RecorderLock());
  CurrentRecorder() = m_previous;
}

std::vector<ShownMessageBox> MessageBoxRecorder::Shown() const {
  std::lock_guard guard(m_lock);
  return m_shown;
}

void MessageBoxRecorder::Record(ShownMessageBox box) {
  std::lock_guard guard(m_lock);
  m_shown.push_back(std::move(box));
}

void MessageBoxRecorder::WhileShown(std::function<void()> action) {
  std::lock_guard guard(m_lock);
  m_whileShown = std::move(action);
}

std::function<void()> MessageBoxRecorder::WhileShownAction() const {
  std::lock_guard guard(m_lock);
  return m_whileShown;
}

int MessageBox(std::u16string_view text, std::u16string_view caption, UINT type) {
  {
    std::function<void()> whileShown;
    bool recorded = false;
    {
      std::lock_guard guard(RecorderLock());
      if (MessageBoxRecorder* recorder = CurrentRecorder()) {
        recorder->Record({std::u16string(text), std::u16string(caption), type});
        whileShown = recorder->WhileShownAction();
        recorded = true;
      }
    }
    if (recorded) {
      // Runs after RecorderLock() is released, since the action may itself call MessageBox, which
      // takes that non-recursive mutex again.
      if (whileShown) whileShown();
      return IDOK;
    }
  }
  const QString qText = ToQString(text), qCaption = ToQString(caption);
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (app && HasDisplay()) {
    // A blocking queued call to the caller's own thread would deadlock, so there the box is shown
    // directly. From another thread the captures by reference hold, because the caller waits until
    // the box closes.
    if (QThread::currentThread() == app->thread())
      ShowWithQt(qText, qCaption, type);
    else
      QMetaObject::invokeMethod(app, [&] { ShowWithQt(qText, qCaption, type); }, Qt::BlockingQueuedConnection);
    return IDOK;
  }
  if (!QCoreApplication::instance() && DisplayReachable()) {
    // A windowless program still shows its few messages in a window; with
    // no display to reach they go to standard error like any other.
    static int argc = 1;
    static char name[] = "zel";
    static char* argv[] = {name, nullptr};
    QApplication temporary(argc, argv);
    ShowWithQt(qText, qCaption, type);
    return IDOK;
  }
  std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(caption).c_str(), Utf16ToUtf8(text).c_str());
  return IDOK;
}

}  // namespace zel
