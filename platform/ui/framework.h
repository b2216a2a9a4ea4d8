// The application framework of a windowless program: what it initialises
// before its straight-line work, so that the few message boxes it may show
// can be shown.
#pragma once

#include <memory>

#include "platform/base/types.h"

class QCoreApplication;

namespace zel {

class ZEL_PLATFORM_API WindowlessFramework {
 public:
  // Starts the framework for the program's command line (which it keeps, as
  // the user-interface layer wants it). Empty when the user-interface layer
  // cannot start: a display is named (DISPLAY, WAYLAND_DISPLAY or a window
  // platform) but no window can be opened on it. Without any display the
  // framework starts and message boxes go to standard error.
  static std::unique_ptr<WindowlessFramework> Start(int& argc, char** argv);
  ~WindowlessFramework();
  WindowlessFramework(const WindowlessFramework&) = delete;
  WindowlessFramework& operator=(const WindowlessFramework&) = delete;

 private:
  WindowlessFramework() = default;
  std::unique_ptr<QCoreApplication> m_application;
};

}  // namespace zel
