// Editing: every edit splices the text and then moves the records that lie
// behind the change, so the document is never parsed again after an edit.
#include <vector>

#include "utility/xml/xmlengine.h"
#include "utility/xml/internal/xmlscan.h"

namespace zel::xml {

// Visits the descendants of root in document order through the record links, without recursion,
// and adds d to their absolute start. From a record with no next sibling it climbs through parent
// until one has a next or root is reached, so the siblings of root stay put. Lengths are left to
// Adjust.
void XmlEngine::ShiftSubtree(int root, int d, bool includeRoot) {
  if (includeRoot) R(root).start += d;
  int r = R(root).firstChild;
  while (r) {
    R(r).start += d;
    if (R(r).firstChild) {
      r = R(r).firstChild;
      continue;
    }
    while (r != root && !R(r).next) r = R(r).parent;
    r = r == root ? 0 : R(r).next;
  }
}

// A change of d characters inside `parent`, in front of `firstShifted` (one
// of its children, 0 when no child lies behind the change): those children
// and everything after the parent move, the parent and its ancestors grow.
void XmlEngine::Adjust(int parent, int firstShifted, int d) {
  if (!d) return;
  for (int s = firstShifted; s; s = R(s).next) ShiftSubtree(s, d, true);
  // The climb ends at record 0, the document, which grows too. In <a><b/><c/></a> a change inside
  // b lengthens b, a and record 0 and moves c; b and a keep their starts, which lie in front of
  // the change.
  for (int cur = parent;; cur = R(cur).parent) {
    R(cur).length += d;
    if (cur == 0) break;
    for (int s = R(cur).next; s; s = R(s).next) ShiftSubtree(s, d, true);
  }
}

// Overwrites flags and turns next into the link of the deleted list, so whatever is still needed
// from these two fields must be read before the call.
void XmlEngine::Retire(int r) {
  R(r).flags = kDeleted;
  R(r).next = m_deletedList;
  m_deletedList = r;
}

void XmlEngine::RetireSubtree(int root) {
  // Retire reuses next, which the walk below still follows, so the records are collected first and
  // retired afterwards.
  std::vector<int> records{root};
  for (int r = R(root).firstChild; r;) {
    records.push_back(r);
    if (R(r).firstChild) {
      r = R(r).firstChild;
      continue;
    }
    while (r != root && !R(r).next) r = R(r).parent;
    r = r == root ? 0 : R(r).next;
  }
  for (int r : records) Retire(r);
}

// Links the chain first..last as children of `parent` after `after` (0:
// at the front). The chain's own links are those of a parse: first.prev
// holds last.
void XmlEngine::LinkSiblings(int parent, int after, int first, int last) {
  // Rules of a child list: the head carries kFirstChild and its prev holds the last child; in the
  // other children prev is the sibling in front, and the last child's next is 0. Test kFirstChild
  // before taking prev as a previous sibling.
  const int head = R(parent).firstChild;
  if (!after) {
    if (head) {
      R(head).flags &= ~kFirstChild;
      R(first).prev = R(head).prev;
      R(head).prev = last;
    } else {
      R(first).prev = last;
    }
    R(last).next = head;
    R(first).flags |= kFirstChild;
    R(parent).firstChild = first;
    return;
  }
  const int next = R(after).next;
  R(first).flags &= ~kFirstChild;
  R(first).prev = after;
  R(after).next = first;
  R(last).next = next;
  if (next)
    R(next).prev = last;
  else
    R(head).prev = last;
}

// Takes elem out of its child list. With children a and b, removing a makes b the head with itself
// as prev. Text and lengths are not touched here; RemoveElem corrects those through Adjust.
void XmlEngine::Unlink(int elem) {
  const int parent = R(elem).parent;
  const int head = R(parent).firstChild;
  const int last = R(head).prev;
  const int next = R(elem).next;
  if (elem == head) {
    R(parent).firstChild = next;
    if (next) {
      R(next).flags |= kFirstChild;
      R(next).prev = last;
    }
  } else {
    const int prev = R(elem).prev;
    R(prev).next = next;
    if (next)
      R(next).prev = prev;
    else
      R(head).prev = prev;
  }
  R(elem).next = 0;
}

// Changes the text and the lengths, but not the records of old children: Adjust gets 0 as the
// first shifted child. Callers come with a childless element or replace the child records
// themselves. False means the text or the end tag would grow too large, and nothing was changed.
bool XmlEngine::ReplaceContent(int elem, std::u16string_view content) {
  ElemRecord& e = R(elem);
  const bool unended = (e.flags & kUnended) != 0;
  const bool emptyTag = !unended && e.StartTagLen() == e.length;
  if (!unended && !emptyTag) {
    const int s = e.ContentStart();
    const int d = static_cast<int>(content.size()) - (e.ContentEnd() - s);
    if (!TextCanGrow(d)) return false;
    m_text.replace(static_cast<std::size_t>(s), static_cast<std::size_t>(e.ContentEnd() - s), content);
    Adjust(elem, 0, d);
    return true;
  }
  // <a/> and an unended <a> are opened: "/" or nothing in front of the
  // final ">" becomes ">" content "</a", and that ">" ends the end tag.
  const std::u16string name(TokenName(elem));
  const int endTag = static_cast<int>(name.size()) + 3;
  if (endTag > kMaxEndTag || !TextCanGrow(static_cast<std::int64_t>(content.size()) + endTag)) return false;
  std::u16string insert;
  insert.reserve(content.size() + name.size() + 3);
  insert += u'>';
  insert += content;
  insert += u"</";
  insert += name;
  const int gt = e.start + e.StartTagLen() - 1;
  // With <a/> and content "x", the "/" at offset 2 gives way to ">x</a", which makes <a>x</a>. The
  // start tag shrinks from 4 to 3, the end tag is 4 long and the element grows from 4 to 8.
  const int pos = emptyTag ? gt - 1 : gt;
  const int removed = emptyTag ? 1 : 0;
  m_text.replace(static_cast<std::size_t>(pos), static_cast<std::size_t>(removed), insert);
  e.SetTagLengths(e.StartTagLen() - removed, endTag);
  e.flags &= ~kUnended;
  Adjust(elem, 0, static_cast<int>(insert.size()) - removed);
  return true;
}

// Places markup beside the main element or, without one, at the start or end of the parent, and
// links the parsed chain first..last there. Both failure returns come before a record is changed,
// so the caller still holds the chain and must retire it.
bool XmlEngine::InsertMarkup(std::u16string_view markup, bool before, bool lineBreaks, int first, int last,
                             int markupOffset) {
  const int parent = m_parentPos;
  const int anchor = m_mainPos;
  const int n = static_cast<int>(m_text.size());
  const ElemRecord& p = R(parent);
  int point = 0, after = 0, firstShifted = 0;
  bool open = false;
  if (anchor) {
    point = before ? R(anchor).start : R(anchor).start + R(anchor).length;
    // The sibling that will stand in front of the chain, or 0 for the front. A first child's prev
    // holds the last child, hence the flag test.
    after = before ? ((R(anchor).flags & kFirstChild) ? 0 : R(anchor).prev) : anchor;
    firstShifted = before ? anchor : R(anchor).next;
  } else if (p.firstChild) {
    const int lastChild = R(p.firstChild).prev;
    point = before ? (parent ? p.ContentStart() : 0) : R(lastChild).start + R(lastChild).length;
    after = before ? 0 : lastChild;
    firstShifted = before ? p.firstChild : 0;
  } else if (!parent) {
    point = before ? 0 : n;
  } else {
    // A parent without child elements: an empty one is opened, otherwise
    // the markup goes at the start or end of its content.
    open = (p.flags & kUnended) || p.StartTagLen() == p.length || p.ContentEnd() == p.ContentStart();
    point = before ? p.ContentStart() : p.ContentEnd();
  }

  int base;
  if (open) {
    std::u16string content;
    if (lineBreaks) content += u"\r\n";
    content += markup;
    if (lineBreaks) content += u"\r\n";
    if (!ReplaceContent(parent, content)) return false;
    // Read after the edit, because an opened <a/> has lost its "/". The 2 skips the line break in
    // front of the markup.
    base = R(parent).ContentStart() + (lineBreaks ? 2 : 0);
  } else {
    // Whitespace up to the next "<" (or the end) is passed over.
    int j = point;
    while (j < n && IsXmlSpace(m_text[static_cast<std::size_t>(j)])) ++j;
    // Adding <c/> after <a/> in "<a/>\r\n<b/>" moves the point from 4 to 6 and gives
    // "<a/>\r\n<c/>\r\n<b/>". If other text follows the whitespace, the point stays where it was.
    if (j == n || m_text[static_cast<std::size_t>(j)] == u'<') point = j;
    std::u16string insert(markup);
    if (lineBreaks) insert += u"\r\n";
    if (!TextCanGrow(static_cast<std::int64_t>(insert.size()))) return false;
    m_text.insert(static_cast<std::size_t>(point), insert);
    Adjust(parent, firstShifted, static_cast<int>(insert.size()));
    base = point;
  }
  if (first) {
    for (int r = first;; r = R(r).next) {
      R(r).parent = parent;
      // Parsed starts count from the text that was parsed: with markupOffset 8 and base 20, a
      // record at 8 moves by 12 to 20.
      ShiftSubtree(r, base - markupOffset, true);
      if (r == last) break;
    }
    LinkSiblings(parent, after, first, last);
  }
  SetMain(first);
  return true;
}

namespace {

// A name that reads back as the tag name of the one element written with
// it, and whose end tag fits a record.
bool CanWriteElementName(std::u16string_view name) {
  if (name.empty() || name.size() + 3 > static_cast<std::size_t>(kMaxEndTag) || !IsNameStart(name[0])) return false;
  for (char16_t c : name)
    if (EndsTokenName(c) || c == u'=') return false;
  return true;
}

}  // namespace

// Puts the escaped value into the next element found by name, or inserts a new element. A found
// element that has child elements is left unchanged, and the caller is not told.
void XmlEngine::SetNextData(const char16_t* name, std::u16string_view value) {
  if (FindNextElem(name)) {
    const int elem = m_mainPos;
    if (R(elem).firstChild) return;
    if (ReplaceContent(elem, EscapeData(value))) R(elem).flags &= ~kIllformedInside;
    return;
  }
  if (!name || !CanWriteElementName(name)) return;
  const std::u16string_view tag(name);
  std::u16string text;
  text += u'<';
  text += tag;
  if (value.empty()) {
    text += u"/>";
  } else {
    text += u'>';
    text += EscapeData(value);
    text += u"</";
    text += tag;
    text += u'>';
  }
  const int r = NewRecord();
  ElemRecord& e = R(r);
  e.start = 0;
  e.length = static_cast<int>(text.size());
  // For tag "ab" and value "1" the text is <ab>1</ab>: length 10, start tag 4, end tag 5. Without
  // a value, <ab/> is all start tag.
  const int startTag = value.empty() ? e.length : static_cast<int>(tag.size()) + 2;
  e.SetTagLengths(startTag, value.empty() ? 0 : static_cast<int>(tag.size()) + 3);
  e.SetLevel(m_parentPos ? R(m_parentPos).Level() + 1 : 0);
  e.flags |= kFirstChild;
  // A chain of one is its own last, which is what LinkSiblings expects in first.prev.
  e.prev = r;
  if (!InsertMarkup(text, false, true, r, r, 0)) Retire(r);
}

// Gives the first attribute of that name in the main element's start tag a new value, or adds one
// behind the last attribute. The new tag is built aside and checked, so a false return leaves text
// and records as they were.
bool XmlEngine::SetAttrib(const char16_t* name, std::u16string_view value) {
  if (!m_mainPos || !name || !*name) return false;
  const std::u16string_view attrName(name);
  for (char16_t c : attrName)
    if (EndsReadName(c)) return false;  // could never be read back as one name
  const int elem = m_mainPos;
  const ElemRecord& e = R(elem);
  const char16_t* t = m_text.data();
  const int tagStart = e.start;
  const int tagLen = e.StartTagLen();
  AttrReader reader(t, tagStart, tagStart + tagLen - 1);
  AttrSpan a;
  // The range from..to is what gets replaced. Without a match it is empty and follows the end of
  // the attributes read, so adding c to <a b="1"/> gives <a b="1" c="2"/>.
  int from = reader.tagNameEnd(), to = from;
  std::u16string quoted(1, u'"');
  quoted += EscapeAttrib(value);
  quoted += u'"';
  std::u16string insert;
  bool found = false;
  while (reader.Next(a)) {
    if (std::u16string_view(t + a.nameStart, static_cast<std::size_t>(a.nameEnd - a.nameStart)) == attrName) {
      found = true;
      if (a.valueStart < 0) {
        from = to = a.nameEnd;
        insert.assign(1, u'=');
        insert += quoted;
      } else {
        from = a.quoted ? a.valueStart - 1 : a.valueStart;
        to = a.quoted ? a.valueEnd + 1 : a.valueEnd;
        insert = quoted;
      }
      break;
    }
    from = to = a.end;
  }
  if (!found) {
    insert.assign(1, u' ');
    insert += attrName;
    insert += u'=';
    insert += quoted;
  }

  const std::u16string_view oldTag(t + tagStart, static_cast<std::size_t>(tagLen));
  std::u16string newTag;
  newTag.reserve(oldTag.size() + insert.size());
  newTag.append(oldTag.substr(0, static_cast<std::size_t>(from - tagStart)));
  newTag += insert;
  newTag.append(oldTag.substr(static_cast<std::size_t>(to - tagStart)));
  // The tag must keep its name, still end where it ends and keep its shape;
  // a malformed tag that the change would reshape is left alone.
  const int newLen = static_cast<int>(newTag.size());
  const StartTagScan before = ScanStartTag(oldTag.data(), tagLen, 0);
  const StartTagScan after = ScanStartTag(newTag.data(), newLen, 0);
  if (after.tagEnd != newLen || after.empty != before.empty || newLen > kMaxStartTag ||
      oldTag.substr(0, static_cast<std::size_t>(before.nameEnd)) !=
          std::u16string_view(newTag).substr(0, static_cast<std::size_t>(after.nameEnd)))
    return false;
  const int d = newLen - tagLen;
  if (!TextCanGrow(d)) return false;
  // t and oldTag point into m_text, so they must not be used from here on.
  m_text.replace(static_cast<std::size_t>(tagStart), static_cast<std::size_t>(tagLen), newTag);
  R(elem).SetTagLengths(newLen, R(elem).EndTagLen());
  // The descendants lie behind the start tag and move by d, while elem keeps its start. Adjust
  // then lengthens elem and deals with what surrounds it.
  ShiftSubtree(elem, d, false);
  Adjust(elem, 0, d);
  return true;
}

// Parses the markup into detached records before the document is touched, then swaps text and
// children. Ill-formed markup is put in all the same and reported by false, so false does not
// prove that nothing changed.
bool XmlEngine::SetElemContent(std::u16string_view markup) {
  const int elem = m_mainPos;
  if (!elem) return false;
  m_resultLog.clear();
  const int level = R(elem).Level() + 1;
  const int container = NewRecord();
  R(container).SetLevel(level);
  ResultLog log(&m_resultLog);
  const int first = ParseRecords(markup, container, level, log);
  const std::uint32_t state = R(container).flags;
  std::vector<int> oldChildren;
  for (int c = R(elem).firstChild; c; c = R(c).next) oldChildren.push_back(c);
  if (!ReplaceContent(elem, markup)) {
    for (int r = first; r;) {
      const int next = R(r).next;
      RetireSubtree(r);
      r = next;
    }
    Retire(container);
    return false;
  }
  for (int c : oldChildren) RetireSubtree(c);
  R(elem).firstChild = 0;
  // The new records count from 0 in markup. The base is taken after ReplaceContent, which may have
  // turned <a/> into <a>.
  const int base = R(elem).ContentStart();
  for (int r = first; r; r = R(r).next) {
    R(r).parent = elem;
    ShiftSubtree(r, base, true);
  }
  R(elem).firstChild = first;
  R(elem).flags = (R(elem).flags & ~kIllformedInside) | (state & kIllformedInside);
  Retire(container);
  SetMain(elem);
  return !(state & kIllformed);
}

bool XmlEngine::AddSubDoc(std::u16string_view subdoc, bool before) {
  if (subdoc.empty()) return false;
  const int parent = m_parentPos;
  const int level = parent ? R(parent).Level() + 1 : 0;
  const int container = NewRecord();
  R(container).SetLevel(level);
  ResultLog none(nullptr);
  const int first = ParseRecords(subdoc, container, level, none);
  const bool error = (R(container).flags & kIllformed) != 0;
  Retire(container);
  const int last = first ? R(first).prev : 0;
  std::u16string_view markup = subdoc;
  int offset = 0;
  bool lineBreaks = false;
  // One clean element: it alone is inserted. Several: from the first's
  // start to the last's end. A fault or no element: everything, verbatim.
  if (first && !error) {
    // In "<!--c--><x/> <y/>" the first element starts at 8, so the comment is dropped and "<x/>
    // <y/>" goes in.
    offset = R(first).start;
    markup = subdoc.substr(static_cast<std::size_t>(offset),
                           static_cast<std::size_t>(R(last).start + R(last).length - offset));
    lineBreaks = true;
  }
  if (!InsertMarkup(markup, before, lineBreaks, first, last, offset)) {
    for (int r = first; r;) {
      const int next = R(r).next;
      RetireSubtree(r);
      r = next;
    }
    return false;
  }
  // False is also the answer after several elements or ill-formed markup have been inserted; true
  // stands for exactly one well-formed element.
  return first && !error && first == last;
}

bool XmlEngine::RemoveElem() {
  const int elem = m_mainPos;
  if (!elem) return false;
  const ElemRecord& e = R(elem);
  const int n = static_cast<int>(m_text.size());
  int end = e.start + e.length;
  int j = end;
  while (j < n && IsXmlSpace(m_text[static_cast<std::size_t>(j)])) ++j;
  // Removing <a/> from "<a/>\r\n<b/>" takes the line break along and leaves "<b/>". Whitespace in
  // front of other text is kept.
  if (j == n || m_text[static_cast<std::size_t>(j)] == u'<') end = j;
  const int start = e.start;
  const int parent = e.parent;
  const int prev = (e.flags & kFirstChild) ? 0 : e.prev;
  // Has to run before Unlink, which clears e.next. The change is negative, so what follows moves
  // back.
  Adjust(parent, e.next, start - end);
  m_text.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  Unlink(elem);
  RetireSubtree(elem);
  SetMain(prev);
  return true;
}

}  // namespace zel::xml
