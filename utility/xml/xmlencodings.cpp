// Encoding names and code pages, byte-order marks, the encoding a text
// declares, and UTF-32, which the engine converts itself.
#include <array>
#include <cstdint>

#include "platform/base/wtext.h"
#include "utility/xml/internal/xmltext.h"

namespace zel::xml {

// The number after the bytes is how many of them belong to the mark. The UTF-16 marks have two,
// and their third byte is filler for the fixed-size array.
const ByteOrderMark kByteOrderMarkTable[3] = {
    {{0xEF, 0xBB, 0xBF}, 3, u"UTF-8", kBomUtf8},
    {{0xFF, 0xFE, 0}, 2, u"UTF-16LE", kBomUtf16Le},
    {{0xFE, 0xFF, 0}, 2, u"UTF-16BE", kBomUtf16Be},
};

namespace {

struct EncodingName {
  const char16_t* name;  // lower case
  UINT codePage;
};

// Several names may share a code page. The rows need no sorted order, since lookups go through the
// bucket table built from them below. A name has to be stored in lower case, because the key is
// folded before it is compared and a capital letter here would never match. Nothing is trimmed
// either: a name with a trailing space matches just a row that has that space.
constexpr EncodingName kEncodingNameTable[] = {
    {u"cp154", 154},
    {u"csptcp154", 154},
    {u"cyrillic-asian", 154},
    {u"pt154", 154},
    {u"ptcp154", 154},
    {u"codepage437", 437},
    {u"cp437", 437},
    {u"cspc8", 437},
    {u"cspc8codepage437", 437},
    {u"ibm437", 437},
    {u"asmo-708", 708},
    {u"dos-720", 720},
    {u"cp737", 737},
    {u"ibm737", 737},
    {u"cp500", 775},
    {u"cp775", 775},
    {u"csibm500", 775},
    {u"cspc775baltic", 775},
    {u"ebcdic-cp-be", 775},
    {u"ebcdic-cp-ch", 775},
    {u"ibm775", 775},
    {u"cp850", 850},
    {u"cspc850multilingual", 850},
    {u"ibm850", 850},
    {u"cp852", 852},
    {u"cspcp852", 852},
    {u"ibm852", 852},
    {u"cp853", 853},
    {u"cp855", 855},
    {u"csibm855", 855},
    {u"ibm855", 855},
    {u"cp857", 857},
    {u"csibm857", 857},
    {u"ibm857", 857},
    {u"ccsid00858", 858},
    {u"cp00858", 858},
    {u"cp858", 858},
    {u"ibm00858", 858},
    {u"pc-multilingual-850+euro", 858},
    {u"cp860", 860},
    {u"csibm860", 860},
    {u"ibm860", 860},
    {u"cp-is", 861},
    {u"cp861", 861},
    {u"csibm861", 861},
    {u"ibm861", 861},
    {u"cp862", 862},
    {u"cspc862latinhebrew", 862},
    {u"dos-862", 862},
    {u"ibm862", 862},
    {u"cp863", 863},
    {u"csibm863", 863},
    {u"ibm863", 863},
    {u"cp864", 864},
    {u"csibm864", 864},
    {u"ibm864", 864},
    {u"cp865", 865},
    {u"csibm865", 865},
    {u"ibm865", 865},
    {u"cp866", 866},
    {u"csibm866", 866},
    {u"ibm866", 866},
    {u"cp-gr", 869},
    {u"cp869", 869},
    {u"csibm869", 869},
    {u"ibm869", 869},
    {u"cp874", 874},
    {u"dos-874", 874},
    {u"iso-8859-11", 874},
    {u"tis-620", 874},
    {u"windows-874", 874},
    {u"cp932", 932},
    {u"csshiftjis", 932},
    {u"cswindows31j", 932},
    {u"ms932", 932},
    {u"ms_kanji", 932},
    {u"shifft_jis", 932},
    {u"shifft_jis-ms", 932},
    {u"shift-jis", 932},
    {u"shift_jis", 932},
    {u"sjis", 932},
    {u"sjis-ms", 932},
    {u"sjis-open", 932},
    {u"sjis-win", 932},
    {u"windows-31j", 932},
    {u"windows-932", 932},
    {u"x-ms-cp932", 932},
    {u"x-sjis", 932},
    {u"chinese", 936},
    {u"cn-gb", 936},
    {u"cp936", 936},
    {u"csgb2312", 936},
    {u"csgb231280", 936},
    {u"csiso58gb231280", 936},
    {u"gb2312", 936},
    {u"gb2312-80", 936},
    {u"gb231280", 936},
    {u"gb_2312-80", 936},
    {u"gbk", 936},
    {u"iso-ir-58", 936},
    {u"ms936", 936},
    {u"windows-936", 936},
    {u"cp949", 949},
    {u"csksc56011987", 949},
    {u"iso-ir-149", 949},
    {u"korean", 949},
    {u"ks-c-5601", 949},
    {u"ks-c5601", 949},
    {u"ks_c_5601", 949},
    {u"ks_c_5601-1987", 949},
    {u"ks_c_5601-1989", 949},
    {u"ks_c_5601_1987", 949},
    {u"ksc5601", 949},
    {u"ksc_5601", 949},
    {u"uhc", 949},
    {u"big5", 950},
    {u"big5-hkscs", 950},
    {u"cn-big5", 950},
    {u"cp950", 950},
    {u"csbig5", 950},
    {u"x-x-big5", 950},
    {u"cp1125", 1125},
    {u"cp1133", 1133},
    {u"ibm-cp1133", 1133},
    {u"cp1200", 1200},
    {u"ucs-2", 1200},
    {u"ucs-2le", 1200},
    {u"unicode", 1200},
    {u"utf-16", 1200},
    {u"utf-16le", 1200},
    {u"utf16", 1200},
    {u"utf16le", 1200},
    {u"cp1201", 1201},
    {u"ucs-2be", 1201},
    {u"unicodefffe", 1201},
    {u"utf-16be", 1201},
    {u"utf16be", 1201},
    {u"cp1250", 1250},
    {u"ms-ee", 1250},
    {u"windows-1250", 1250},
    {u"x-cp1250", 1250},
    {u"cp1251", 1251},
    {u"ms-cyrl", 1251},
    {u"windows-1251", 1251},
    {u"x-cp1251", 1251},
    {u"cp1252", 1252},
    {u"ms-ansi", 1252},
    {u"windows-1252", 1252},
    {u"x-ansi", 1252},
    {u"cp1253", 1253},
    {u"ms-greek", 1253},
    {u"windows-1253", 1253},
    {u"cp1254", 1254},
    {u"ms-turk", 1254},
    {u"windows-1254", 1254},
    {u"cp1255", 1255},
    {u"ms-hebr", 1255},
    {u"windows-1255", 1255},
    {u"cp1256", 1256},
    {u"cp1256 ", 1256},
    {u"ms-arab", 1256},
    {u"windows-1256", 1256},
    {u"cp1257", 1257},
    {u"winbaltrim", 1257},
    {u"windows-1257", 1257},
    {u"cp1258", 1258},
    {u"windows-1258", 1258},
    {u"cp1361", 1361},
    {u"johab", 1361},
    {u"csmacintosh", 10000},
    {u"mac", 10000},
    {u"macintosh", 10000},
    {u"x-mac-japanese", 10001},
    {u"x-mac-chinesetrad", 10002},
    {u"x-mac-korean", 10003},
    {u"x-mac-arabic", 10004},
    {u"x-mac-hebrew", 10005},
    {u"x-mac-greek", 10006},
    {u"x-mac-cyrillic", 10007},
    {u"x-mac-chinesesimp", 10008},
    {u"x-mac-romanian", 10010},
    {u"x-mac-ukrainian", 10017},
    {u"x-mac-thai", 10021},
    {u"x-mac-ce", 10029},
    {u"x-mac-icelandic", 10079},
    {u"x-mac-turkish", 10081},
    {u"x-mac-croatian", 10082},
    {u"cp12000", 12000},
    {u"utf-32", 12000},
    {u"utf-32le", 12000},
    {u"utf32", 12000},
    {u"utf32le", 12000},
    {u"cp12001", 12001},
    {u"utf-32be", 12001},
    {u"utf32be", 12001},
    {u"x-chinese-cns", 20000},
    {u"x-chinese_cns", 20000},
    {u"x-cp20001", 20001},
    {u"x-cp20003", 20003},
    {u"x-cp20004", 20004},
    {u"x-cp20005", 20005},
    {u"x-chinese-eten", 20002},
    {u"x_chinese-eten", 20002},
    {u"x-ia5", 20105},
    {u"x-ia5-german", 20106},
    {u"x-ia5-swedish", 20107},
    {u"x-ia5-norwegian", 20108},
    {u"ansi_x3.4-1968", 20127},
    {u"ansi_x3.4-1986", 20127},
    {u"ascii", 20127},
    {u"cp367", 20127},
    {u"csascii", 20127},
    {u"ibm367", 20127},
    {u"iso-ir-6", 20127},
    {u"iso-ir-6us", 20127},
    {u"iso646-us", 20127},
    {u"iso_646.irv:1991", 20127},
    {u"us", 20127},
    {u"us-ascii", 20127},
    {u"x-cp20261", 20261},
    {u"x-cp20269", 20269},
    {u"x-cp20936", 20936},
    {u"x-cp20949", 20949},
    {u"cskoi8r", 20866},
    {u"koi", 20866},
    {u"koi8", 20866},
    {u"koi8-r", 20866},
    {u"koi8r", 20866},
    {u"cseucpkdfmtjapanese", 20932},
    {u"euc-jp", 20932},
    {u"extended_unix_code_packed_format_for_japanese", 20932},
    {u"koi8-ru", 21866},
    {u"koi8-u", 21866},
    {u"cp819", 28591},
    {u"csisolatin1", 28591},
    {u"ibm819", 28591},
    {u"iso-8859-1", 28591},
    {u"iso-ir-100", 28591},
    {u"iso8859-1", 28591},
    {u"iso_8859-1", 28591},
    {u"iso_8859-1:1987", 28591},
    {u"l1", 28591},
    {u"latin1", 28591},
    {u"csisolatin2", 28592},
    {u"iso-8859-2", 28592},
    {u"iso-ir-101", 28592},
    {u"iso8859-2", 28592},
    {u"iso_8859-2", 28592},
    {u"iso_8859-2:1987", 28592},
    {u"l2", 28592},
    {u"latin2", 28592},
    {u"csisolatin3", 28593},
    {u"iso-8859-3", 28593},
    {u"iso-ir-109", 28593},
    {u"iso8859-3", 28593},
    {u"iso_8859-3", 28593},
    {u"iso_8859-3:1988", 28593},
    {u"l3", 28593},
    {u"latin3", 28593},
    {u"csisolatin4", 28594},
    {u"iso-8859-4", 28594},
    {u"iso-ir-110", 28594},
    {u"iso8859-4", 28594},
    {u"iso_8859-4", 28594},
    {u"iso_8859-4:1988", 28594},
    {u"l4", 28594},
    {u"latin4", 28594},
    {u"csisolatin5", 28595},
    {u"csisolatincyrillic", 28595},
    {u"cyrillic", 28595},
    {u"iso-8859-5", 28595},
    {u"iso-ir-144", 28595},
    {u"iso8859-5", 28595},
    {u"iso_8859-5", 28595},
    {u"iso_8859-5:1988", 28595},
    {u"arabic", 28596},
    {u"csisolatinarabic", 28596},
    {u"ecma-114", 28596},
    {u"iso-8859-6", 28596},
    {u"iso-ir-127", 28596},
    {u"iso8859-6", 28596},
    {u"iso_8859-6", 28596},
    {u"iso_8859-6:1987", 28596},
    {u"csisolatingreek", 28597},
    {u"ecma-118", 28597},
    {u"elot_928", 28597},
    {u"greek", 28597},
    {u"greek8", 28597},
    {u"iso-8859-7", 28597},
    {u"iso-ir-126", 28597},
    {u"iso8859-7", 28597},
    {u"iso_8859-7", 28597},
    {u"iso_8859-7:1987", 28597},
    {u"csisolatinhebrew", 28598},
    {u"hebrew", 28598},
    {u"iso-8859-8", 28598},
    {u"iso-ir-138", 28598},
    {u"iso8859-8", 28598},
    {u"iso_8859-8", 28598},
    {u"iso_8859-8:1988", 28598},
    {u"visual", 28598},
    {u"iso-8859-9", 28599},
    {u"iso-ir-148", 28599},
    {u"iso8859-9", 28599},
    {u"iso_8859-9", 28599},
    {u"iso_8859-9:1989", 28599},
    {u"l5", 28599},
    {u"latin5", 28599},
    {u"iso-8859-13", 28603},
    {u"iso8859-13", 28603},
    {u"iso-8859-15", 28605},
    {u"iso8859-15", 28605},
    {u"iso_8859-15", 28605},
    {u"l9", 28605},
    {u"latin-9", 28605},
    {u"latin9", 28605},
    {u"x-europa", 29001},
    {u"iso-8859-8-i", 38598},
    {u"iso8859-8-i", 38598},
    {u"logical", 38598},
    {u"iso-2022-jp", 50220},
    {u"_iso-2022-jp", 50221},
    {u"cp50221", 50221},
    {u"csiso2022jp", 50221},
    {u"iso-2022-jp-ms", 50221},
    {u"iso2022-jp-ms", 50221},
    {u"ms50221", 50221},
    {u"windows-50221", 50221},
    {u"_iso-2022-jp$sio", 50222},
    {u"csiso2022kr", 50225},
    {u"iso-2022-kr", 50225},
    {u"iso2022-kr", 50225},
    {u"x-cp50227", 50227},
    {u"cp51932", 51932},
    {u"ms51932", 51932},
    {u"windows-51932", 51932},
    {u"x-euc", 51932},
    {u"x-euc-jp", 51932},
    {u"euc-cn", 51936},
    {u"x-euc-cn", 51936},
    {u"cseuckr", 51949},
    {u"euc-kr", 51949},
    {u"hz-gb-2312", 52936},
    {u"gb18030", 54936},
    {u"iso-4873:1986", 54936},
    {u"x-iscii-de", 57002},
    {u"x-iscii-be", 57003},
    {u"x-iscii-ta", 57004},
    {u"x-iscii-te", 57005},
    {u"x-iscii-as", 57006},
    {u"x-iscii-or", 57007},
    {u"x-iscii-ka", 57008},
    {u"x-iscii-ma", 57009},
    {u"x-iscii-gu", 57010},
    {u"x-iscii-pa", 57011},
    {u"csunicode11utf7", 65000},
    {u"unicode-1-1-utf-7", 65000},
    {u"utf-7", 65000},
    {u"x-unicode-2-0-utf-7", 65000},
    {u"cp65001", 65001},
    {u"unicode-1-1-utf-8", 65001},
    {u"unicode-2-0-utf-8", 65001},
    {u"utf-8", 65001},
    {u"utf8", 65001},
    {u"x-unicode-2-0-utf-8", 65001},
};
constexpr int kEncodingNames = sizeof kEncodingNameTable / sizeof kEncodingNameTable[0];
// Pins the number of rows, so adding or removing one must be matched by a change here. Row numbers
// are stored as 16-bit values, which 365 rows fit with ease.
static_assert(kEncodingNames == 365);

// The builder and the lookup must reduce sums by this same number, or names would be sought in the
// wrong bucket. With 365 names a bucket holds between two and three rows on average.
constexpr int kEncodingBuckets = 155;

// Adds up the code units, so the order of letters does not count and different names can share a
// sum; the lookup therefore still compares whole names. For "l1" the sum is 108 + 49 = 157, which
// falls into bucket 157 % 155 = 2. Being constexpr, it serves both the table built at compile time
// and the keys looked up at run time.
constexpr unsigned Sum(std::u16string_view name) {
  unsigned sum = 0;
  for (char16_t c : name) sum += c;
  return sum;
}

// The rows of all buckets lie one after another in rows, and those of bucket k run from first[k]
// up to, not including, first[k + 1]. The extra entry in first gives the last bucket an end too.
// An empty bucket has two equal bounds.
struct EncodingBuckets {
  std::array<std::uint16_t, kEncodingBuckets + 1> first{};
  std::array<std::uint16_t, kEncodingNames> rows{};
};

// A counting sort in three passes: count the names per bucket, add the counts up to get where the
// buckets begin, then drop each row number into its bucket.
constexpr EncodingBuckets MakeEncodingBuckets() {
  EncodingBuckets b;
  std::array<std::uint16_t, kEncodingBuckets> count{};
  for (const auto& e : kEncodingNameTable) ++count[Sum(e.name) % kEncodingBuckets];
  // Running totals: counts of 2, 0 and 3 give the bounds 0, 2, 2 and 5.
  for (int i = 0; i < kEncodingBuckets; ++i) b.first[i + 1] = static_cast<std::uint16_t>(b.first[i] + count[i]);
  std::array<std::uint16_t, kEncodingBuckets> fill{};
  for (std::uint16_t r = 0; r < kEncodingNames; ++r) {
    const unsigned k = Sum(kEncodingNameTable[r].name) % kEncodingBuckets;
    // fill[k] counts the rows already placed in bucket k, so rows of one bucket keep their table
    // order.
    b.rows[b.first[k] + fill[k]++] = r;
  }
  return b;
}
// Computed by the compiler, so lookups work even during static initialization and nothing is built
// at run time.
constexpr EncodingBuckets kEncodingBucketTable = MakeEncodingBuckets();

// Folds just the text, so the prefix must be passed in lower case. An empty prefix matches any
// text.
bool StartsWithIgnoreCase(std::u16string_view text, std::u16string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
    if (FoldAscii(text[i]) != lowerPrefix[i]) return false;
  return true;
}

// The value after "charset=" in a meta tag's content, up to ";" or space.
std::u16string CharsetOf(std::u16string_view content) {
  for (std::size_t i = 0; i + 7 <= content.size(); ++i) {
    if (!StartsWithIgnoreCase(content.substr(i), u"charset")) continue;
    std::size_t j = i + 7;
    while (j < content.size() && IsXmlSpace(content[j])) ++j;
    // The word without an "=" behind it is not the parameter, and the search goes on from the next
    // character.
    if (j >= content.size() || content[j] != u'=') continue;
    ++j;
    while (j < content.size() && IsXmlSpace(content[j])) ++j;
    std::size_t e = j;
    while (e < content.size() && content[e] != u';' && !IsXmlSpace(content[e]) && content[e] != u'"' &&
           content[e] != u'\'')
      ++e;
    return std::u16string(content.substr(j, e - j));
  }
  return {};
}

// An attribute without a value has a negative valueStart and gives an empty view, the same as an
// empty value. The view points into t and lives no longer than that text.
std::u16string_view AttrValue(const char16_t* t, const AttrSpan& a) {
  if (a.valueStart < 0) return {};
  return std::u16string_view(t + a.valueStart, static_cast<std::size_t>(a.valueEnd - a.valueStart));
}

std::u16string_view AttrName(const char16_t* t, const AttrSpan& a) {
  return std::u16string_view(t + a.nameStart, static_cast<std::size_t>(a.nameEnd - a.nameStart));
}

}  // namespace

// Returns 0 for an unknown name, an empty one, or one of 100 or more characters, which would not
// fit the buffer. "UTF-8" is folded to "utf-8", whose sum 436 leads to bucket 126, and the full
// comparison there finds 65001.
UINT LookupEncodingName(std::u16string_view name) {
  if (name.empty() || name.size() >= 100) return 0;
  char16_t folded[100];
  for (std::size_t i = 0; i < name.size(); ++i) folded[i] = FoldAscii(name[i]);
  const std::u16string_view key(folded, name.size());
  const unsigned k = Sum(key) % kEncodingBuckets;
  for (int i = kEncodingBucketTable.first[k]; i < kEncodingBucketTable.first[k + 1]; ++i) {
    const EncodingName& e = kEncodingNameTable[kEncodingBucketTable.rows[i]];
    if (key == e.name) return e.codePage;
  }
  return 0;
}

// The prefix test is case-sensitive. A name that begins with "UTF-32" in capitals gets
// kCodePageUtf32 unless it is exactly "UTF-32BE"; a spelling such as "utf-32be" goes through the
// table and gives 12001.
UINT CodePageOfEncoding(std::u16string_view name) {
  if (name.starts_with(u"UTF-32")) return name == u"UTF-32BE" ? kCodePageUtf32Be : kCodePageUtf32;
  return LookupEncodingName(name);
}

// Picks out UTF-7, UTF-8, gb18030 and a number of multibyte pages, plus the range 57002 to 57011
// with both ends included. Any other number, 0 among them, gives false.
bool CannotReportLoss(UINT cp) {
  switch (cp) {
    case 50220: case 50221: case 50222: case 50225: case 50227: case 50229: case 52936: case 54936:
    case 65000: case 65001:
      return true;
    default:
      return cp >= 57002 && cp <= 57011;
  }
}

// Looks in two places: the encoding attribute of an XML declaration at offset 0, or a meta tag in
// a text whose first element is html. The tokenizer is stopped as soon as the answer is known. An
// empty result stands for no declaration as well as for a tokenizer error met before one was
// found.
std::u16string DeclaredEncoding(std::u16string_view text) {
  ResultLog none(nullptr);
  Tokenizer tok(text, none);
  const char16_t* t = text.data();
  bool html = false;
  for (;;) {
    const Node node = tok.Next();
    if (node.type == kNodeEnd || node.type == kNodeError) return {};
    if (node.type == kNodeProcessingInstruction && node.start == 0) {
      // "<?xml ... ?>": read its attributes between the target and "?>".
      if (!EqualsIgnoreAsciiCase(ReadTagName(t, 1, node.end - 2), u"xml")) continue;
      // The "?" at offset 1 takes the place that "<" has for an ordinary tag, so the reader sees
      // xml as the tag name. The end leaves out "?>". A declaration without an encoding ends the
      // search with an empty result.
      AttrReader attrs(t, 1, node.end - 2);
      AttrSpan a;
      while (attrs.Next(a))
        if (EqualsIgnoreAsciiCase(AttrName(t, a), u"encoding")) return std::u16string(AttrValue(t, a));
      return {};
    }
    // The text after "<". A node without a name may have a nameEnd that is not behind its start;
    // the test keeps the length from going negative and turning into a huge size. For an end tag
    // this view begins with "/", which is why the head test below skips two characters.
    const std::u16string_view name(t + node.start + 1, static_cast<std::size_t>(node.nameEnd > node.start ? node.nameEnd - node.start - 1 : 0));
    if (!html) {
      if (node.type != kNodeElement) continue;
      // Comments, text and other nodes may come first, but the first element decides: anything but
      // html ends the search.
      if (!EqualsIgnoreAsciiCase(name, u"html")) return {};
      html = true;
      continue;
    }
    if (node.type == kNodeEndTag && EqualsIgnoreAsciiCase(std::u16string_view(t + node.start + 2, static_cast<std::size_t>(node.nameEnd - node.start - 2)), u"head"))
      return {};
    if (node.type != kNodeElement || !EqualsIgnoreAsciiCase(name, u"meta")) continue;
    AttrReader attrs(t, node.start, node.end - 1);
    AttrSpan a;
    // http-equiv and content may come in either order, so both findings are kept until the whole
    // tag has been read. A tag that yields just one of them is passed over and the search
    // continues with the next meta.
    bool contentType = false;
    std::u16string charset;
    while (attrs.Next(a)) {
      const auto attrName = AttrName(t, a);
      if (EqualsIgnoreAsciiCase(attrName, u"http-equiv"))
        contentType = EqualsIgnoreAsciiCase(AttrValue(t, a), u"Content-Type");
      else if (EqualsIgnoreAsciiCase(attrName, u"content"))
        charset = CharsetOf(AttrValue(t, a));
    }
    if (contentType && !charset.empty()) return charset;
  }
}

// Turns four bytes at a time into one or two UTF-16 units. Values above 0x10FFFF and surrogate
// values become "?", so bad input does not stop the conversion. A byte-order mark is converted
// like any other character; a caller that does not want it has to strip it first.
std::u16string Utf32ToWide(std::string_view bytes, bool bigEndian) {
  std::u16string out;
  out.reserve(bytes.size() / 4 + 1);
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 4 * 4;
  for (std::size_t i = 0; i < whole; i += 4) {
    // The top byte is widened to unsigned before the shift by 24, because shifting a promoted int
    // that far could reach its sign bit.
    const std::uint32_t cp = bigEndian ? (std::uint32_t{b[i]} << 24 | b[i + 1] << 16 | b[i + 2] << 8 | b[i + 3])
                                       : (std::uint32_t{b[i + 3]} << 24 | b[i + 2] << 16 | b[i + 1] << 8 | b[i]);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += u'?';
    } else if (cp >= 0x10000) {
      // Splits the value into a surrogate pair. 0x1F600 less 0x10000 is 0xF600; its upper bits
      // 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  // Ten bytes, for example, make two whole units and one "?" for the two bytes left over.
  if (whole != bytes.size()) out += u'?';  // a cut last unit
  return out;
}

// Joins surrogate pairs and writes four bytes per character, without a byte-order mark. A
// surrogate that has no partner is written as "?" and sets lost, which may be null and is
// otherwise reset to false at the start.
std::string WideToUtf32(std::u16string_view text, bool bigEndian, bool* lost) {
  std::string out;
  out.reserve(text.size() * 4);
  if (lost) *lost = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // The reverse of the split above: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The second unit is then skipped, as it is already used.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = u'?';
      if (lost) *lost = true;
    }
    // Lowest byte first: 0x1F600 is stored as 00 F6 01 00, and big-endian output writes the four
    // in reverse. Most characters contain zero bytes, so the append needs the explicit length.
    const char b[4] = {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8 & 0xFF),
                       static_cast<char>(cp >> 16 & 0xFF), static_cast<char>(cp >> 24)};
    if (bigEndian)
      out.append({b[3], b[2], b[1], b[0]});
    else
      out.append(b, 4);
  }
  return out;
}

}  // namespace zel::xml
