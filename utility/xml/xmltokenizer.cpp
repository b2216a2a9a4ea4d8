// The tokenizer: cuts a text into nodes without recursion, one node at a
// time. Every scan is bounded by the text's length, so a text that ends
// inside a tag yields an error node that runs to the end, never a read
// beyond it.
#include <array>
#include <cstring>

#include "utility/xml/internal/xmlscan.h"


namespace zel::xml {

namespace {

// Start of the first "c0 c1" at or after `from`, or -1.
int FindPair(const char16_t* text, int from, int end, char16_t c0, char16_t c1) {
  // The search stops one unit short of the end, so the look at i + 1 stays inside the text. A c0
  // with the wrong follower resumes the search at the next unit.
  for (int i = from; i + 1 < end; ++i) {
    i = FindChar(text, i, end - 1, c0);
    if (i < 0) return -1;
    if (text[i + 1] == c1) return i;
  }
  return -1;
}

// Start of the first "c0 c0 c1" at or after `from` ("-->", "]]>"), or -1.
int FindTriple(const char16_t* text, int from, int end, char16_t c0, char16_t c1) {
  // Advancing by one unit after a mismatch matters for runs: in "--->" the dash at 0 fails because
  // a third dash follows, and the match is found at 1.
  for (int i = from; i + 2 < end; ++i) {
    i = FindChar(text, i, end - 2, c0);
    if (i < 0) return -1;
    if (text[i + 1] == c0 && text[i + 2] == c1) return i;
  }
  return -1;
}

}  // namespace

// Returns the node at m_pos and moves m_pos to its end, which is exclusive. At the end of the text
// the position stays put, so further calls keep returning kNodeEnd. A run up to the next '<' is
// whitespace only if no unit in it is anything else.
Node Tokenizer::Next() {
  const int p = m_pos;
  if (p >= m_length) return {kNodeEnd, m_length, m_length, 0, false};
  if (m_text[p] == u'<') return Tag(p);
  int e = FindChar(m_text, p, m_length, u'<');
  if (e < 0) e = m_length;
  m_pos = e;
  for (int i = p; i < e; ++i)
    if (!IsXmlSpace(m_text[i])) return {kNodeText, p, e, 0, false};
  return {kNodeWhitespace, p, e, 0, false};
}

// Moves to the next '<' without classifying the run as Next does; a position already on a '<'
// doesn't move.
void Tokenizer::SkipText() {
  const int e = FindChar(m_text, m_pos, m_length, u'<');
  m_pos = e < 0 ? m_length : e;
}

// The error node takes all the remaining text, so the following call to Next returns kNodeEnd.
// m_endedInside is what tells the caller that the text stopped within a tag.
Node Tokenizer::Unterminated(int p, const char16_t* type) {
  LogUnterminated(m_log, type, p);
  m_endedInside = true;
  m_pos = m_length;
  return {kNodeError, p, m_length, 0, false};
}

// Recovers from a malformed tag by resuming after the next '>'. For "<5>" at 0 the error node is 0
// to 3. With no '>' left, two records are logged: the given one and the unterminated tag.
Node Tokenizer::Fault(int p, const char16_t* record, int from) {
  m_log.AddNumber(record, u"offset", p);
  const int e = FindChar(m_text, from, m_length, u'>');
  if (e < 0) return Unterminated(p, u"tag");
  m_pos = e + 1;
  return {kNodeError, p, e + 1, 0, false};
}

// Chooses the node type from the units after '<'. Each further unit is read only after a test that
// it exists, and each successful branch sets m_pos to the node's end.
Node Tokenizer::Tag(int p) {
  const char16_t* t = m_text;
  const int n = m_length;
  if (p + 1 >= n) return Unterminated(p, u"tag");
  const char16_t c = t[p + 1];
  if (IsNameStart(c)) {
    const StartTagScan s = ScanStartTag(t, n, p);
    if (s.tagEnd < 0) return Unterminated(p, u"start_tag");
    m_pos = s.tagEnd;
    return {kNodeElement, p, s.tagEnd, s.nameEnd, s.empty};
  }
  if (c == u'/') {
    const int nameEnd = PlainScan::FindTokenNameEnd(t, p + 2, n);
    // The name usually runs right up to '>', which saves a second scan. "</b>" at 10 has nameEnd
    // 13 and the node ends at 14; otherwise whatever lies between name and '>' is skipped.
    const int e = nameEnd < n && t[nameEnd] == u'>' ? nameEnd : FindChar(t, nameEnd, n, u'>');
    if (e < 0) return Unterminated(p, u"end_tag");
    m_pos = e + 1;
    return {kNodeEndTag, p, e + 1, nameEnd, false};
  }
  if (c == u'?') {
    // Starting after "<?" keeps the opening '?' from serving as the closing one, as it would in
    // "<?>".
    const int e = FindPair(t, p + 2, n, u'?', u'>');
    if (e < 0) return Unterminated(p, u"processing_instruction");
    m_pos = e + 2;
    return {kNodeProcessingInstruction, p, e + 2, 0, false};
  }
  if (c != u'!') return Fault(p, u"first_tag_syntax", p + 1);
  if (p + 2 >= n) return Unterminated(p, u"tag");
  const char16_t c2 = t[p + 2];
  if (c2 == u'-') {
    if (p + 3 >= n) return Unterminated(p, u"tag");
    if (t[p + 3] != u'-') return Fault(p, u"comment_tag_syntax", p + 1);
    // The search starts after the opening dashes, so "<!-->" is not taken for a complete comment.
    const int e = FindTriple(t, p + 4, n, u'-', u'>');
    if (e < 0) return Unterminated(p, u"comment");
    m_pos = e + 3;
    return {kNodeComment, p, e + 3, 0, false};
  }
  if (c2 == u'[') {
    if (p + 3 >= n) return Unterminated(p, u"tag");
    if (t[p + 3] != u'C') return Fault(p, u"cdata_section_syntax", p + 1);
    const int e = FindTriple(t, p + 3, n, u']', u'>');
    if (e < 0) return Unterminated(p, u"cdata_section");
    m_pos = e + 3;
    return {kNodeCData, p, e + 3, 0, false};
  }
  if (c2 == u'D') return DocType(p);
  return Fault(p, u"exclamation_tag_syntax", p + 1);
}

// A document type ends at the first ">" outside quotes and outside its
// markup declarations, so its internal subset stays inside the one node.
Node Tokenizer::DocType(int p) {
  const char16_t* t = m_text;
  const int n = m_length;
  char16_t quote = 0;
  bool inDeclaration = false;
  for (int i = p + 2; i < n; ++i) {
    const char16_t c = t[i];
    // Inside quotes only the same quote unit has meaning, so a '>' or "<!" in a literal changes
    // nothing.
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'>') {
      // In "<!DOCTYPE a [<!ELEMENT b ANY>]>" the '>' at 28 only ends the declaration; the one at
      // 30 ends the node, at 31.
      if (!inDeclaration) {
        m_pos = i + 1;
        return {kNodeDocType, p, i + 1, 0, false};
      }
      inDeclaration = false;
    } else if (c == u'<' && i + 1 < n && t[i + 1] == u'!') {
      if (i + 2 >= n) break;
      const char16_t d = t[i + 2];
      if (d == u'-') {
        if (i + 3 >= n) break;
        if (t[i + 3] != u'-') return Fault(i, u"comment_tag_syntax", i + 1);
        const int e = FindTriple(t, i + 4, n, u'-', u'>');
        if (e < 0) break;
        // Leaves i on the comment's '>' for the loop to step past. Stopping earlier would let that
        // '>' end the document type.
        i = e + 2;
      } else if (d == u'E' || d == u'A' || d == u'N') {
        inDeclaration = true;
        i += 2;
      } else {
        return Fault(i, u"doctype_tag_syntax", i + 1);
      }
    }
  }
  return Unterminated(p, u"document_type");
}

