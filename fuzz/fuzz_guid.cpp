// GUID text as found in the registry and in settings.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base/guid.h"
#include "platform/base/wtext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;
  const std::string_view narrow(reinterpret_cast<const char*>(data), size);
  GUID g;
  if (zel::GuidFromString(narrow, g)) {
    GUID again;
    // Whatever parses formats back to text that parses to the same GUID.
    if (!zel::GuidFromString(zel::GuidToString(g), again) || !(again == g)) __builtin_trap();
  }
  zel::GuidFromString(zel::Utf8ToUtf16(narrow), g);
  return 0;
}
