// The system version a machine is told to report (ZEL_OS_VERSION).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/osversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zel::OsVersionInfo v{};
  if (zel::ParseOsVersion(text, v)) {
    // Whatever parses prints back to a text that parses to the same record.
    std::string again = std::to_string(v.majorVersion);
    again += '.';
    again += std::to_string(v.minorVersion);
    again += '.';
    again += std::to_string(v.servicePackMajor);
    zel::OsVersionInfo w{};
    if (!zel::ParseOsVersion(again, w) || w.majorVersion != v.majorVersion || w.minorVersion != v.minorVersion ||
        w.servicePackMajor != v.servicePackMajor)
      __builtin_trap();
  }
  return 0;
}
