// ZelCamera: the camera application. It reads no command line.
#include <QApplication>

#include "app/zelcameraapp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  CZelCameraApp app;
  if (!app.InitInstance()) return 1;
  const int result = application.exec();
  app.ExitInstance();
  return result;
}
