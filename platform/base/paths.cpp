/*
 * Works out where the platform's files live and translates between system paths, native paths and
 * UTF-16 text. PlatformRoot and PlatformFolder pass their choice through EnsureFolder, so a
 * non-empty answer was a directory when checked; SystemFolder and MapSystemPath build on them.
 * MapSystemPath creates the root but not the drive folders below it. A separate part turns a video
 * node into the USB identity and device path of its interface.
 */
#include "platform/base/paths.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/base/lasterror.h"
#include "platform/base/statefile.h"
#include "platform/base/wtext.h"

namespace zel {
namespace fs = std::filesystem;

namespace {

// A variable set to empty text counts as unset. The last resort carries the user id in its name,
// so that users sharing one temporary directory get different roots.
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

// A one-line attribute file of sysfs, without its line end; empty when
// missing. Attribute files are small: more than a line is not an attribute.
std::string ReadAttribute(const fs::path& file) {
  std::string text;
  bool missing = false;
  // The limit bounds the read but does not refuse a longer file; the exact digit counts checked by
  // ReadUsbVideoInterface do that for the ids.
  if (!ReadStateFile(file, text, &missing, 256) || missing) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool HexDigits(const std::string& text, std::size_t n) {
  return text.size() == n &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

fs::path SysfsRoot() {
  if (const char* root = std::getenv("ZEL_SYSFS_ROOT"); root && *root) return root;
  return "/sys";
}

std::optional<UsbVideoInterface> ReadUsbVideoInterface(std::string_view node) {
  // The node must be a single path component; a separator or a dot name would lead to another
  // folder.
  if (node.empty() || node.find('/') != std::string_view::npos || node == "." || node == "..") return std::nullopt;
  std::error_code ec;
  // The link has to be resolved before parent_path() is used, since that works on the text alone.
  // From a real folder ending in "1-2/1-2:1.0" it gives "1-2", the device that holds idVendor and
  // idProduct.
  const fs::path iface = fs::canonical(SysfsRoot() / "class/video4linux" / node / "device", ec);
  if (ec) return std::nullopt;
  UsbVideoInterface usb;
  usb.number = ReadAttribute(iface / "bInterfaceNumber");
  usb.vendor = ReadAttribute(iface.parent_path() / "idVendor");
  usb.product = ReadAttribute(iface.parent_path() / "idProduct");
  usb.folder = iface.filename().string();
  if (!HexDigits(usb.number, 2) || !HexDigits(usb.vendor, 4) || !HexDigits(usb.product, 4) || usb.folder.empty())
    return std::nullopt;
  // The class of video capture interfaces ends the path, as the system's paths do.
  std::string path = "\\\\?\\usb#vid_";
  // Vendor "1234", product "abcd", number "00" and folder "1-2:1.0" give
  // "usb#vid_1234&pid_abcd&mi_00#1-2:1.0#" after the prefix. The digits keep the case sysfs gave
  // them.
  path += usb.vendor;
  path += "&pid_";
  path += usb.product;
  path += "&mi_";
  path += usb.number;
  path += '#';
  path += usb.folder;
  path += "#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
  usb.devicePath = Utf8ToUtf16(path);
  return usb;
}

fs::path PlatformRoot() { return EnsureFolder(RootLocation()); }

fs::path PlatformFolder(std::string_view relative) {
  const fs::path root = PlatformRoot();
  if (root.empty()) return {};
  // `relative` must not begin with a slash: joining an absolute path would discard the root.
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
    // With neither path resolved, the loader's own name for the module is given unchanged.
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

  // Clearing bit 0x20 upper-cases an ASCII letter ('c' 0x63 becomes 'C' 0x43), so "c:" and "C:"
  // share one folder.
  const char drive = static_cast<char>(text[0] & ~0x20);
  // Resolve "." and ".." inside the drive, so no name can step out of it.
  fs::path inside;
  // relative_path() drops the leading slash, so "C:x" and "C:\x" map alike. "C:\a\..\b" collects
  // "a", drops it at "..", and ends as "b"; "C:\.." finds nothing left to drop and is refused.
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
