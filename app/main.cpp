// ZelCamera: the camera application. It reads no command line.
#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "app/mainframe.h"
#include "app/sessionend.h"
#include "app/zelcameraapp.h"

namespace {

// The session ends: the program closes as when the user closes its window.
// A modal box or sheet goes first, as its own close would end it, so that
// its loop returns; the window's close follows from the main loop. While
// start-up still makes the window, the close waits until it is shown.
void CloseForSessionEnd(CZelCameraApp& app, bool startedUp, bool* pending) {
  CMainFrame* frame = app.MainFrame();
  if (!startedUp || !frame) {
    *pending = true;
    return;
  }
  for (int i = 0; i < 16; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == frame) break;
    modal->close();
  }
  QMetaObject::invokeMethod(frame, [frame = QPointer<CMainFrame>(frame)] {
    if (frame) frame->close();
  }, Qt::QueuedConnection);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  CZelCameraApp app;
  bool startedUp = false, pending = false;
  const CSessionEnd sessionEnd([&] { CloseForSessionEnd(app, startedUp, &pending); });
  if (!app.InitInstance()) return 1;
  startedUp = true;
  if (pending) CloseForSessionEnd(app, startedUp, &pending);
  const int result = application.exec();
  app.ExitInstance();
  return result;
}