// Returns a view into the text, not a copy, and it is empty if no name is found before tagEnd.
// White space after '<' is skipped, and nameEnd may be null.
std::u16string_view ReadTagName(const char16_t* text, int tagStart, int tagEnd, int* nameEnd) {
  int i = tagStart + 1;
  while (i < tagEnd && IsXmlSpace(text[i])) ++i;
  const int s = i;
  while (i < tagEnd && !EndsReadName(text[i])) ++i;
  if (nameEnd) *nameEnd = i;
  return std::u16string_view(text + s, static_cast<std::size_t>(i - s));
}

AttrReader::AttrReader(const char16_t* text, int tagStart, int limit) : m_text(text), m_limit(limit) {
  ReadTagName(text, tagStart, limit, &m_nameEnd);
  m_pos = m_nameEnd;
}

// Fills the span with offsets into the text. In "<r a="1">" with limit 8 the name is 3 to 4, the
// value 6 to 7, and end is 8.
bool AttrReader::Next(AttrSpan& a) {
  const char16_t* t = m_text;
  for (;;) {
    while (m_pos < m_limit && IsXmlSpace(t[m_pos])) ++m_pos;
    if (m_pos >= m_limit) return false;
    const int s = m_pos;
    while (m_pos < m_limit && !EndsReadName(t[m_pos])) ++m_pos;
    if (m_pos == s) {  // a stray "/", quote or "=": not an attribute
      // Without this step the loop would stay on the same unit for good.
      ++m_pos;
      continue;
    }
    a.nameStart = s;
    a.nameEnd = m_pos;
    // -1 marks an attribute with no value, as distinct from an empty quoted one, where both
    // offsets are equal and not negative.
    a.valueStart = a.valueEnd = -1;
    a.quoted = false;
    a.end = m_pos;
    // A separate index looks ahead for '=', so m_pos stays at the name's end if there is none.
    int j = m_pos;
    while (j < m_limit && IsXmlSpace(t[j])) ++j;
    if (j < m_limit && t[j] == u'=') {
      ++j;
      while (j < m_limit && IsXmlSpace(t[j])) ++j;
      if (j < m_limit && (t[j] == u'"' || t[j] == u'\'')) {
        // If the closing quote is missing, the value runs to the limit and quoted stays false.
        int q = FindChar(t, j + 1, m_limit, t[j]);
        a.quoted = q >= 0;
        a.valueStart = j + 1;
        a.valueEnd = q < 0 ? m_limit : q;
        a.end = q < 0 ? m_limit : q + 1;
      } else {
        a.valueStart = j;
        while (j < m_limit && !IsXmlSpace(t[j])) ++j;
        a.valueEnd = j;
        a.end = j;
      }
      m_pos = a.end;
    }
    return true;
  }
}

}  // namespace zel::xml
