// SetupLauncher: what the user starts from the package's medium. It makes sure
// the camera is plugged in (on the system versions where it checks), puts the
// run-time libraries in place on Windows 2000, then starts the package's two
// setup programs from "pro" beside it.
//
// Windowless: its one message is the missing camera; it always ends with exit
// code 0.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/base/osversion.h"
#include "platform/base/paths.h"
#include "platform/setupapi/devicetree.h"
#include "platform/shell/shellopen.h"
#include "platform/ui/framework.h"
#include "platform/ui/messagebox.h"

namespace {

constexpr char kFrameworkFailed[] = "Fatal Error: MFC initialization failed";
constexpr char16_t kNoCamera[] = u"Please insert the USB Camera before setup!";
constexpr char16_t kNoCameraCaption[] = u"Error";

constexpr char16_t kRegProgram[] = u"/pro/Reg.exe";
constexpr char16_t kSetupProgram[] = u"/pro/pro.exe";
struct RuntimeFile {
  const char16_t* source;  // under the launcher folder
  const char16_t* target;  // fixed, not looked up
};
constexpr RuntimeFile kRuntimeFiles[] = {
    {u"/pro/mfc90u.dll", u"C:\\WINNT\\SYSTEM32\\mfc90u.dll"},
    {u"/pro/msvcp90.dll", u"C:\\WINNT\\SYSTEM32\\msvcp90.dll"},
    {u"/pro/msvcr90.dll", u"C:\\WINNT\\SYSTEM32\\msvcr90.dll"},
};

// The camera shows in a capture interface's path as its lower-case USB
// identity; the second model is looked for first.
constexpr char16_t kCameraForms[][20] = {
    u"vid_" CAMERA_VENDOR_ID u"&pid_" CAMERA_PRODUCT_ID_B,
    u"vid_" CAMERA_VENDOR_ID u"&pid_" CAMERA_PRODUCT_ID_A,
};

// Scratch limits of the check: at most this many paths are looked at, each
// as at most kPathChars - 1 characters.
constexpr std::size_t kMaxPaths = 26;
constexpr std::size_t kPathChars = 256;
constexpr std::size_t kDetailChars = 1024 / sizeof(char16_t);

using namespace std::chrono_literals;

// The full path of the launcher cut before its last separator. The whole
// path is used, however long: a shortened one would name another folder.
std::u16string LauncherFolder() {
  std::u16string folder = zel::ProgramFolder();
  if (!folder.empty() && folder.back() == u'/') folder.pop_back();
  return folder;
}

enum class Check { Skip, Run };

Check PrepareForVersion(const std::u16string& folder) {
  const zel::OsVersionInfo version = zel::GetOsVersion();
  if (version.majorVersion == 5 && version.minorVersion == 0) {
    // Windows 2000 lacks the run-time libraries the setup programs need.
    for (const RuntimeFile& file : kRuntimeFiles) zel::CopyFile(folder + file.source, file.target, false);
    return Check::Skip;
  }
  if (version.majorVersion == 5 && version.minorVersion == 1 && version.servicePackMajor == 1) return Check::Skip;
  return Check::Run;
}

bool CameraPresent() {
  char16_t paths[kMaxPaths][kPathChars] = {};
  std::size_t count = 0;
  if (auto set = zel::DeviceInterfaceSet::GetClassDevs(zel::KSCATEGORY_CAPTURE,
                                                       zel::DIGCF_PRESENT | zel::DIGCF_DEVICEINTERFACE)) {
    char16_t detail[kDetailChars] = {};
    zel::DeviceInterfaceData data;
    for (DWORD index = 0; count < kMaxPaths; ++index) {
      if (!set->EnumDeviceInterfaces(index, data)) break;
      if (!set->GetDeviceInterfaceDetail(data, detail, nullptr)) break;
      std::u16string_view path(detail);
      path = path.substr(0, kPathChars - 1);
      path.copy(paths[count], path.size());
      paths[count][path.size()] = u'\0';
      ++count;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::u16string_view path(paths[i]);
    for (const char16_t* form : kCameraForms)
      if (path.find(form) != std::u16string_view::npos) return true;
  }
  return false;
}

void StartSetupPrograms(const std::u16string& folder) {
  // Started, not waited for; a program that cannot start is passed over.
  zel::ShellOpen(folder + kRegProgram);
  std::this_thread::sleep_for(1000ms);
  zel::ShellOpen(folder + kSetupProgram);
  std::this_thread::sleep_for(1000ms);
  zel::ShellOpen(folder + kRegProgram);
}

}  // namespace

int main(int argc, char** argv) {
  const auto framework = zel::WindowlessFramework::Start(argc, argv);
  if (!framework) {
    std::puts(kFrameworkFailed);
    return 0;
  }
  const std::u16string folder = LauncherFolder();
  if (PrepareForVersion(folder) == Check::Run && !CameraPresent()) {
    zel::MessageBox(kNoCamera, kNoCameraCaption, zel::MB_OK);
    return 0;
  }
  StartSetupPrograms(folder);
  return 0;
}
