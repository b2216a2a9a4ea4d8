#include "platform/base/wtext.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/cpu.h"
#include "platform/base/wtext_kernels.h"

namespace zel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

using Widen = void (*)(const unsigned char*& in, const unsigned char* end, char16_t*& out);

// ASCII eight bytes at a time, two-byte sequences on the spot: the contract
// of the vector tiers (wtext_kernels.h).
void WidenPlain(const unsigned char*& in, const unsigned char* end, char16_t*& out) {
  const unsigned char* p = in;
  char16_t* o = out;
  for (;;) {
    for (; end - p >= 8; p += 8, o += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080u) break;
      for (int k = 0; k < 8; ++k) o[k] = p[k];
    }
    while (p < end && *p < 0x80) *o++ = *p++;
    if (!wtext::TakeTwoByteUnit(p, end, o)) break;
  }
  in = p;
  out = o;
}

Widen PickWiden() {
#if ZEL_SIMD_X86
  const std::uint32_t flags = cpu::Flags();
  if (cpu::Has(flags, cpu::kAvx2)) return wtext::WidenAvx2;
  if (cpu::Has(flags, cpu::kSse2)) return wtext::WidenSse2;
#endif
  return WidenPlain;
}

// Decodes the sequence that starts with the non-ASCII byte at p into o and
// answers where the next one starts. Lengths and lower bounds per RFC 3629:
// overlong forms, surrogates and values past U+10FFFF are malformed; a
// malformed sequence is replaced by one U+FFFD and decoding resumes at its
// first byte that cannot continue it.
const unsigned char* DecodeSequence(const unsigned char* p, const unsigned char* end, char16_t*& o, bool& malformed) {
  const unsigned char b = *p;
  const int len = b >= 0xF0 ? (b <= 0xF4 ? 4 : 0) : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
  if (len == 0) {
    *o++ = static_cast<char16_t>(kReplacement);
    malformed = true;
    return p + 1;
  }
  char32_t cp = b & (0x7F >> len);
  int i = 1;
  for (; i < len && p + i < end; ++i) {
    const unsigned char c = p[i];
    unsigned char lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (c < lo || c > hi) break;
    cp = cp << 6 | (c & 0x3F);
  }
  if (i < len) {
    *o++ = static_cast<char16_t>(kReplacement);
    malformed = true;
    return p + i;
  }
  if (cp < 0x10000) {
    *o++ = static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return p + len;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view in, bool* malformedSeen) {
  // No byte gives more than one unit (four give two), so the input's length
  // is room enough. The units are made a block at a time in a buffer that
  // stays in the first-level cache, then appended: a megabyte's result is
  // larger than the second-level cache, and writing it twice (cleared, then
  // converted) or piecemeal costs more than one straight copy.
  std::u16string out;
  out.reserve(in.size());
  constexpr std::ptrdiff_t kBlockBytes = 2048;
  char16_t block[kBlockBytes];
  const Widen widen = PickWiden();
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* const end = p + in.size();
  bool malformed = false;
  while (p < end) {
    // A block's bytes make at most as many units, so they fit; a sequence
    // cut by the block's end is decoded whole (the block has room for the
    // two units of one more sequence).
    const auto* const blockEnd = end - p > kBlockBytes - 2 ? p + (kBlockBytes - 2) : end;
    char16_t* o = block;
    while (p < blockEnd) {
      widen(p, blockEnd, o);
      // Text in other scripts runs in longer sequences: stay here for them.
      while (p < blockEnd && *p >= 0x80) p = DecodeSequence(p, end, o, malformed);
    }
    out.append(block, static_cast<std::size_t>(o - block));
  }
  // Text of three-byte characters fills a third of the buffer: give the rest back.
  if (out.size() < out.capacity() / 2) out.shrink_to_fit();
  if (malformedSeen) *malformedSeen = malformed;
  return out;
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

int WToI(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) return static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::u16string FoldAscii(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = FoldAscii(c);
  return out;
}

bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

namespace {

struct Spec {
  std::string flags;
  std::string width;
  std::string precision;  // with its dot
  char conversion = 0;
};

void AppendNarrow(std::u16string& out, const char* s, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(s[i]));
}

// Numbers go through the C library with a rebuilt narrow spec, so padding,
// rounding and exponent forms are exactly printf's.
template <typename T>
void AppendNumber(std::u16string& out, const Spec& spec, const char* length, char conversion, T value) {
  const std::string fmt = "%" + spec.flags + spec.width + spec.precision + length + conversion;
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, fmt.c_str(), value);
  if (n > 0) AppendNarrow(out, buf, n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf) - 1);
}

