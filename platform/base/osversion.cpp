/*
 * Parses and reports a version record, and copies files by way of a temporary neighbour of the
 * target. Both jobs touch their result last: ParseOsVersion assigns the caller's record once the
 * whole text has been accepted, and CopyFile renames over the target once the copy is complete.
 * CopyFile's refusals leave through Fail, which sets the last error; a refused version text sets
 * none.
 */
#include "platform/base/osversion.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"

namespace zel {
namespace fs = std::filesystem;

namespace {

// One decimal number of at most five digits, at most 65535, taken off `text`.
bool TakeNumber(std::string_view& text, DWORD& value) {
  // The loop takes up to six digits so that a sixth is seen and refused: "65535" passes, "65536"
  // fails on its value, "000001" on its length. Six digits cannot overflow a DWORD.
  std::size_t n = 0;
  value = 0;
  while (n < text.size() && n < 6 && text[n] >= '0' && text[n] <= '9') value = value * 10 + static_cast<DWORD>(text[n++] - '0');
  if (n == 0 || n > 5 || value > 65535) return false;
  text.remove_prefix(n);
  return true;
}

bool HasDrive(std::u16string_view path) { return path.size() >= 2 && path[1] == u':'; }

fs::path Mapped(std::u16string_view path) { return HasDrive(path) ? MapSystemPath(path) : WideToPath(path); }

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

bool ParseOsVersion(std::string_view text, OsVersionInfo& version) {
  OsVersionInfo parsed;
  DWORD servicePack = 0;
  if (!TakeNumber(text, parsed.majorVersion) || text.empty() || text.front() != '.') return false;
  text.remove_prefix(1);
  if (!TakeNumber(text, parsed.minorVersion)) return false;
  if (!text.empty()) {
    if (text.front() != '.') return false;
    text.remove_prefix(1);
    if (!TakeNumber(text, servicePack) || !text.empty()) return false;
  }
  parsed.servicePackMajor = static_cast<WORD>(servicePack);
  version = parsed;
  return true;
}

OsVersionInfo GetOsVersion() {
  OsVersionInfo version;
  // The answer can be dropped because a refused text leaves `version` at its 0.0 defaults.
  if (const char* chosen = std::getenv("ZEL_OS_VERSION"); chosen && *chosen) ParseOsVersion(chosen, version);
  return version;
}

bool CopyFile(std::u16string_view from, std::u16string_view to, bool failIfExists) {
  const fs::path source = Mapped(from), target = Mapped(to);
  if (source.empty() || target.empty() || !target.has_filename()) return Fail(ERROR_INVALID_NAME);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return Fail(ERROR_FILE_NOT_FOUND);
  if (fs::exists(target, ec)) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (fs::is_directory(target, ec)) return Fail(ERROR_ACCESS_DENIED);
  }
  // An error here is not reported by itself; the folder check that follows decides.
  if (HasDrive(to)) fs::create_directories(target.parent_path(), ec);
  if (!fs::is_directory(target.parent_path(), ec)) return Fail(ERROR_PATH_NOT_FOUND);
  fs::path temp = target;
  temp += ".copy-" + std::to_string(::getpid());
  if (!fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(temp, ec);
    return Fail(ErrorFromErrno(ec ? ec.value() : EIO));
  }
  fs::rename(temp, target, ec);
  if (ec) {
    // Taken before the removal, which overwrites `ec`.
    const DWORD error = ErrorFromErrno(ec.value());
    fs::remove(temp, ec);
    return Fail(error);
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace zel
