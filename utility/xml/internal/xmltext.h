// Text rules of the XML document engine: the tokenizer, the result log,
// escaping and reference decoding, encoding names and byte-order marks.
// Shared by the engine's files; not part of the library's interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace zel::xml {

// Node kinds as the engine stores them in its node type field.
enum NodeType : int {
  kNodeEndTag = 0,
  kNodeElement = 1,
  kNodeText = 2,
  kNodeWhitespace = 4,
  kNodeCData = 8,
  kNodeProcessingInstruction = 16,
  kNodeComment = 32,
  kNodeDocType = 64,
  kNodeError = -1,
  kNodeEnd = -2,
};

constexpr bool IsXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// A start tag's name begins with a letter, ':', '_' or anything from '{' up.
constexpr bool IsNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u':' || c == u'_' || c >= u'{';
}

// Tag names run to the first of " \t\n\r/>".
constexpr bool EndsTokenName(char16_t c) { return IsXmlSpace(c) || c == u'/' || c == u'>'; }

// " \t\n\r<>=\\/?!\"';": where a tag or attribute name ends when reading tags.
constexpr bool EndsReadName(char16_t c) {
  switch (c) {
    case u' ': case u'\t': case u'\n': case u'\r': case u'<': case u'>': case u'=': case u'\\':
    case u'/': case u'?': case u'!': case u'"': case u'\'': case u';':
      return true;
    default:
      return false;
  }
}

// The result log: one empty element per record, appended while the log is
// at most 999 characters long. A null target discards everything.
class ResultLog {
 public:
  explicit ResultLog(std::u16string* target) : m_target(target) {}
  struct Attr {
    const char16_t* name;
    std::u16string_view value;
  };
  void Add(std::u16string_view record, std::initializer_list<Attr> attrs = {});
  void AddNumber(std::u16string_view record, const char16_t* name, std::int64_t value);
  bool enabled() const { return m_target != nullptr; }

 private:
  std::u16string* m_target;
};

std::u16string Decimal(std::int64_t value);

// The first ten kinds of GetError's table: faults of a parse.
void LogUnterminated(ResultLog& log, const char16_t* type, int offset);

// A start tag scanned from its "<": where it ends (one past ">"), where its
// name ends, and whether it is an empty-element tag. tagEnd is -1 when the
// text ends inside the tag.
struct StartTagScan {
  int tagEnd;
  int nameEnd;
  bool empty;
};
// (ScanStartTag is in xmlscan.h.)

// One node from the tokenizer. For start tags `nameEnd` ends the name and
// `empty` tells an empty-element tag; for end tags `nameEnd` ends the name.
struct Node {
  int type;
  int start;
  int end;  // one past the node's last character
  int nameEnd;
  bool empty;
};

// Cuts a text into nodes one at a time; faults go to the log with offsets
// counted from the start of `text`.
class Tokenizer {
 public:
  Tokenizer(std::u16string_view text, ResultLog& log)
      : m_text(text.data()), m_length(static_cast<int>(text.size())), m_log(log) {}
  Node Next();
  // Skips text and whitespace up to the next "<" without classifying it.
  void SkipText();
  int pos() const { return m_pos; }
  void set_pos(int pos) { m_pos = pos; }
  bool AtEnd() const { return m_pos >= m_length; }
  // True once the text has ended inside a tag, declaration or section.
  bool endedInside() const { return m_endedInside; }

 private:
  Node Tag(int p);
  Node DocType(int p);
  Node Fault(int p, const char16_t* record, int from);
  Node Unterminated(int p, const char16_t* type);

  const char16_t* m_text;
  int m_length;
  int m_pos = 0;
  ResultLog& m_log;
  bool m_endedInside = false;
};

// Offset of the first `c` at or after `from` before `end`, or -1 (xmlscan.h).

// An attribute of a start tag as read by the reading operations.
struct AttrSpan {
  int nameStart, nameEnd;
  int valueStart, valueEnd;  // without quotes; both -1 when there is no "="
  bool quoted;
  int end;                   // one past the value (and its closing quote)
};

// Walks the attributes of the start tag [tagStart, tagEnd).
class AttrReader {
 public:
  AttrReader(const char16_t* text, int tagStart, int tagEnd);
  bool Next(AttrSpan& attr);
  int tagNameEnd() const { return m_nameEnd; }

 private:
  const char16_t* m_text;
  int m_pos;
  int m_limit;
  int m_nameEnd;
};

// The tag name as the reading operations see it: after "<", leading
// whitespace skipped, up to the first character of the reading end set.
std::u16string_view ReadTagName(const char16_t* text, int tagStart, int tagEnd, int* nameEnd = nullptr);

// "<&>" for element data, all five for attribute values.
std::u16string EscapeData(std::u16string_view text);
std::u16string EscapeAttrib(std::u16string_view text);
// One pass over the text, replacing character and entity references.
void AppendDecoded(std::u16string& out, std::u16string_view text);
inline std::u16string Decode(std::u16string_view text) {
  std::u16string out;
  AppendDecoded(out, text);
  return out;
}
// Code point of a named entity (case folded), 0 when unknown. `exactCase`
// picks the row spelled exactly so when a name exists in two letter cases.
std::uint32_t LookupEntity(std::u16string_view name, std::u16string_view exactCase = {});

// Byte-order marks.
inline constexpr DWORD kBomUtf16Le = 1;
inline constexpr DWORD kBomUtf8 = 4;
inline constexpr DWORD kBomUtf16Be = 0x80;
inline constexpr DWORD kBomMask = kBomUtf16Le | kBomUtf8 | kBomUtf16Be;
struct ByteOrderMark {
  unsigned char bytes[3];
  int length;
  const char16_t* encoding;
  DWORD flag;
};
extern const ByteOrderMark kByteOrderMarkTable[3];

// Encoding names.
inline constexpr UINT kCodePageUtf32 = 12000;
inline constexpr UINT kCodePageUtf32Be = 12001;
// Code page of an encoding name: 0 (the system's ANSI code page) for an empty
// or unknown name; 12000/12001 for names beginning with "UTF-32".
UINT CodePageOfEncoding(std::u16string_view name);
// Lookup in the encoding-name table only; 0 when the name is not there.
UINT LookupEncodingName(std::u16string_view name);
// Code pages whose conversions cannot report a default character.
bool CannotReportLoss(UINT codePage);

// The encoding a text declares in its xml declaration (or, for html, in
// its meta charset); empty when it declares none.
std::u16string DeclaredEncoding(std::u16string_view text);

// UTF-32 to and from UTF-16 by the engine itself: unpaired surrogates and
// invalid code points become "?".
std::u16string Utf32ToWide(std::string_view bytes, bool bigEndian);
std::string WideToUtf32(std::u16string_view text, bool bigEndian, bool* lost);

// GetError's rendering of a result log.
std::u16string RenderResultLog(std::u16string_view log);

}  // namespace zel::xml
