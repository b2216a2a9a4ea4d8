// A short session of the camera application where no display is: the real
// program's window on Qt's offscreen platform, previewing the camera for a
// few seconds, one photo through the photo command, a screenshot of the
// window, about three seconds recorded through the recording command (the
// file given where its save-file dialog would ask), then a normal exit
// (which writes Config.xml).
//
//   zel_camera_session <program folder> <screenshot.png> [<recording.avi>]
#include <QApplication>
#include <QImage>
#include <QLabel>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/mainframe.h"
#include "app/resource.h"
#include "app/settings.h"
#include "app/zelcameraapp.h"
#include "platform/base/wtext.h"
#include "platform/shell/shellopen.h"
#include "platform/ui/filedialog.h"

namespace {

template <typename Done>
bool Pump(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s <program folder> <screenshot.png> [<recording.avi>]\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qt(argc, argv);
  // Nobody is there to look at the photo: say where it is instead.
  zel::ShellOpenRecorder opened;
  // Nobody is there to choose the recording's file either: it is given.
  zel::FileDialogRecorder dialogs;
  const std::string recording = argc == 4 ? argv[3] : std::string();
  if (!recording.empty()) dialogs.Answer(zel::Utf8ToUtf16(recording));
  std::string folder = argv[1];
  if (folder.empty() || folder.back() != '/') folder += '/';
  CZelCameraApp app(zel::Utf8ToUtf16(folder));
  if (!app.InitInstance()) return 1;
  CMainFrame* frame = app.MainFrame();
  if (!frame || !frame->isVisible() || !Pump([&] { return frame->State() == Previewing; }, std::chrono::seconds(5))) {
    std::fprintf(stderr, "The preview did not start.\n");
    app.ExitInstance();
    return 1;
  }
  std::printf("Previewing %s for three seconds...\n", frame->windowTitle().toStdString().c_str());
  Pump([] { return false; }, std::chrono::seconds(3));
  frame->RunCommand(ID_CAPTURE_PHOTO);
  const bool photo = Pump([&] { return !opened.Opened().empty(); }, std::chrono::seconds(5));
  Pump([] { return false; }, std::chrono::milliseconds(600));
  const bool shot = frame->grab().toImage().save(QString::fromUtf8(argv[2]));
  std::printf("Status bar: %s\n", frame->StatusPane()->text().toStdString().c_str());
  bool recorded = true;
  if (!recording.empty()) {
    std::printf("Recording about three seconds...\n");
    recorded = frame->RunCommand(ID_CAPTURE_START) && frame->State() == Capturing;
    if (recorded) {
      Pump([] { return false; }, std::chrono::seconds(3));
      std::printf("Status bar: %s\n", frame->StatusPane()->text().toStdString().c_str());
      recorded = frame->State() == Capturing && frame->RunCommand(ID_CAPTURE_STOP) && frame->State() == Previewing;
    }
    if (!recorded) std::fprintf(stderr, "The recording did not run.\n");
  }
  frame->close();
  app.ExitInstance();

  if (photo) std::printf("Photo:      %s\n", zel::Utf16ToUtf8(opened.Opened()[0]).c_str());
  if (shot) std::printf("Screenshot: %s\n", argv[2]);
  if (!recording.empty() && recorded) std::printf("Recording:  %s\n", recording.c_str());
  std::printf("Settings:   %sConfig.xml\n", folder.c_str());
  return photo && shot && recorded ? 0 : 1;
}
