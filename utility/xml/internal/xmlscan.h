// The scanning loops of the tokenizer, inline so that the parse loop gets
// them without a call per tag. Every loop is bounded by the text's length.
#pragma once

#include <array>

#include "utility/xml/internal/xmltext.h"

namespace zel::xml {

// ASCII characters that end a token name (" \t\n\r/>") or are "=", which
// the start-tag scan must notice inside a name.
constexpr std::array<bool, 128> MakeNameStops() {
  std::array<bool, 128> stops{};
  for (char16_t c : u" \t\n\r/>=") stops[c] = true;
  stops[0] = false;
  return stops;
}
constexpr std::array<bool, 128> kNameStops = MakeNameStops();

inline bool IsNameStop(char16_t c) { return c < 128 && kNameStops[c]; }

// Attribute runs inside a start tag are short: a table-driven scalar scan
// beats setting up vector compares for a handful of characters.
constexpr std::array<bool, 128> MakeTagStops() {
  std::array<bool, 128> stops{};
  stops[u'>'] = stops[u'='] = true;
  return stops;
}
constexpr std::array<bool, 128> kTagStops = MakeTagStops();

inline bool IsTagStop(char16_t c) { return c < 128 && kTagStops[c]; }

// Unrolled by four; an SSE2 scan of 16 units at a time measured no faster
// on documents of the camera's kind, whose runs between tags are short.
inline int FindChar(const char16_t* t, int i, int length, char16_t c) {
  for (; i + 4 <= length; i += 4) {
    if (t[i] == c) return i;
    if (t[i + 1] == c) return i + 1;
    if (t[i + 2] == c) return i + 2;
    if (t[i + 3] == c) return i + 3;
  }
  for (; i < length; ++i)
    if (t[i] == c) return i;
  return -1;
}

// The scans the parse loop and a start tag need, on the plain path; the
// vector ones (xmlparse_sse2.cpp) answer the same. Each answers an index of
// t[i, n): FindUnit the first `c` (or -1), the others the first unit that
// ends a name (IsNameStop), a token name (EndsTokenName) or a run inside a
// start tag (IsTagStop), or n.
struct PlainScan {
  static int FindUnit(const char16_t* t, int i, int n, char16_t c) { return FindChar(t, i, n, c); }
  static int FindNameStop(const char16_t* t, int i, int n) {
    while (i < n && !IsNameStop(t[i])) ++i;
    return i;
  }
  static int FindTokenNameEnd(const char16_t* t, int i, int n) {
    while (i < n && !EndsTokenName(t[i])) ++i;
    return i;
  }
  static int FindTagStop(const char16_t* t, int i, int n) {
    while (i < n && !IsTagStop(t[i])) ++i;
    return i;
  }
};

template <typename Scan = PlainScan>
inline StartTagScan ScanStartTag(const char16_t* t, int length, int pos) {
  int i = pos + 1;
  int firstEq = -1;
  for (;;) {
    i = Scan::FindNameStop(t, i, length);
    if (i >= length || t[i] != u'=') break;
    if (firstEq < 0) firstEq = i;
    ++i;
  }
  const int nameEnd = i;
  // The name and the tag's end are read independently: an "=" inside what
  // the name reading takes may still open a quoted value.
  if (firstEq >= 0) i = firstEq;
  int lastCloseQuote = -1;
  for (;;) {
    i = Scan::FindTagStop(t, i, length);
    if (i >= length) return {-1, nameEnd, false};
    if (t[i] == u'>') break;
    ++i;  // after "=": a quote, perhaps after whitespace, opens a value
    while (i < length && (IsXmlSpace(t[i]) || t[i] == u'=')) ++i;
    if (i >= length) return {-1, nameEnd, false};
    if (t[i] == u'"' || t[i] == u'\'') {
      const int q = Scan::FindUnit(t, i + 1, length, t[i]);
      if (q < 0) return {-1, nameEnd, false};
      lastCloseQuote = q;
      i = q + 1;
    }
  }
  // "/>" closes the element unless the "/" ends an unquoted value (<a x=1/>).
  // Evaluated without branches: which shape a tag has is unpredictable.
  const int slash = i - 1;
  const char16_t before = t[slash > pos ? slash - 1 : pos];
  const bool space = (before == u' ') | (before == u'\t') | (before == u'\n') | (before == u'\r');
  const bool empty = (slash > pos) & (t[slash] == u'/') & ((slash == nameEnd) | space | (slash - 1 == lastCloseQuote));
  return {i + 1, nameEnd, empty};
}

}  // namespace zel::xml
