/*
 * Converts between code page bytes and UTF-16 in both directions. The public functions first turn
 * CP_ACP into CP_UTF8, and UTF-8 goes straight to the text helpers; other numbers are looked up in
 * the name table and served by an iconv descriptor cached for the calling thread. Both conversion
 * loops let iconv run as far as it can, then grow the output buffer or put in a replacement and
 * step over the offending input. Because descriptors are reused, their shift state has to be reset
 * before a new text starts.
 */
#include "platform/base/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>
#include <utility>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"

namespace zel {
namespace {

// Windows code page numbers and the names glibc's iconv knows them by.
struct CodePageName {
  UINT codePage;
  const char* iconvName;
};
// CP_UTF8 has no row because callers handle it before they look here. Several numbers may share
// one converter: 28598 and 38598 both open ISO-8859-8.
constexpr CodePageName kCodePages[] = {
    {37, "IBM037"},        {437, "CP437"},         {500, "IBM500"},         {708, "ISO-8859-6"},
    {720, "CP720"},        {737, "CP737"},         {775, "CP775"},          {850, "CP850"},
    {852, "CP852"},        {855, "CP855"},         {857, "CP857"},          {858, "CP858"},
    {860, "CP860"},        {861, "CP861"},         {862, "CP862"},          {863, "CP863"},
    {864, "CP864"},        {865, "CP865"},         {866, "CP866"},          {869, "CP869"},
    {870, "IBM870"},       {874, "CP874"},         {875, "IBM875"},         {932, "CP932"},
    {936, "CP936"},        {949, "CP949"},         {950, "CP950"},          {1026, "CP1026"},
    {1047, "IBM1047"},     {1140, "IBM1140"},      {1141, "IBM1141"},       {1142, "IBM1142"},
    {1143, "IBM1143"},     {1144, "IBM1144"},      {1145, "IBM1145"},       {1146, "IBM1146"},
    {1147, "IBM1147"},     {1148, "IBM1148"},      {1149, "IBM1149"},       {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},    {1250, "CP1250"},       {1251, "CP1251"},        {1252, "CP1252"},
    {1253, "CP1253"},      {1254, "CP1254"},       {1255, "CP1255"},        {1256, "CP1256"},
    {1257, "CP1257"},      {1258, "CP1258"},       {1361, "JOHAB"},         {10000, "MACINTOSH"},
    {10001, "SHIFT_JIS"},  {10004, "MAC-ARABIC"},  {10006, "MAC-GREEK"},    {10007, "MAC-CYRILLIC"},
    {10010, "MAC-ROMANIA"}, {10017, "MAC-UKRAINIAN"}, {10021, "MAC-THAI"},  {10029, "MAC-CENTRALEUROPE"},
    {10079, "MAC-IS"},     {10081, "MAC-TURKISH"}, {10082, "MAC-CROATIAN"}, {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},   {20127, "US-ASCII"},    {20273, "IBM273"},       {20277, "IBM277"},
    {20278, "IBM278"},     {20280, "IBM280"},      {20284, "IBM284"},       {20285, "IBM285"},
    {20290, "IBM290"},     {20297, "IBM297"},      {20420, "IBM420"},       {20423, "IBM423"},
    {20424, "IBM424"},     {20866, "KOI8-R"},      {20871, "IBM871"},       {20880, "IBM880"},
    {20905, "IBM905"},     {20932, "EUC-JP-MS"},   {20936, "EUC-CN"},       {20949, "EUC-KR"},
    {21025, "CP1025"},     {21866, "KOI8-U"},      {28591, "ISO-8859-1"},   {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},   {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"}, {50220, "ISO-2022-JP"},  {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {50227, "ISO-2022-CN"}, {51932, "EUC-JP"},
    {51936, "EUC-CN"},     {51949, "EUC-KR"},      {54936, "GB18030"},      {65000, "UTF-7"},
};

// Gives nullptr for a number without a row. A row alone does not prove support, since iconv_open
// can still refuse the name.
const char* IconvName(UINT codePage) {
  for (const auto& e : kCodePages)
    if (e.codePage == codePage) return e.iconvName;
  return nullptr;
}

// Lets unique_ptr own a descriptor. It would also close the failure value -1, which is not null,
// so Converter filters that out before wrapping.
struct IconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// Opening a converter loads a gconv module; keep them per thread, as iconv
// descriptors carry shift state and must not be shared between threads.
iconv_t Converter(UINT codePage, bool toWide) {
  // The map owns the descriptors and closes them when the thread ends, so callers must neither
  // close the result nor hand it to another thread.
  thread_local std::map<std::pair<UINT, bool>, IconvHandle> cache;
  // A descriptor converts one way only, so the direction is part of the key and a code page can
  // take two entries.
  const auto key = std::make_pair(codePage, toWide);
  if (auto it = cache.find(key); it != cache.end()) {
    iconv(it->second.get(), nullptr, nullptr, nullptr, nullptr);  // reset shift state
    return it->second.get();
  }
  const char* name = IconvName(codePage);
  if (!name) return nullptr;
  iconv_t cd = toWide ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
  // Failures are not cached, so an unavailable converter is tried again at the next call.
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return cache.emplace(key, IconvHandle(cd)).first->second.get();
}

// Must run before any lookup: CP_ACP is 0, which the table does not hold, and becomes 65001.
UINT Resolve(UINT codePage) { return codePage == CP_ACP ? CP_UTF8 : codePage; }

// Returns false so that a caller can set the error and fail in one statement.
bool RefuseCodePage() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

// Answers by opening the bytes-to-UTF-16 converter, which then stays cached for a later
// MultiByteToWide on this thread. An unsupported page gives false without setting the last error.
bool IsCodePageSupported(UINT codePage) {
  codePage = Resolve(codePage);
  return codePage == CP_UTF8 || Converter(codePage, true) != nullptr;
}

// Replaces what `out` held, but leaves it alone when the code page is refused. The converter
// writes UTF-16LE bytes to a scratch string, and these are joined into units at the end.
bool MultiByteToWide(UINT codePage, std::string_view bytes, std::u16string& out, bool* invalidSeen) {
  codePage = Resolve(codePage);
  if (invalidSeen) *invalidSeen = false;
  if (codePage == CP_UTF8) {
    out = Utf8ToUtf16(bytes, invalidSeen);
    return true;
  }
  iconv_t cd = Converter(codePage, true);
  if (!cd) return RefuseCodePage();

  // Room for two UTF-16 units per input byte plus eight spare: 3 bytes of input get 28 bytes, or
  // 14 units.
  std::string wide(bytes.size() * 4 + 16, '\0');
  // iconv's signature wants a non-const pointer, though it only advances the pointer and does not
  // write to the input.
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* outPtr = wide.data();
  std::size_t outLeft = wide.size();
  auto putReplacement = [&] {
    // U+FFFD goes out low byte first, as the rest of the buffer does. The caller makes room
    // beforehand, so that the character is not dropped here.
    if (outLeft < 2) return;
    *outPtr++ = static_cast<char>(0xFD);
    *outPtr++ = static_cast<char>(0xFF);
    outLeft -= 2;
  };
  while (inLeft > 0) {
    // Any result but -1 means the whole input was taken. On failure iconv has already moved both
    // pointers past what it converted, so the next turn resumes there.
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {  // cannot happen with 4 units per byte, but never overrun
      // Resizing may move the buffer, so the position is kept as an offset and the pointer rebuilt
      // from it.
      const std::size_t used = static_cast<std::size_t>(outPtr - wide.data());
      wide.resize(wide.size() * 2);
      outPtr = wide.data() + used;
      outLeft = wide.size() - used;
      continue;
    }
    // EILSEQ or EINVAL (truncated sequence at the end): one replacement, skip a byte.
    if (invalidSeen) *invalidSeen = true;
    if (outLeft < 2) {
      const std::size_t used = static_cast<std::size_t>(outPtr - wide.data());
      wide.resize(wide.size() * 2);
      outPtr = wide.data() + used;
      outLeft = wide.size() - used;
    }
    putReplacement();
    // Skipping a single byte lets decoding pick up again at the very next one: in US-ASCII the
    // bytes 61 80 62 become U+0061, U+FFFD, U+0062.
    ++in;
    --inLeft;
  }
  // Flush a stateful converter.
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  const std::size_t units = static_cast<std::size_t>(outPtr - wide.data()) / 2;
  out.resize(units);
  // Joining the bytes by shifts gives the same units whatever the host's byte order: FD FF becomes
  // 0xFFFD.
  for (std::size_t i = 0; i < units; ++i)
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(wide[2 * i]) |
                                   static_cast<unsigned char>(wide[2 * i + 1]) << 8);
  return true;
}

bool WideToMultiByte(UINT codePage, std::u16string_view text, std::string& out, bool* usedDefaultChar) {
  codePage = Resolve(codePage);
  if (usedDefaultChar) *usedDefaultChar = false;
  if (codePage == CP_UTF8) {
    out = Utf16ToUtf8(text);
    if (usedDefaultChar) {
      // Lone surrogates cannot be written: they became U+FFFD.
      for (std::size_t i = 0; i < text.size(); ++i) {
        // A high surrogate followed by a low one is a valid pair and is stepped over whole; a
        // surrogate on its own sets the flag.
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
          ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
          *usedDefaultChar = true;
        }
      }
    }
    return true;
  }
  iconv_t cd = Converter(codePage, false);
  if (!cd) return RefuseCodePage();

