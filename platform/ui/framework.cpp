/*
 * Starts a QApplication where a display is named, otherwise a plain QCoreApplication, with which
 * MessageBox writes to standard error.
 */
#include "platform/ui/framework.h"

#include <QApplication>
#include <QCoreApplication>

#include "platform/ui/messagebox.h"

namespace zel {

std::unique_ptr<WindowlessFramework> WindowlessFramework::Start(int& argc, char** argv) {
  std::unique_ptr<WindowlessFramework> framework(new WindowlessFramework);
  if (HasDisplay()) {
    // Checked first, because constructing QApplication without a reachable display ends the
    // process.
    if (!DisplayReachable(argc, argv)) return nullptr;
    framework->m_application = std::make_unique<QApplication>(argc, argv);
  } else {
    framework->m_application = std::make_unique<QCoreApplication>(argc, argv);
  }
  return framework;
}

WindowlessFramework::~WindowlessFramework() = default;

}  // namespace zel
