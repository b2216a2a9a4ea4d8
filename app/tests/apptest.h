// What the application's in-process tests share: one Qt application object
// for the whole test program, an event pump with a hang guard, and the
// package's filter modules registered as a setup would.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/base/types.h"
#include "platform/testsupport/testsupport.h"

namespace apptest {

// Kept to the end of the process: Qt's own globals go before statics would.
inline QApplication& App() {
  static int argc = 1;
  static char name[] = "ZelCamera";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until `done`; false only when `limit` (a hang guard)
// passed first. The shared wait with the user-interface events handled
// between two looks.
template <typename Done>
bool Pump(Done done, std::chrono::milliseconds limit = zel::test::kHangGuard) {
  return zel::test::WaitUntil(
      [&] {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
      },
      limit);
}

// Handles the events already queued (layout, showing, painting), as a
// window needs before it is grabbed; waits for nothing else.
inline void Settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

// Pumps until `lastFrame()` has changed three times: the third frame was
// filled after this call began, as one may wait in the queue and one be
// on its way through the chain.
template <typename LastFrame>
bool PumpNewFrames(LastFrame lastFrame) {
  auto shown = lastFrame();
  int changes = 0;
  return Pump([&] {
    auto now = lastFrame();
    if (now != shown) {
      shown = now;
      ++changes;
    }
    return changes >= 3;
  });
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
