// Wide (UTF-16) text helpers.
//
// Wide text is UTF-16 in std::u16string; narrow text at operating-system
// boundaries is UTF-8. Malformed input never fails a conversion: each bad
// sequence becomes U+FFFD, as the system's own conversions do.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/types.h"

namespace zel {

// *malformedSeen (when given) tells whether any sequence was replaced.
ZEL_PLATFORM_API std::u16string Utf8ToUtf16(std::string_view utf8, bool* malformedSeen = nullptr);
ZEL_PLATFORM_API std::string Utf16ToUtf8(std::u16string_view utf16);

// The standard wide-text-to-integer conversion: leading white space skipped,
// optional sign, decimal digits up to the first non-digit; 0 when there are
// none. Values beyond the int range are clamped to it.
ZEL_PLATFORM_API int WToI(std::u16string_view text);

// A formatting argument: integers, floating point, wide or narrow text, or one
// wide character.
class FormatArg {
 public:
  FormatArg(int v) : m_value(static_cast<std::int64_t>(v)) {}
  FormatArg(long v) : m_value(static_cast<std::int64_t>(v)) {}
  FormatArg(long long v) : m_value(static_cast<std::int64_t>(v)) {}
  FormatArg(unsigned v) : m_value(static_cast<std::uint64_t>(v)) {}
  FormatArg(unsigned long v) : m_value(static_cast<std::uint64_t>(v)) {}
  FormatArg(unsigned long long v) : m_value(static_cast<std::uint64_t>(v)) {}
  FormatArg(double v) : m_value(v) {}
  FormatArg(char16_t c) : m_value(c) {}
  FormatArg(const char16_t* s) : m_value(std::u16string_view(s ? s : u"(null)")) {}
  FormatArg(std::u16string_view s) : m_value(s) {}
  FormatArg(const std::u16string& s) : m_value(std::u16string_view(s)) {}
  FormatArg(const char* s) : m_value(std::string_view(s ? s : "(null)")) {}
  FormatArg(std::string_view s) : m_value(s) {}

  using Value = std::variant<std::int64_t, std::uint64_t, double, char16_t, std::u16string_view, std::string_view>;
  const Value& value() const { return m_value; }

 private:
  Value m_value;
};

// printf-style formatting of a wide format string ("%d", "%04d", "%.1f", "%s",
// "%x", "%c", "%%"; flags, width and precision as printf). "%s" takes wide or
// narrow text. Arguments are type-checked by kind: a number given for "%s"
// prints as a number, a missing argument prints nothing. Never reads beyond
// the arguments given.
ZEL_PLATFORM_API std::u16string FormatW(std::u16string_view format, std::initializer_list<FormatArg> args);

template <typename... Args>
std::u16string Format(std::u16string_view format, const Args&... args) {
  return FormatW(format, {FormatArg(args)...});
}

// A-Z folded to a-z; other code units unchanged. Registry names, encoding
// names and resource names compare this way.
constexpr char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
ZEL_PLATFORM_API std::u16string FoldAscii(std::u16string_view text);
ZEL_PLATFORM_API bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace zel
