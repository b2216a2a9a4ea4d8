// The camera program as a user runs it: the built ZelCamera in an X server of
// its own, previewing the virtual camera at 640 x 480, 30 frames a second,
// for a while; its processor use (from /proc) and its resident memory at the
// start and the end, once with no effect and once with everything on (a
// picture frame, a caption, zoom 2, emboss and a sticker set of the camera's
// driver). A screenshot of each run is left beside the benchmark.
//
//   bench_zelcamera [seconds per run, default 30]
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/settings.h"
#include "platform/base/wtext.h"
#include "app/tests/xsession.h"
#include "platform/shell/toplevelwindows.h"
#include "platform/testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Run {
  const char* name;
  bool everything;
  double target;  // percent of one core
};

struct Result {
  double cpuPercent = 0;
  long rssStartKiB = 0, rssEndKiB = 0, rssMaxKiB = 0;
};

// Config.xml with a picture frame, a 24-point bold caption, zoom 2 and emboss.
std::string EverythingSettings() {
  zel::TextFormat format{};
  format.size = 92;
  format.effects = 1;  // bold
  format.height = 480;  // 24 points in twips
  format.color = 0x0000FFFF;
  const std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), format.faceName);
  std::string charFormat = zel::Utf16ToUtf8(zel::EncodeTextFormat(format));
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Setting>\r\n";
  xml += "  <DisplaySize>4</DisplaySize>\r\n  <PhotoSize>4</PhotoSize>\r\n  <FoldPath></FoldPath>\r\n";
  xml += "  <ReversalV>0</ReversalV>\r\n  <ReversalH>0</ReversalH>\r\n";
  xml += "  <CharFormat>" + charFormat + "</CharFormat>\r\n";
  xml += "  <TextContent>Zel camera</TextContent>\r\n  <PhotoFrame>flower</PhotoFrame>\r\n";
  xml += "  <MosaicWidth>0</MosaicWidth>\r\n  <Frequency>0</Frequency>\r\n";
  xml += "  <ZoomOut>1</ZoomOut>\r\n  <EffectNumber>8</EffectNumber>\r\n";
  xml += "  <Language></Language>\r\n  <VideoDisplayName></VideoDisplayName>\r\n  <AudioDisplayName></AudioDisplayName>\r\n";
  xml += "</Setting>\r\n";
  return xml;
}

void SetEnv(const char* name, const fs::path& value) { setenv(name, value.c_str(), 1); }

std::optional<Result> Measure(const Run& run, const fs::path& folder, std::chrono::seconds length,
                              const fs::path& screenshot) {
  const fs::path root = folder / "root", home = folder / "home", program = folder / "program";
  for (const fs::path& p : {root / "devices" / "virtual", home, program}) fs::create_directories(p);
  SetEnv("ZEL_ROOT", root);
  SetEnv("HOME", home);
  SetEnv("XDG_CONFIG_HOME", home / ".config");
  // The camera the user bought at its default size and rate; the sticker set
  // is the driver's choice, kept from an earlier session.
  zel::test::WriteFile(root / "devices" / "virtual" / "camera.ini",
                       std::string("kind=camera\nsizes=640x480\nfps=30\n") + (run.everything ? "picture=3\n" : ""));
  zel::test::WriteFile(root / "devices" / "virtual" / "microphone.ini", "kind=microphone\n");
  if (zel::test::RunProgram(fs::path(ZEL_PACKAGE_APP_DIR) / "Install", {}) != 0) {
    std::fprintf(stderr, "Install failed\n");
    return std::nullopt;
  }
  fs::copy_file(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelCamera", program / "ZelCamera");
  fs::create_directory_symlink(fs::path(ZEL_PACKAGE_APP_DIR) / "Effects", program / "Effects");
  fs::create_directory_symlink(fs::path(ZEL_PACKAGE_APP_DIR) / "Language", program / "Language");
  if (run.everything) zel::test::WriteFile(program / "Config.xml", EverythingSettings());
  SetEnv("ZEL_OPEN_COMMAND", "true");

  const pid_t pid = zel::test::Spawn(program / "ZelCamera", {}, folder / "zelcamera.log");
  if (pid <= 0) return std::nullopt;
  std::optional<zel::TopLevelWindowInfo> window;
  for (int i = 0; i < 600 && !window; ++i) {
    for (const zel::TopLevelWindowInfo& w : zel::EnumTopLevelWindows())
      if (w.processId == pid) window = w;
    std::this_thread::sleep_for(50ms);
  }
  if (!window) {
    std::fprintf(stderr, "%s: no window (see %s)\n", run.name, (folder / "zelcamera.log").c_str());
    kill(pid, SIGKILL);
    zel::test::WaitExit(pid, 5s);
    return std::nullopt;
  }
  // Start-up (graph building, first frames, caches) is not the steady state.
  std::this_thread::sleep_for(3s);
  Result r;
  const auto cpu0 = zel::test::ProcessCpuTime(pid);
  const auto wall0 = std::chrono::steady_clock::now();
  r.rssStartKiB = r.rssMaxKiB = zel::test::ProcessResidentKiB(pid).value_or(0);
  const auto end = wall0 + length;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(1s, end - std::chrono::steady_clock::now()));
    r.rssMaxKiB = std::max(r.rssMaxKiB, zel::test::ProcessResidentKiB(pid).value_or(0));
  }
  const auto cpu1 = zel::test::ProcessCpuTime(pid);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall0;
  r.rssEndKiB = zel::test::ProcessResidentKiB(pid).value_or(0);
  if (cpu0 && cpu1) r.cpuPercent = 100.0 * (*cpu1 - *cpu0).count() / wall.count();

  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).toImage().save(QString::fromStdString(screenshot.string()));
  zel::SendWindowMessage(window->handle, WM_CLOSE, 0, 0);
  if (!zel::test::WaitExit(pid, 30s)) {
    kill(pid, SIGKILL);
    zel::test::WaitExit(pid, 5s);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  zel::test::TempFolder folder;
  zel::test::XServer server;
  std::string why;
  if (!server.Start(1024, 768, folder.path() / "xvfb.log", &why)) {
    std::fprintf(stderr, "No X server: %s\n", why.c_str());
    return 1;
  }
  setenv("DISPLAY", server.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const fs::path runtime = folder.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  SetEnv("XDG_RUNTIME_DIR", runtime);
  QGuiApplication screenReader(argc, argv);

  const Run runs[] = {{"plain", false, 15.0}, {"everything", true, 30.0}};
  std::printf("ZelCamera previewing 640x480 at 30 frames a second in an X server, %d s a run\n\n", seconds);
  std::printf("%-11s %14s %8s %8s %14s %12s %12s\n", "run", "CPU % of core", "target", "ratio", "RSS start MiB",
              "RSS end MiB", "RSS max MiB");
  int failed = 0;
  for (const Run& run : runs) {
    const fs::path own = folder.path() / run.name;
    const fs::path screenshot = fs::current_path() / (std::string("zelcamera-bench-") + run.name + ".png");
    const std::optional<Result> r = Measure(run, own, std::chrono::seconds(seconds), screenshot);
    if (!r) {
      ++failed;
      continue;
    }
    std::printf("%-11s %14.1f %8.0f %7.2fx %14.1f %12.1f %12.1f\n", run.name, r->cpuPercent, run.target,
                run.target / std::max(r->cpuPercent, 0.01), r->rssStartKiB / 1024.0, r->rssEndKiB / 1024.0,
                r->rssMaxKiB / 1024.0);
  }
  std::printf("\n(ratio: target / measured; above 1 meets the target)\n");
  return failed ? 1 : 0;
}
