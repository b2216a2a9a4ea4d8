// Install: registers the package's two video filters and installs the
// MPEG-4 video codec that recordings are made with, from the files beside it.
//
// Windowless: it shows at most the two failure messages and always ends with
// exit code 0, so a setup that runs it never stops on it.
#include <string>

#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/shell/process.h"
#include "platform/ui/messagebox.h"

namespace {

constexpr char16_t kProgramName[] = u"Install";
constexpr char16_t kRegisterFailed[] = u"注册Filter失败！";
constexpr char16_t kCodecFailed[] = u"安装MP4压缩Filter失败！";
// The system's INF installer; mode 132: the INF's folder is the source (128),
// ask about restarting only when needed (4). The INF path is appended as it
// is, blanks and all: the installer takes the rest of the line whole.
constexpr char16_t kCodecCommand[] = u"rundll32.exe setupapi,InstallHinfSection DefaultInstall 132 ";

using DllRegisterServerFn = HRESULT (*)();

// Loads `module` and calls its DllRegisterServer; true when it answered S_OK.
bool RegisterModule(const std::u16string& module) {
  const auto library = zel::Library::Load(module);
  if (!library) return false;
  const auto registerServer = library->Export<DllRegisterServerFn>("DllRegisterServer");
  return registerServer && registerServer() == S_OK;
}

void Warn(const char16_t* text) { zel::MessageBox(text, kProgramName, zel::MB_OK | zel::MB_ICONWARNING); }

class CInstallApp {
 public:
  // Does all the work; false: there is no message loop to run.
  bool InitInstance() {
    const std::u16string folder = zel::ProgramFolder();
    // The overlay filter's registration is not checked: the reversal
    // filter's stands for both.
    RegisterModule(folder + u"ZelFilter.dll");
    if (!RegisterModule(folder + u"ZelReversal.dll")) Warn(kRegisterFailed);

    std::u16string command = kCodecCommand;
    command += folder;
    command += u"mpeg4acm.inf";
    auto installer = zel::Process::Create(command);
    if (!installer) {
      Warn(kCodecFailed);
      return false;
    }
    installer->Wait();
    return false;
  }
};

}  // namespace

int main() {
  CInstallApp app;
  app.InitInstance();
  return 0;
}
