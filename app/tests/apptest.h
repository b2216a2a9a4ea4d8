// What the application's in-process tests share: one Qt application object
// for the whole test program, an event pump with a time limit, and the
// package's filter modules registered as a setup would.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/base/types.h"

namespace apptest {

// Kept to the end of the process: Qt's own globals go before statics would.
inline QApplication& App() {
  static int argc = 1;
  static char name[] = "ZelCamera";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until `done` or `limit` has passed.
template <typename Done>
bool Pump(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void RegisterFilter(const std::filesystem::path& module) {
  const auto library = zel::Library::Load(zel::PathToWide(module));
  ASSERT_TRUE(library);
  const auto reg = library->Export<HRESULT (*)()>("DllRegisterServer");
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg(), S_OK);
}

inline void SetEnv(const char* name, const std::filesystem::path& value) { setenv(name, value.c_str(), 1); }

}  // namespace apptest
