// A stable hash for names that must agree between processes.
#pragma once

#include <cstdint>
#include <string_view>

namespace zel::shell {

// FNV-1a, 64 bits: std::hash may differ between builds, and two programs must
// derive the same name from the same text.
inline std::uint64_t StableHash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace zel::shell
