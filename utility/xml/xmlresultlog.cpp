// The result log of Load, Save, SetDoc and SetElemContent, and its rendering
// as readable text. Every message of the engine is worded here.
#include <string>

#include "utility/xml/internal/xmltext.h"

namespace zel::xml {

// Digits are written from the end of the buffer backwards, so no reversal is needed: -45 puts '5'
// at 23, '4' at 22 and '-' at 21, and the last three units are returned. Twenty-four units are
// ample, since a 64-bit value takes at most twenty with its sign.
std::u16string Decimal(std::int64_t value) {
  char16_t buf[24];
  int i = 24;
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps the lowest int64 value well defined; negating it as
  // signed would overflow.
  std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The body runs before the test, so zero still yields the digit "0".
  do {
    buf[--i] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v);
  if (negative) buf[--i] = u'-';
  return std::u16string(buf + i, static_cast<std::size_t>(24 - i));
}

// Appends one empty element to the target string. The size is tested only before a record is
// begun, so a log is never cut in mid-record, but the last one accepted may carry it past 1000
// units. Later records are dropped silently, as is everything when there is no target.
void ResultLog::Add(std::u16string_view record, std::initializer_list<Attr> attrs) {
  if (!m_target || m_target->size() > 999) return;
  std::u16string& log = *m_target;
  log += u'<';
  log += record;
  for (const Attr& a : attrs) {
    log += u' ';
    log += a.name;
    log += u"=\"";
    log += EscapeAttrib(a.value);
    log += u'"';
  }
  log += u"/>";
}

// The target is tested here as well as in Add so that a disabled log doesn't pay for formatting
// the number.
void ResultLog::AddNumber(std::u16string_view record, const char16_t* name, std::int64_t value) {
  if (!m_target) return;
  Add(record, {{name, Decimal(value)}});
}

void LogUnterminated(ResultLog& log, const char16_t* type, int offset) {
  if (!log.enabled()) return;
  log.Add(u"unterminated_tag_syntax", {{u"type", type}, {u"offset", Decimal(offset)}});
}

namespace {


// Parse faults: only the first one of a log is shown.
constexpr std::u16string_view kParseFaults[] = {
    u"root_has_sibling",       u"no_root_element",    u"lone_end_tag",         u"unended_start_tag",
    u"first_tag_syntax",       u"exclamation_tag_syntax", u"doctype_tag_syntax", u"comment_tag_syntax",
    u"cdata_section_syntax",   u"unterminated_tag_syntax",
};

bool IsParseFault(std::u16string_view name) {
  for (auto f : kParseFaults)
    if (f == name) return true;
  return false;
}

// One element of the log, read in place: it keeps a pointer to the log text and offsets into it,
// so that text must outlive the record.
class LogRecord {
 public:
  LogRecord(const char16_t* text, const Node& node) : m_text(text), m_node(node) {}
  std::u16string_view name() const {
    return std::u16string_view(m_text + m_node.start + 1, static_cast<std::size_t>(m_node.nameEnd - m_node.start - 1));
  }
  std::u16string attr(std::u16string_view attrName) const {
    // The limit leaves out the closing '>'. The '/' of an empty element stays in range, and
    // AttrReader steps over it as a stray unit.
    AttrReader reader(m_text, m_node.start, m_node.end - 1);
    AttrSpan a;
    while (reader.Next(a)) {
      const std::u16string_view n(m_text + a.nameStart, static_cast<std::size_t>(a.nameEnd - a.nameStart));
      // An attribute without a value doesn't count as a match. Add wrote the values through
      // EscapeAttrib, hence the Decode before they are shown.
      if (n == attrName && a.valueStart >= 0)
        return Decode(std::u16string_view(m_text + a.valueStart, static_cast<std::size_t>(a.valueEnd - a.valueStart)));
    }
    return {};
  }

 private:
  const char16_t* m_text;
  Node m_node;
};

std::u16string TagSyntax(const LogRecord& r, const char16_t* expecting) {
  return u"tag syntax error at offset " + r.attr(u"offset") + u" expecting " + expecting;
}

// "encoding " when there is one, then "length n".
std::u16string EncodingAndLength(const LogRecord& r) {
  std::u16string s = r.attr(u"encoding");
  if (!s.empty()) s += u' ';
  return s + u"length " + r.attr(u"length");
}

// Maps a record name to its wording. An unknown name gives an empty string, which RenderResultLog
// leaves out, separator included.
std::u16string Render(const LogRecord& r) {
  const std::u16string_view n = r.name();
  if (n == u"root_has_sibling") return u"root element has sibling";
  if (n == u"no_root_element") return u"no root element";
  if (n == u"lone_end_tag") return u"lone end tag '" + r.attr(u"tagname") + u"' at offset " + r.attr(u"offset");
  if (n == u"unended_start_tag")
    return u"start tag '" + r.attr(u"tagname") + u"' at offset " + r.attr(u"offset") + u" expecting end tag at offset " +
           r.attr(u"offset2");
  if (n == u"first_tag_syntax") return TagSyntax(r, u"tag name / ! or ?");
  if (n == u"exclamation_tag_syntax") return TagSyntax(r, u"'DOCTYPE' [ or -");
  if (n == u"doctype_tag_syntax") return TagSyntax(r, u"markup declaration");
  if (n == u"comment_tag_syntax") return TagSyntax(r, u"- to begin comment");
  if (n == u"cdata_section_syntax") return TagSyntax(r, u"'CDATA'");
  if (n == u"unterminated_tag_syntax") return u"unterminated tag at offset " + r.attr(u"offset");
  if (n == u"file_error") return r.attr(u"msg");
  if (n == u"bom") return u"BOM +";
  if (n == u"read" || n == u"write") return EncodingAndLength(r);
  if (n == u"converted_to") return u"to " + EncodingAndLength(r);
  if (n == u"converted_from") return EncodingAndLength(r) + u" to";
  if (n == u"nulls_removed") return u"removed " + r.attr(u"count") + u" nulls";
  if (n == u"conversion_loss") return u"(chars lost in conversion!)";
  if (n == u"utf8_detection") return u"(used UTF-8 detection)";
  if (n == u"endian_swap") return u"endian swap";
  return {};
}

}  // namespace

// Reads the log back with the engine's own tokenizer and joins the rendered records with single
// spaces. A lone_end_tag, a no_root_element and a bom record, in that order, show the lone end tag
// and "BOM +"; the second fault is passed over.
std::u16string RenderResultLog(std::u16string_view log) {
  // A log without a target, so that faults met while reading the log are not recorded anywhere.
  ResultLog none(nullptr);
  Tokenizer tok(log, none);
  std::u16string out;
  bool faultShown = false;
  for (Node node = tok.Next(); node.type != kNodeEnd; node = tok.Next()) {
    if (node.type != kNodeElement) continue;
    const LogRecord record(log.data(), node);
    if (IsParseFault(record.name())) {
      if (faultShown) continue;
      faultShown = true;
    }
    const std::u16string piece = Render(record);
    if (piece.empty()) continue;
    if (!out.empty()) out += u' ';
    out += piece;
  }
  return out;
}

}  // namespace zel::xml