  // Lays the text out as UTF-16LE bytes, the form the converter was opened for: U+20AC becomes AC
  // 20.
  std::string wide(text.size() * 2, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    wide[2 * i] = static_cast<char>(text[i] & 0xFF);
    wide[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  out.assign(text.size() * 4 + 16, '\0');
  char* in = wide.data();
  std::size_t inLeft = wide.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  // Every resize in the loop goes through here, because outPtr and outLeft are stale once the
  // string has moved.
  auto grow = [&] {
    const std::size_t used = static_cast<std::size_t>(outPtr - out.data());
    out.resize(out.size() * 2 + 16);
    outPtr = out.data() + used;
    outLeft = out.size() - used;
  };
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      grow();
      continue;
    }
    // A character the code page lacks (or a lone surrogate): the default
    // character, written in the converter's initial state.
    if (usedDefaultChar) *usedDefaultChar = true;
    while (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1) && errno == E2BIG) grow();
    // The reset above may have used up the last free byte.
    if (outLeft < 1) grow();
    *outPtr++ = '?';
    --outLeft;
    // iconv stops with `in` at the start of the character it refused, so the unit read here is
    // that character's first.
    const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8);
    std::size_t skip = 2;
    if (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 4) {
      const char16_t low = static_cast<char16_t>(static_cast<unsigned char>(in[2]) | static_cast<unsigned char>(in[3]) << 8);
      // A whole pair counts as one character and gives one '?': D83D DE00 skips 4 bytes, while
      // D83D 0041 skips 2 and still converts the 'A'.
      if (low >= 0xDC00 && low <= 0xDFFF) skip = 4;
    }
    in += skip;
    inLeft -= skip;
  }
  while (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1) && errno == E2BIG) grow();
  // The reset just before may add a closing shift sequence, so the length is taken only after it.
  out.resize(static_cast<std::size_t>(outPtr - out.data()));
  return true;
}

}  // namespace zel
