// The end of a session as the program meets it: a desktop ending its session
// sends SIGTERM, a terminal that goes or is interrupted SIGHUP or SIGINT.
// Each ends the program as a close of its window does, so what a close keeps
// (the settings file) is kept.
//
// The signal handler only writes the signal's number into a pipe, the one
// thing a handler may safely do; a socket notifier reads it on the
// user-interface thread, which runs the action there.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

class CSessionEnd {
 public:
  // Installs the handlers for the three signals; `onSignal` runs on the
  // calling thread's event loop, once for each signal taken.
  explicit CSessionEnd(std::function<void()> onSignal);
  // The default handling comes back.
  ~CSessionEnd();
  CSessionEnd(const CSessionEnd&) = delete;
  CSessionEnd& operator=(const CSessionEnd&) = delete;

  // False when the pipe or a handler could not be set up: the signals then
  // end the program as they always did.
  bool Installed() const { return m_installed; }

 private:
  void TakeSignals();

  std::function<void()> m_onSignal;
  std::unique_ptr<QSocketNotifier> m_notifier;
  int m_pipe[2] = {-1, -1};
  bool m_installed = false;
};
