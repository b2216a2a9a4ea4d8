#include "platform/base/paths.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"

namespace zel {
namespace fs = std::filesystem;

namespace {

fs::path RootLocation() {
  if (const char* root = std::getenv("ZEL_ROOT"); root && *root) return root;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) return fs::path(state) / "zel";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local/state/zel";
  return fs::temp_directory_path() / ("zel-" + std::to_string(getuid()));
}

fs::path EnsureFolder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec || !fs::is_directory(p, ec)) {
    SetLastError(ErrorFromErrno(ec ? ec.value() : ENOTDIR));
    return {};
  }
  return p;
}

}  // namespace

fs::path PlatformRoot() { return EnsureFolder(RootLocation()); }

fs::path PlatformFolder(std::string_view relative) {
  const fs::path root = PlatformRoot();
  if (root.empty()) return {};
  return EnsureFolder(root / relative);
}

std::u16string PathToWide(const fs::path& p) { return Utf8ToUtf16(p.native()); }
fs::path WideToPath(std::u16string_view text) { return fs::path(Utf16ToUtf8(text)); }

std::u16string ProgramFolder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return u"./";
  std::u16string folder = PathToWide(exe.parent_path());
  if (folder.empty() || folder.back() != u'/') folder.push_back(u'/');
  return folder;
}

std::u16string ModuleFileName(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return {};
  }
  std::error_code ec;
  fs::path p = fs::canonical(info.dli_fname, ec);
  if (ec) {
    // The main program is reported by the name it was started with.
    p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) p = info.dli_fname;
  }
  return PathToWide(p);
}

fs::path MapSystemPath(std::u16string_view path) {
  std::string text = Utf16ToUtf8(path);
  for (char& c : text)
    if (c == '\\') c = '/';
  const bool hasDrive = text.size() >= 2 && text[1] == ':' &&
                        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  if (!hasDrive) return fs::path(text);

  const char drive = static_cast<char>(text[0] & ~0x20);
  // Resolve "." and ".." inside the drive, so no name can step out of it.
  fs::path inside;
  for (const auto& part : fs::path(text.substr(2)).relative_path()) {
    if (part == ".") continue;
    if (part == "..") {
      if (!inside.has_relative_path()) return {};
      inside = inside.parent_path();
      continue;
    }
    if (!part.empty()) inside /= part;
  }
  const fs::path root = PlatformRoot();
  if (root.empty()) return {};
  return root / "drive" / std::string(1, drive) / inside;
}

fs::path SystemFolder() { return PlatformFolder("drive/C/WINDOWS/system32"); }

}  // namespace zel
