// Registry hive files, which other processes and crashes may leave in any state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/com/internal/registryfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  zel::registry::KeyNode root;
  zel::registry::ParseError error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (zel::registry::ParseHive(text, root, error)) {
    // What parses is written back in a form that parses to the same text again.
    const std::string once = zel::registry::SerializeHive(root);
    zel::registry::KeyNode again;
    if (!zel::registry::ParseHive(once, again, error)) __builtin_trap();
    if (zel::registry::SerializeHive(again) != once) __builtin_trap();
  }
  return 0;
}
