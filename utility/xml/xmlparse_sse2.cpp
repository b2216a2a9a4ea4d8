// The parse loop with the text between tags and the quoted values scanned
// eight units at a time. Built for SSE2, which every x86-64 processor has:
// the inline helpers the loop brings in come out the same here as in the
// plain files, so this file may hold the loop (a file for a wider set could
// not, and a wider scan called from here measured slower).
#include <emmintrin.h>

#include "utility/xml/internal/xmlparseloop.h"

namespace zel::xml {
namespace {

__m128i Units(const char16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i Is(__m128i units, char16_t c) { return _mm_cmpeq_epi16(units, _mm_set1_epi16(static_cast<short>(c))); }
// The first marked unit of eight, or -1.
int First(__m128i marks) {
  const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(marks));
  return bits ? __builtin_ctz(bits) >> 1 : -1;
}

// Eight units a step while eight remain, then the plain scan for the rest.
// (The compiler keeps it out of the loop, which measured faster than inline.)
template <typename Marks, typename Plain>
int Find(const char16_t* t, int i, int n, Marks marks, Plain plain) {
  for (; i + 8 <= n; i += 8) {
    const int k = First(marks(Units(t + i)));
    if (k >= 0) return i + k;
  }
  return plain(t, i, n);
}

struct Sse2Scan {
  static int FindUnit(const char16_t* t, int i, int n, char16_t c) {
    return Find(t, i, n, [c](__m128i u) { return Is(u, c); },
                [c](const char16_t* s, int j, int m) { return PlainScan::FindUnit(s, j, m, c); });
  }
  // Names and the runs inside a tag are a few units long: the plain scans
  // beat setting up the compares.
  static constexpr auto FindNameStop = PlainScan::FindNameStop;
  static constexpr auto FindTokenNameEnd = PlainScan::FindTokenNameEnd;
  static constexpr auto FindTagStop = PlainScan::FindTagStop;
};

}  // namespace

int XmlEngine::ParseRecordsSse2(std::u16string_view text, int container, int baseLevel, ResultLog& log) {
  return ParseRecordsWith<Sse2Scan>(text, container, baseLevel, log);
}

}  // namespace zel::xml
