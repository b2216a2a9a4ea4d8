// GUIDs: class, interface, category and media-type identifiers.
#pragma once

#include <compare>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};

  // Compares member by member in declaration order, so Data1 decides first, as a number and not by
  // its bytes in memory.
  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using REFGUID = const GUID&;

inline constexpr GUID GUID_NULL{};
inline constexpr GUID CLSID_NULL{};

namespace zel {

namespace guid_detail {
// The digit's value, 0 to 15, or -1 for any other character.
constexpr int HexValue(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}
// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits of
// either case); any other text is refused.
template <typename Char>
constexpr bool Parse(std::basic_string_view<Char> s, GUID& out) {
  // 32 digits, 4 dashes and 2 braces make 38; the size test comes first, so the indexing below
  // stays in range.
  if (s.size() != 38 || s[0] != '{' || s[37] != '}') return false;
  constexpr int kDashes[] = {9, 14, 19, 24};
  for (int d : kDashes)
    if (s[d] != '-') return false;
  std::uint8_t bytes[16] = {};
  int nibble = 0;
  for (std::size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) continue;
    const Char c = s[i];
    // Without the range test a wide character would be cut to its low byte, and U+0130 would pass
    // as '0'.
    const int v = c < 0x80 ? HexValue(static_cast<char>(c)) : -1;
    if (v < 0) return false;
    // Two digits fill one byte, the high half first: '2' then 'E' gives 0x2E.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | v);
    ++nibble;
  }
  GUID g;
  // The text shows the numbers with the high digits first, so "3008202E" becomes 0x3008202E on any
  // host.
  g.Data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
  g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  out = g;
  return true;
}
}  // namespace guid_detail

// Parses the braced registry form; false (and `out` untouched) for anything else.
constexpr bool GuidFromString(std::string_view text, GUID& out) { return guid_detail::Parse(text, out); }
constexpr bool GuidFromString(std::u16string_view text, GUID& out) { return guid_detail::Parse(text, out); }

// A GUID constant from its braced text, checked at compile time.
consteval GUID MakeGuid(const char* text) {
  GUID g;
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  // Reaching the throw is not allowed in a constant evaluation, so a malformed literal stops the
  // build.
  if (!GuidFromString(std::string_view(text, n), g)) throw "malformed GUID literal";
  return g;
}

// "{3008202E-1C94-492A-8309-94FEB1CEE6AB}": braces, upper-case digits.
ZEL_PLATFORM_API std::u16string GuidToString(const GUID& g);
ZEL_PLATFORM_API std::string GuidToUtf8(const GUID& g);

}  // namespace zel

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    std::uint64_t a, b;
    // The members fill all 16 bytes. Padding would put undefined bytes into the hash and let equal
    // GUIDs hash differently.
    static_assert(sizeof(GUID) == 16);
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    // Multiplying one half first keeps GUIDs with two equal halves from all cancelling to zero
    // under the XOR.
    return std::hash<std::uint64_t>{}(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};
