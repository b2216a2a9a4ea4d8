// Escaping and reference decoding of element data and attribute values, and
// the named character entities (those of HTML 4.01 plus "apos").
#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/base/wtext.h"
#include "utility/xml/internal/xmltext.h"

namespace zel::xml {
namespace {

// One table row. Every code point in the table is above 0 and below 0x10000, so LookupEntity can
// use 0 for "not found" and a named entity decodes to a single UTF-16 unit.
struct NamedEntity {
  const char16_t* name;      // lower case: the lookup folds A-Z
  const char16_t* spelling;  // as written in HTML, to tell Agrave from agrave
  std::uint32_t codePoint;
};

// Names that exist in two letter cases appear twice, the capital form first.
constexpr NamedEntity kNamedEntityTable[] = {
    {u"nbsp", u"nbsp", 160},
    {u"iexcl", u"iexcl", 161},
    {u"cent", u"cent", 162},
    {u"pound", u"pound", 163},
    {u"curren", u"curren", 164},
    {u"yen", u"yen", 165},
    {u"brvbar", u"brvbar", 166},
    {u"sect", u"sect", 167},
    {u"uml", u"uml", 168},
    {u"copy", u"copy", 169},
    {u"ordf", u"ordf", 170},
    {u"laquo", u"laquo", 171},
    {u"not", u"not", 172},
    {u"shy", u"shy", 173},
    {u"reg", u"reg", 174},
    {u"macr", u"macr", 175},
    {u"deg", u"deg", 176},
    {u"plusmn", u"plusmn", 177},
    {u"sup2", u"sup2", 178},
    {u"sup3", u"sup3", 179},
    {u"acute", u"acute", 180},
    {u"micro", u"micro", 181},
    {u"para", u"para", 182},
    {u"middot", u"middot", 183},
    {u"cedil", u"cedil", 184},
    {u"sup1", u"sup1", 185},
    {u"ordm", u"ordm", 186},
    {u"raquo", u"raquo", 187},
    {u"frac14", u"frac14", 188},
    {u"frac12", u"frac12", 189},
    {u"frac34", u"frac34", 190},
    {u"iquest", u"iquest", 191},
    {u"agrave", u"Agrave", 192},
    {u"agrave", u"agrave", 224},
    {u"aacute", u"Aacute", 193},
    {u"aacute", u"aacute", 225},
    {u"acirc", u"Acirc", 194},
    {u"acirc", u"acirc", 226},
    {u"atilde", u"Atilde", 195},
    {u"atilde", u"atilde", 227},
    {u"auml", u"Auml", 196},
    {u"auml", u"auml", 228},
    {u"aring", u"Aring", 197},
    {u"aring", u"aring", 229},
    {u"aelig", u"AElig", 198},
    {u"aelig", u"aelig", 230},
    {u"ccedil", u"Ccedil", 199},
    {u"ccedil", u"ccedil", 231},
    {u"egrave", u"Egrave", 200},
    {u"egrave", u"egrave", 232},
    {u"eacute", u"Eacute", 201},
    {u"eacute", u"eacute", 233},
    {u"ecirc", u"Ecirc", 202},
    {u"ecirc", u"ecirc", 234},
    {u"euml", u"Euml", 203},
    {u"euml", u"euml", 235},
    {u"igrave", u"Igrave", 204},
    {u"igrave", u"igrave", 236},
    {u"iacute", u"Iacute", 205},
    {u"iacute", u"iacute", 237},
    {u"icirc", u"Icirc", 206},
    {u"icirc", u"icirc", 238},
    {u"iuml", u"Iuml", 207},
    {u"iuml", u"iuml", 239},
    {u"eth", u"ETH", 208},
    {u"eth", u"eth", 240},
    {u"ntilde", u"Ntilde", 209},
    {u"ntilde", u"ntilde", 241},
    {u"ograve", u"Ograve", 210},
    {u"ograve", u"ograve", 242},
    {u"oacute", u"Oacute", 211},
    {u"oacute", u"oacute", 243},
    {u"ocirc", u"Ocirc", 212},
    {u"ocirc", u"ocirc", 244},
    {u"otilde", u"Otilde", 213},
    {u"otilde", u"otilde", 245},
    {u"ouml", u"Ouml", 214},
    {u"ouml", u"ouml", 246},
    {u"times", u"times", 215},
    {u"oslash", u"Oslash", 216},
    {u"oslash", u"oslash", 248},
    {u"ugrave", u"Ugrave", 217},
    {u"ugrave", u"ugrave", 249},
    {u"uacute", u"Uacute", 218},
    {u"uacute", u"uacute", 250},
    {u"ucirc", u"Ucirc", 219},
    {u"ucirc", u"ucirc", 251},
    {u"uuml", u"Uuml", 220},
    {u"uuml", u"uuml", 252},
    {u"yacute", u"Yacute", 221},
    {u"yacute", u"yacute", 253},
    {u"thorn", u"THORN", 222},
    {u"thorn", u"thorn", 254},
    {u"szlig", u"szlig", 223},
    {u"divide", u"divide", 247},
    {u"yuml", u"Yuml", 376},
    {u"yuml", u"yuml", 255},
    {u"fnof", u"fnof", 402},
    {u"alpha", u"Alpha", 913},
    {u"alpha", u"alpha", 945},
    {u"beta", u"Beta", 914},
    {u"beta", u"beta", 946},
    {u"gamma", u"Gamma", 915},
    {u"gamma", u"gamma", 947},
    {u"delta", u"Delta", 916},
    {u"delta", u"delta", 948},
    {u"epsilon", u"Epsilon", 917},
    {u"epsilon", u"epsilon", 949},
    {u"zeta", u"Zeta", 918},
    {u"zeta", u"zeta", 950},
    {u"eta", u"Eta", 919},
    {u"eta", u"eta", 951},
    {u"theta", u"Theta", 920},
    {u"theta", u"theta", 952},
    {u"iota", u"Iota", 921},
    {u"iota", u"iota", 953},
    {u"kappa", u"Kappa", 922},
    {u"kappa", u"kappa", 954},
    {u"lambda", u"Lambda", 923},
    {u"lambda", u"lambda", 955},
    {u"mu", u"Mu", 924},
    {u"mu", u"mu", 956},
    {u"nu", u"Nu", 925},
    {u"nu", u"nu", 957},
    {u"xi", u"Xi", 926},
    {u"xi", u"xi", 958},
    {u"omicron", u"Omicron", 927},
    {u"omicron", u"omicron", 959},
    {u"pi", u"Pi", 928},
    {u"pi", u"pi", 960},
    {u"rho", u"Rho", 929},
    {u"rho", u"rho", 961},
    {u"sigma", u"Sigma", 931},
    {u"sigma", u"sigma", 963},
    {u"tau", u"Tau", 932},
    {u"tau", u"tau", 964},
    {u"upsilon", u"Upsilon", 933},
    {u"upsilon", u"upsilon", 965},
    {u"phi", u"Phi", 934},
    {u"phi", u"phi", 966},
    {u"chi", u"Chi", 935},
    {u"chi", u"chi", 967},
    {u"psi", u"Psi", 936},
    {u"psi", u"psi", 968},
    {u"omega", u"Omega", 937},
    {u"omega", u"omega", 969},
    {u"sigmaf", u"sigmaf", 962},
    {u"thetasym", u"thetasym", 977},
    {u"upsih", u"upsih", 978},
    {u"piv", u"piv", 982},
    {u"bull", u"bull", 8226},
    {u"hellip", u"hellip", 8230},
    {u"prime", u"Prime", 8243},
    {u"prime", u"prime", 8242},
    {u"oline", u"oline", 8254},
    {u"frasl", u"frasl", 8260},
    {u"weierp", u"weierp", 8472},
    {u"image", u"image", 8465},
    {u"real", u"real", 8476},
    {u"trade", u"trade", 8482},
    {u"alefsym", u"alefsym", 8501},
    {u"larr", u"lArr", 8656},
    {u"larr", u"larr", 8592},
    {u"uarr", u"uArr", 8657},
    {u"uarr", u"uarr", 8593},
    {u"rarr", u"rArr", 8658},
    {u"rarr", u"rarr", 8594},
    {u"darr", u"dArr", 8659},
    {u"darr", u"darr", 8595},
    {u"harr", u"hArr", 8660},
    {u"harr", u"harr", 8596},
    {u"crarr", u"crarr", 8629},
    {u"forall", u"forall", 8704},
    {u"part", u"part", 8706},
    {u"exist", u"exist", 8707},
    {u"empty", u"empty", 8709},
    {u"nabla", u"nabla", 8711},
    {u"isin", u"isin", 8712},
    {u"notin", u"notin", 8713},
    {u"ni", u"ni", 8715},
    {u"prod", u"prod", 8719},
    {u"sum", u"sum", 8721},
    {u"minus", u"minus", 8722},
    {u"lowast", u"lowast", 8727},
    {u"radic", u"radic", 8730},
    {u"prop", u"prop", 8733},
    {u"infin", u"infin", 8734},
    {u"ang", u"ang", 8736},
    {u"and", u"and", 8743},
    {u"or", u"or", 8744},
    {u"cap", u"cap", 8745},
    {u"cup", u"cup", 8746},
    {u"int", u"int", 8747},
    {u"there4", u"there4", 8756},
    {u"sim", u"sim", 8764},
    {u"cong", u"cong", 8773},
    {u"asymp", u"asymp", 8776},
    {u"ne", u"ne", 8800},
    {u"equiv", u"equiv", 8801},
    {u"le", u"le", 8804},
    {u"ge", u"ge", 8805},
    {u"sub", u"sub", 8834},
    {u"sup", u"sup", 8835},
    {u"nsub", u"nsub", 8836},
    {u"sube", u"sube", 8838},
    {u"supe", u"supe", 8839},
    {u"oplus", u"oplus", 8853},
    {u"otimes", u"otimes", 8855},
    {u"perp", u"perp", 8869},
    {u"sdot", u"sdot", 8901},
    {u"lceil", u"lceil", 8968},
    {u"rceil", u"rceil", 8969},
    {u"lfloor", u"lfloor", 8970},
    {u"rfloor", u"rfloor", 8971},
    {u"lang", u"lang", 9001},
    {u"rang", u"rang", 9002},
    {u"loz", u"loz", 9674},
    {u"spades", u"spades", 9824},
    {u"clubs", u"clubs", 9827},
    {u"hearts", u"hearts", 9829},
    {u"diams", u"diams", 9830},
    {u"quot", u"quot", 34},
    {u"amp", u"amp", 38},
    {u"lt", u"lt", 60},
    {u"gt", u"gt", 62},
    {u"oelig", u"OElig", 338},
    {u"oelig", u"oelig", 339},
    {u"scaron", u"Scaron", 352},
    {u"scaron", u"scaron", 353},
    {u"circ", u"circ", 710},
    {u"tilde", u"tilde", 732},
    {u"ensp", u"ensp", 8194},
    {u"emsp", u"emsp", 8195},
    {u"thinsp", u"thinsp", 8201},
    {u"zwnj", u"zwnj", 8204},
    {u"zwj", u"zwj", 8205},
    {u"lrm", u"lrm", 8206},
    {u"rlm", u"rlm", 8207},
    {u"ndash", u"ndash", 8211},
    {u"mdash", u"mdash", 8212},
    {u"lsquo", u"lsquo", 8216},
    {u"rsquo", u"rsquo", 8217},
    {u"sbquo", u"sbquo", 8218},
    {u"ldquo", u"ldquo", 8220},
    {u"rdquo", u"rdquo", 8221},
    {u"bdquo", u"bdquo", 8222},
    {u"dagger", u"Dagger", 8225},
    {u"dagger", u"dagger", 8224},
    {u"permil", u"permil", 8240},
    {u"lsaquo", u"lsaquo", 8249},
    {u"rsaquo", u"rsaquo", 8250},
    {u"euro", u"euro", 8364},
    {u"apos", u"apos", 39},
};
// The number 253 is repeated as the size of EntityBuckets::rows and as the loop limit in
// MakeEntityBuckets. When a row is added or removed, all three must change together.
static_assert(sizeof kNamedEntityTable / sizeof kNamedEntityTable[0] == 253);

// Building and lookup both reduce the sum by this number, so another value would change only how
// rows spread over the buckets, not what is found.
constexpr int kEntityBuckets = 130;

// The hash ignores ASCII case and letter order: "lt" and "LT" both give 108 + 116 = 224, which is
// bucket 94 of 130. Different names may share a bucket, so LookupEntity still compares the whole
// name.
constexpr unsigned FoldedSum(std::u16string_view name) {
  unsigned sum = 0;
  for (char16_t c : name) sum += (c >= u'A' && c <= u'Z') ? c + 32u : c;
  return sum;
}

// Rows of each bucket in table order, as offsets into one array.
struct EntityBuckets {
  // One entry more than there are buckets: bucket k holds the rows from first[k] up to but not
  // including first[k + 1], and the extra entry closes the last bucket. An empty bucket has two
  // equal bounds.
  std::array<std::uint16_t, kEntityBuckets + 1> first{};
  std::array<std::uint16_t, 253> rows{};
};

// A counting sort in three steps: count the rows of each bucket, turn the counts into start
// offsets, then put each row number in its place.
constexpr EntityBuckets MakeEntityBuckets() {
  EntityBuckets b;
  std::array<std::uint16_t, kEntityBuckets> count{};
  for (const auto& e : kNamedEntityTable) ++count[FoldedSum(e.name) % kEntityBuckets];
  // Each start is the previous start plus the previous count: counts of 2, 0 and 3 give the starts
  // 0, 2, 2 and 5.
  for (int i = 0; i < kEntityBuckets; ++i) b.first[i + 1] = static_cast<std::uint16_t>(b.first[i] + count[i]);
  std::array<std::uint16_t, kEntityBuckets> fill{};
  // Going through the table in ascending order keeps table order inside each bucket. LookupEntity
  // relies on this, as it falls back to the first matching row, the capital form.
  for (std::uint16_t r = 0; r < 253; ++r) {
    const unsigned k = FoldedSum(kNamedEntityTable[r].name) % kEntityBuckets;
    // fill[k] is the number of rows already placed in bucket k, so the slot is the bucket's start
    // plus that number.
    b.rows[b.first[k] + fill[k]++] = r;
  }
  return b;
}
// Computed at compile time, so it is ready before any code runs and an index out of range while
// building it would not compile.
constexpr EntityBuckets kEntityBucketTable = MakeEntityBuckets();

// Replaces each character found in the set by its reference and copies the others. An ampersand
// that already starts a reference is escaped again, so the input must be plain text, not markup.
template <std::size_t N>
std::u16string Escape(std::u16string_view text, const char16_t (&set)[N]) {
  std::u16string out;
  // A starting size with room for a little growth; the string enlarges itself when more characters
  // need escaping.
  out.reserve(text.size() + 8);
  for (char16_t c : text) {
    const char16_t* ref = nullptr;
    // N counts the literal's terminating null, so the last element is left out. Otherwise a null
    // in the text would match it and come out as a quote reference.
    for (std::size_t i = 0; i + 1 < N; ++i)
      if (c == set[i]) ref = c == u'<' ? u"&lt;" : c == u'&' ? u"&amp;" : c == u'>' ? u"&gt;" : c == u'\'' ? u"&apos;" : u"&quot;";
    if (ref)
      out += ref;
    else
      out += c;
  }
  return out;
}

// Writes one unit, or a surrogate pair from 0x10000 up. For 0x1F600 the remainder is 0xF600, which
// gives 0xD800 + 0x3D and 0xDC00 + 0x200, that is D83D DE00. The code point must not exceed
// 0x10FFFF, which AppendDecoded checks before calling.
void AppendCodePoint(std::u16string& out, std::uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

// The code point of a character reference body after "#" (folded), 0 when
// there are no digits. At most 8 characters come here, so no overflow.
std::uint32_t NumericReference(std::u16string_view body) {
  std::uint32_t v = 0;
  // The caller has folded the name, so testing the lower-case "x" and "a" to "f" covers capitals
  // as well.
  if (!body.empty() && body[0] == u'x') {
    for (std::size_t i = 1; i < body.size(); ++i) {
      const char16_t c = body[i];
      unsigned d;
      if (c >= u'0' && c <= u'9') d = c - u'0';
      else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
      else break;
      // "x41" becomes 4 * 16 + 1 = 65.
      v = v * 16 + d;
    }
  } else {
    // Reading stops at the first character that is not a digit and keeps what came before: "65z"
    // gives 65. The hexadecimal branch does the same.
    for (char16_t c : body) {
      if (c < u'0' || c > u'9') break;
      v = v * 10 + (c - u'0');
    }
  }
  return v;
}

}  // namespace

// Finds the code point for a name in any ASCII case, 0 if there is none. When exactCase is given,
// the row with that very spelling wins; otherwise the first row that matches without regard to
// case is used. "agrave" gives 224 and "Agrave" 192, while "AGRAVE" matches neither spelling and
// falls back to 192.
std::uint32_t LookupEntity(std::u16string_view name, std::u16string_view exactCase) {
  const unsigned k = FoldedSum(name) % kEntityBuckets;
  std::uint32_t found = 0;
  for (int i = kEntityBucketTable.first[k]; i < kEntityBucketTable.first[k + 1]; ++i) {
    const NamedEntity& e = kNamedEntityTable[kEntityBucketTable.rows[i]];
    const std::u16string_view rowName(e.name);
    // Equal lengths are needed before the comparison below, which indexes both names with the same
    // j.
    if (rowName.size() != name.size()) continue;
    bool same = true;
    for (std::size_t j = 0; j < name.size() && same; ++j) same = FoldAscii(name[j]) == rowName[j];
    if (!same) continue;
    if (exactCase.empty() || exactCase == e.spelling) return e.codePoint;
    // Kept only as a fallback: the search goes on, as a later row may have the exact spelling.
    if (!found) found = e.codePoint;
  }
  return found;
}

// Quotes stay as they are, since they have no special meaning in element data.
std::u16string EscapeData(std::u16string_view text) { return Escape(text, u"<&>"); }
// Both kinds of quote are escaped, so the result fits between either kind.
std::u16string EscapeAttrib(std::u16string_view text) { return Escape(text, u"<&>'\""); }

// Appends to what out already holds, which lets GetNextData join several pieces. The source must
// not be a view into out, because reserve may move its buffer.
void AppendDecoded(std::u16string& out, std::u16string_view s) {
  const std::size_t n = s.size();
  // Enough for the whole result: a reference takes at least 4 units and decodes to at most 2, so
  // decoding never lengthens the text.
  out.reserve(out.size() + n);
  std::size_t i = 0;
  while (i < n) {
    const std::size_t amp = s.find(u'&', i);
    if (amp == std::u16string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, amp - i));
    i = amp;
    // The name runs to ";" within ten characters, ASCII only.
    const std::size_t limit = std::min(n, i + 11);
    std::size_t j = i + 1;
    while (j < limit && s[j] != u';' && s[j] < 0x80) ++j;
    std::uint32_t cp = 0;
    // The limit is tested first, since j may equal n. The last condition refuses "&;", so that
    // name[0] exists below.
    if (j < limit && s[j] == u';' && j > i + 1) {
      // The name has at most 9 characters here, so it fits.
      char16_t folded[10];
      const std::size_t len = j - i - 1;
      // The folded copy serves the numeric reader and the bucket search; the original spelling is
      // passed along separately to tell the two letter cases apart.
      for (std::size_t k = 0; k < len; ++k) folded[k] = FoldAscii(s[i + 1 + k]);
      const std::u16string_view name(folded, len);
      if (name[0] == u'#')
        cp = NumericReference(name.substr(1));
      else
        cp = LookupEntity(name, s.substr(i + 1, len));
    }
    // Beyond the last code point a reference cannot be written in UTF-16.
    if (cp == 0 || cp > 0x10FFFF) {
      // Only the "&" is copied and scanning resumes right behind it, so a reference inside the
      // rejected stretch is still found: "&a&lt;" gives "&a<".
      out += u'&';
      ++i;
      continue;
    }
    AppendCodePoint(out, cp);
    // Continues behind the ";" in the source, so decoded characters are not decoded a second time:
    // "&amp;lt;" gives the text "&lt;".
    i = j + 1;
  }
}

}  // namespace zel::xml
