// The engine's document, navigation and reading operations.
#include "utility/xml/xmlengine.h"

namespace zel::xml {

namespace {

// Offsets are 32-bit: a text must stay below 2^31 code units.
constexpr std::size_t kMaxText = 0x7FFFFFF0;

// A search name: null or empty matches any element. Otherwise the first
// step (up to " =/[]") is compared; the rest must follow the path syntax,
// steps separated by "/", each with at most one bracketed part, the last
// one possibly an attribute step.
bool SearchKey(const char16_t* name, std::u16string_view& key) {
  key = {};
  if (!name || !*name) return true;
  const std::u16string_view s(name);
  auto isNameChar = [](char16_t c) { return c != u' ' && c != u'=' && c != u'/' && c != u'[' && c != u']'; };
  auto isAttrChar = [&](char16_t c) { return isNameChar(c) && c != u'"' && c != u'\'' && c != u'@'; };
  // A trailing "/" fails too: the next pass of the loop finds no name character and returns false.
  if (s[0] == u'/') return false;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto restIsSpace = [&] {
    for (std::size_t j = i; j < n; ++j)
      if (s[j] != u' ') return false;
    return true;
  };
  bool firstStep = true;
  for (;;) {
    // An "@" opening the whole name is not an attribute step; it is an ordinary name character
    // there and becomes part of the key.
    if (i < n && s[i] == u'@' && !firstStep) {  // attribute step, the last one
      const std::size_t b = ++i;
      while (i < n && isAttrChar(s[i])) ++i;
      return i > b && restIsSpace();
    }
    const std::size_t b = i;
    while (i < n && isNameChar(s[i])) ++i;
    if (i == b) return false;
    // The key is a view into the caller's string. "item[2]/sub" gives "item"; the rest is checked
    // for syntax only.
    if (firstStep) key = s.substr(b, i - b);
    firstStep = false;
    if (i < n && s[i] == u'[') {
      ++i;
      if (i < n && s[i] >= u'0' && s[i] <= u'9') {
        while (i < n && s[i] >= u'0' && s[i] <= u'9') ++i;
      } else if (i < n && s[i] == u'@') {
        const std::size_t a = ++i;
        while (i < n && isAttrChar(s[i])) ++i;
        if (i == a) return false;
        if (i < n && s[i] == u'=') {
          ++i;
          if (i >= n || (s[i] != u'"' && s[i] != u'\'')) return false;
          const char16_t q = s[i++];
          while (i < n && s[i] != q) ++i;
          if (i >= n) return false;
          ++i;
        }
      } else {
        return false;
      }
      if (i >= n || s[i] != u']') return false;
      ++i;
    }
    if (restIsSpace()) return true;
    // restIsSpace is true at the end of the text, so s[i] is in range here.
    if (s[i] != u'/') return false;
    ++i;
  }
}

}  // namespace

// Parsing the empty text sets up the records at once, since IsWellFormed and the navigation read
// record 0 without checking that it exists.
XmlEngine::XmlEngine() { ParseDocument(); }

bool XmlEngine::SetDoc(std::u16string_view text) {
  m_resultLog.clear();
  if (text.size() > kMaxText) {
    m_text.clear();  // cannot be indexed by the records
  } else {
    m_text.assign(text);
  }
  ParseDocument();
  return IsWellFormed();
}

void XmlEngine::WriteDeclare() {
  m_resultLog.clear();
  m_text = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  ParseDocument();
}

// Record 0 stands for the document, and index 0 in a link means none. The document needs exactly
// one root, so a first child with a next sibling fails.
bool XmlEngine::IsWellFormed() const {
  const ElemRecord& doc = R(0);
  return !(doc.flags & kIllformed) && doc.firstChild && !R(doc.firstChild).next;
}

// The sum is taken in 64 bits so that a large growth cannot wrap; d may be negative, and reaching
// kMaxText exactly is allowed.
bool XmlEngine::TextCanGrow(std::int64_t d) const {
  return static_cast<std::int64_t>(m_text.size()) + d <= static_cast<std::int64_t>(kMaxText);
}

// Forgets the remembered child, which belonged to the old main element. A caller that wants a
// child position must set it afterwards, as OutOfElem does.
void XmlEngine::SetMain(int main) {
  m_mainPos = main;
  m_childPos = 0;
  m_nodeType = main ? 1 : 0;
}

void XmlEngine::ResetPos() {
  m_parentPos = 0;
  SetMain(0);
}

void XmlEngine::ResetMainPos() { SetMain(0); }

// The result is a view into m_text and is void once the text changes.
std::u16string_view XmlEngine::TokenName(int elem) const {
  const ElemRecord& e = R(elem);
  const char16_t* t = m_text.data();
  int i = e.start + 1;
  const int end = e.start + e.StartTagLen();
  while (i < end && !EndsTokenName(t[i])) ++i;
  return std::u16string_view(t + e.start + 1, static_cast<std::size_t>(i - e.start - 1));
}

bool XmlEngine::Matches(int elem, std::u16string_view key) const {
  if (key.empty()) return true;
  const ElemRecord& e = R(elem);
  const int len = static_cast<int>(key.size());
  // The tag must hold "<", the key and one more character; key "ab" needs at least 4. This keeps
  // t[len] inside the tag.
  if (e.StartTagLen() < len + 2) return false;
  const char16_t* t = m_text.data() + e.start + 1;
  // The ending test stops "item" from matching "items". Case counts.
  return std::u16string_view(t, key.size()) == key && EndsTokenName(t[len]);
}

// Walks siblings only, from the one after the main element, or from the parent's first child when
// there is none. A failed search leaves the position alone, so repeating it fails again until
// ResetMainPos.
bool XmlEngine::FindNextElem(const char16_t* name) {
  std::u16string_view key;
  if (!SearchKey(name, key)) return false;
  for (int r = m_mainPos ? R(m_mainPos).next : R(m_parentPos).firstChild; r; r = R(r).next) {
    if (Matches(r, key)) {
      SetMain(r);
      return true;
    }
  }
  return false;
}

bool XmlEngine::IntoElem() {
  if (!m_mainPos) return false;
  m_parentPos = m_mainPos;
  // The remembered child becomes the main element. If there is none, the main position is 0 and
  // the next search starts at the first child.
  SetMain(m_childPos);
  return true;
}

bool XmlEngine::OutOfElem() {
  if (!m_parentPos) return false;
  // The element being left is saved first and stored after SetMain, which clears m_childPos;
  // IntoElem can then return to it.
  const int child = m_mainPos;
  SetMain(m_parentPos);
  m_childPos = child;
  m_parentPos = R(m_parentPos).parent;
  return true;
}

// Loses the caller's place: the main position ends on the last match, or on none if nothing
// matched. A malformed name counts 0.
int XmlEngine::GetElemCount(const char16_t* name) {
  ResetMainPos();
  int count = 0;
  while (FindNextElem(name)) ++count;
  return count;
}

// Without a main element the parent's first child is taken and stays selected. The child position
// ends on the last child, so IntoElem followed by FindNextElem finds nothing more until
// ResetMainPos.
int XmlEngine::GetChildElemCount() {
  if (!m_mainPos) {
    const int first = R(m_parentPos).firstChild;
    if (!first) return 0;
    SetMain(first);
  }
  m_childPos = 0;
  int count = 0;
  for (int c = R(m_mainPos).firstChild; c; c = R(c).next) {
    m_childPos = c;
    ++count;
  }
  return count;
}

std::u16string XmlEngine::GetTagName() const {
  if (!m_mainPos) return {};
  const ElemRecord& e = R(m_mainPos);
  return std::u16string(ReadTagName(m_text.data(), e.start, e.start + e.StartTagLen()));
}

std::u16string XmlEngine::GetAttrib(const char16_t* name) const {
  if (!m_mainPos || !name) return {};
  const ElemRecord& e = R(m_mainPos);
  const char16_t* t = m_text.data();
  // The end passed leaves out the last character of the start tag: for a tag of 9 at offset 0 it
  // is 8.
  AttrReader reader(t, e.start, e.start + e.StartTagLen() - 1);
  AttrSpan a;
  const std::u16string_view wanted(name);
  while (reader.Next(a)) {
    if (std::u16string_view(t + a.nameStart, static_cast<std::size_t>(a.nameEnd - a.nameStart)) != wanted) continue;
    // The first attribute of that name decides. One without a value reads as empty, just like a
    // missing one.
    if (a.valueStart < 0) return {};
    return Decode(std::u16string_view(t + a.valueStart, static_cast<std::size_t>(a.valueEnd - a.valueStart)));
  }
  return {};
}

std::u16string XmlEngine::GetAttribName(int n) const {
  if (!m_mainPos || n < 0) return {};
  const ElemRecord& e = R(m_mainPos);
  const char16_t* t = m_text.data();
  AttrReader reader(t, e.start, e.start + e.StartTagLen() - 1);
  AttrSpan a;
  for (int i = 0; reader.Next(a); ++i)
    if (i == n) return std::u16string(t + a.nameStart, static_cast<std::size_t>(a.nameEnd - a.nameStart));
  return {};
}

std::u16string XmlEngine::GetElemContent() const {
  if (!m_mainPos) return {};
  const ElemRecord& e = R(m_mainPos);
  // The content is returned raw, with references not decoded.
  const int s = e.ContentStart(), end = e.ContentEnd();
  if (end <= s) return {};
  return m_text.substr(static_cast<std::size_t>(s), static_cast<std::size_t>(end - s));
}

std::u16string XmlEngine::GetSubDoc() const {
  if (!m_mainPos) return {};
  const ElemRecord& e = R(m_mainPos);
  int end = e.start + e.length;
  int j = end;
  const int n = static_cast<int>(m_text.size());
  while (j < n && IsXmlSpace(m_text[static_cast<std::size_t>(j)])) ++j;
  // Trailing space goes along only when a tag or the end of the text follows. With the element
  // ending at 10 and spaces at 10 and 11, "<" at 12 moves the end to 12, but a letter there leaves
  // it at 10.
  if (j == n || m_text[static_cast<std::size_t>(j)] == u'<') end = j;
  return m_text.substr(static_cast<std::size_t>(e.start), static_cast<std::size_t>(end - e.start));
}

std::u16string XmlEngine::GetNextData(const char16_t* name) {
  // Moves the main position even when the result is empty, so repeated calls step through the
  // siblings. An element with child elements gives no data.
  if (!FindNextElem(name)) return {};
  const ElemRecord& e = R(m_mainPos);
  const int s = e.ContentStart(), end = e.ContentEnd();
  if (end <= s || e.firstChild) return {};
  const std::u16string_view content(m_text.data() + s, static_cast<std::size_t>(end - s));
  if (content.find(u'<') == std::u16string_view::npos) return Decode(content);
  // Text pieces decoded, CDATA sections as they stand, the rest dropped.
  std::u16string data;
  // This log is not tied to m_resultLog, which a const-like read should leave as it is.
  ResultLog none(nullptr);
  Tokenizer tok(content, none);
  for (Node node = tok.Next(); node.type != kNodeEnd; node = tok.Next()) {
    if (node.type == kNodeText) {
      AppendDecoded(data, content.substr(static_cast<std::size_t>(node.start), static_cast<std::size_t>(node.end - node.start)));
    } else if (node.type == kNodeCData) {
      // A section from 0 to 15 gives inner 9 and 3 characters. The minimum keeps the length at
      // zero or more for a section shorter than its two delimiters.
      const int inner = std::min(node.start + 9, node.end - 3);  // after "<![CDATA["
      data.append(content.substr(static_cast<std::size_t>(inner), static_cast<std::size_t>(node.end - 3 - inner)));
    }
  }
  return data;
}

}  // namespace zel::xml