void AppendPadded(std::u16string& out, const Spec& spec, std::u16string_view text) {
  if (!spec.precision.empty()) {
    const std::size_t max = static_cast<std::size_t>(WToI(std::u16string(spec.precision.begin() + 1, spec.precision.end())));
    if (text.size() > max) text = text.substr(0, max);
  }
  const std::size_t width = spec.width.empty() ? 0 : static_cast<std::size_t>(std::atoi(spec.width.c_str()));
  const bool left = spec.flags.find('-') != std::string::npos;
  const std::size_t pad = width > text.size() ? width - text.size() : 0;
  if (!left) out.append(pad, u' ');
  out.append(text);
  if (left) out.append(pad, u' ');
}

void AppendArg(std::u16string& out, const Spec& spec, const FormatArg::Value& v) {
  const char conv = spec.conversion;
  const bool isInt = conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o';
  const bool isFloat = conv == 'f' || conv == 'F' || conv == 'e' || conv == 'E' || conv == 'g' || conv == 'G';
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    if (isFloat) return AppendNumber(out, spec, "", conv, static_cast<double>(*i));
    if (conv == 'c') return out.push_back(static_cast<char16_t>(*i));
    return AppendNumber(out, spec, "ll", isInt ? conv : 'd', static_cast<long long>(*i));
  }
  if (const auto* u = std::get_if<std::uint64_t>(&v)) {
    if (isFloat) return AppendNumber(out, spec, "", conv, static_cast<double>(*u));
    if (conv == 'c') return out.push_back(static_cast<char16_t>(*u));
    const char c = isInt ? (conv == 'd' || conv == 'i' ? 'u' : conv) : 'u';
    return AppendNumber(out, spec, "ll", c, static_cast<unsigned long long>(*u));
  }
  if (const auto* d = std::get_if<double>(&v)) {
    if (isInt) return AppendNumber(out, spec, "ll", conv == 'd' || conv == 'i' ? 'd' : conv, static_cast<long long>(*d));
    return AppendNumber(out, spec, "", isFloat ? conv : 'f', *d);
  }
  if (const auto* c = std::get_if<char16_t>(&v)) {
    if (isInt) return AppendNumber(out, spec, "ll", conv, static_cast<long long>(*c));
    return AppendPadded(out, spec, std::u16string_view(c, 1));
  }
  if (const auto* s = std::get_if<std::u16string_view>(&v)) return AppendPadded(out, spec, *s);
  if (const auto* s = std::get_if<std::string_view>(&v)) return AppendPadded(out, spec, Utf8ToUtf16(*s));
}

}  // namespace

std::u16string FormatW(std::u16string_view format, std::initializer_list<FormatArg> args) {
  std::u16string out;
  auto next = args.begin();
  std::size_t i = 0;
  while (i < format.size()) {
    const char16_t c = format[i++];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    if (i < format.size() && format[i] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    Spec spec;
    const std::size_t start = i;
    while (i < format.size() && std::u16string_view(u"-+ #0").find(format[i]) != std::u16string_view::npos)
      spec.flags.push_back(static_cast<char>(format[i++]));
    while (i < format.size() && format[i] >= u'0' && format[i] <= u'9' && spec.width.size() < 4)
      spec.width.push_back(static_cast<char>(format[i++]));
    if (i < format.size() && format[i] == u'.') {
      spec.precision.push_back('.');
      ++i;
      while (i < format.size() && format[i] >= u'0' && format[i] <= u'9' && spec.precision.size() < 4)
        spec.precision.push_back(static_cast<char>(format[i++]));
    }
    while (i < format.size() && (format[i] == u'l' || format[i] == u'h' || format[i] == u'I' || format[i] == u'w'))
      ++i;
    if (i >= format.size() || std::u16string_view(u"diuxXocsSfFeEgG").find(format[i]) == std::u16string_view::npos) {
      // Not a conversion: keep the text as written.
      out.push_back(u'%');
      i = start;
      continue;
    }
    spec.conversion = static_cast<char>(format[i++]);
    if (spec.conversion == 'S') spec.conversion = 's';
    if (next != args.end()) AppendArg(out, spec, (next++)->value());
  }
  return out;
}

}  // namespace zel
