// The parse loop of XmlEngine::ParseRecords, built once per scan of the text
// between tags: the plain one (xmlparse.cpp) and the vector one
// (xmlparse_sse2.cpp). Include it in those two files only.
//
// Scan is PlainScan (xmlscan.h) or a vector scan that answers the same.
#pragma once

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "utility/xml/xmlengine.h"
#include "utility/xml/internal/xmlscan.h"

namespace zel::xml {
namespace {

// The open elements of a parse. An end tag that matches no open element
// would otherwise cost a walk down the whole stack each time; after enough
// such walks the names on the stack are counted in a map instead.
class OpenStack {
 public:
  struct Entry {
    int record;
    const char16_t* name;
    int nameLength;
  };
  explicit OpenStack(int walkBudget) : m_budget(walkBudget) { m_entries.reserve(7); }

  bool empty() const { return m_entries.empty(); }
  std::size_t size() const { return m_entries.size(); }
  const Entry& operator[](std::size_t i) const { return m_entries[i]; }
  const Entry& back() const { return m_entries.back(); }

  void Push(const Entry& e) {
    m_entries.push_back(e);
    if (m_counted) ++m_counts[Key(e)];
  }
  void PopTo(std::size_t size) {
    if (m_counted)
      for (std::size_t i = size; i < m_entries.size(); ++i)
        if (--m_counts[Key(m_entries[i])] == 0) m_counts.erase(Key(m_entries[i]));
    m_entries.resize(size);
  }
  // Index of the innermost entry named `name`, or -1.
  int Find(std::u16string_view name) {
    if (m_counted && !m_counts.contains(name)) return -1;
    int walked = 0;
    for (int i = static_cast<int>(m_entries.size()) - 1; i >= 0; --i, ++walked)
      if (Key(m_entries[static_cast<std::size_t>(i)]) == name) return i;
    m_budget -= walked;
    if (m_budget < 0 && !m_counted) {
      m_counted = true;
      for (const Entry& e : m_entries) ++m_counts[Key(e)];
    }
    return -1;
  }

 private:
  static std::u16string_view Key(const Entry& e) {
    return std::u16string_view(e.name, static_cast<std::size_t>(e.nameLength));
  }
  std::vector<Entry> m_entries;
  std::unordered_map<std::u16string_view, int> m_counts;
  std::int64_t m_budget;
  bool m_counted = false;
};

}  // namespace

template <typename Scan>
int XmlEngine::ParseRecordsWith(std::u16string_view text, int container, int baseLevel, ResultLog& log) {
  const char16_t* t = text.data();
  const int n = static_cast<int>(text.size());
  Tokenizer tok(text, log);
  OpenStack stack(static_cast<std::int64_t>(n) + 64);
  const int firstCreated = m_nextFreeRecord;
  int current = container;
  int first = 0;
  bool levelsMoved = false;

  auto illformed = [&] {
    R(container).flags |= kIllformed;
    R(current).flags |= kIllformedInside;
  };
  auto close = [&](int record, const Node& end) {
    ElemRecord& e = R(record);
    e.length = end.end - e.start;
    e.SetTagLengths(e.StartTagLen(), end.end - end.start);
  };
  // Entries from `from` up become unended: their children follow them as
  // siblings under `parent`, the entry just below them (or the container).
  auto unend = [&](std::size_t from, int parent, int offset2) {
    for (std::size_t j = stack.size(); j-- > from;) {
      const auto& entry = stack[j];
      R(entry.record).flags |= kUnended;
      if (log.enabled())
        log.Add(u"unended_start_tag", {{u"tagname", std::u16string_view(entry.name, static_cast<std::size_t>(entry.nameLength))},
                                       {u"offset", Decimal(R(entry.record).start)},
                                       {u"offset2", Decimal(offset2)}});
    }
    int last = stack[from].record;  // the parent's last child
    bool inside = false;
    for (std::size_t j = from; j < stack.size(); ++j) {
      ElemRecord& e = R(stack[j].record);
      inside |= (e.flags & kIllformedInside) != 0;
      e.flags &= ~kIllformedInside;
      const int fc = e.firstChild;
      if (!fc) continue;
      const int lc = R(fc).prev;
      for (int c = fc; c; c = R(c).next) R(c).parent = parent;
      R(fc).flags &= ~kFirstChild;
      R(last).next = fc;
      R(fc).prev = last;
      last = lc;
      e.firstChild = 0;
    }
    R(R(parent).firstChild).prev = last;
    R(last).next = 0;
    if (inside) R(parent).flags |= kIllformedInside;
    R(container).flags |= kIllformed;
    levelsMoved = true;
  };

  // Start and end tags are read here directly; everything else, and every
  // fault, goes through the tokenizer.
  auto tokenize = [&](int& pos) {
    tok.set_pos(pos);
    const Node node = tok.Next();
    pos = tok.pos();
    return node;
  };
  int pos = 0;
  while (pos < n) {
    if (t[pos] != u'<') {
      pos = Scan::FindUnit(t, pos, n, u'<');
      if (pos < 0) break;
    }
    const char16_t c = pos + 1 < n ? t[pos + 1] : u'\0';
    Node node;
    if (IsNameStart(c)) {
      const StartTagScan scan = ScanStartTag<Scan>(t, n, pos);
      if (scan.tagEnd >= 0) {
        node = {kNodeElement, pos, scan.tagEnd, scan.nameEnd, scan.empty};
        pos = scan.tagEnd;
      } else {
        node = tokenize(pos);
      }
    } else if (c == u'/') {
      const int nameEnd = Scan::FindTokenNameEnd(t, pos + 2, n);
      const int e = nameEnd < n && t[nameEnd] == u'>' ? nameEnd : Scan::FindUnit(t, nameEnd, n, u'>');
      if (e >= 0) {
        node = {kNodeEndTag, pos, e + 1, nameEnd, false};
        pos = e + 1;
      } else {
        node = tokenize(pos);
      }
    } else {
      node = tokenize(pos);
    }
    if (node.type == kNodeElement) {
      const int tagLength = node.end - node.start;
      if (tagLength > kMaxStartTag) {
        // Longer than a record can hold: kept out of the tree as a fault.
        LogUnterminated(log, u"start_tag", node.start);
        illformed();
        continue;
      }
      if (m_nextFreeRecord >= m_store.capacity()) m_store.Grow();
      const int r = m_nextFreeRecord++;
      ElemRecord& e = R(r);
      e = ElemRecord{node.start, tagLength, static_cast<std::uint32_t>(tagLength), 0, current, 0, 0, 0};
      e.SetLevel(baseLevel + static_cast<int>(stack.size()));
      ElemRecord& p = R(current);
      if (!p.firstChild) {
        p.firstChild = r;
        e.flags |= kFirstChild;
        e.prev = r;
      } else {
        ElemRecord& firstSibling = R(p.firstChild);
        R(firstSibling.prev).next = r;
        e.prev = firstSibling.prev;
        firstSibling.prev = r;
      }
      if (!first) first = r;
      if (!node.empty) {
        stack.Push({r, t + node.start + 1, node.nameEnd - node.start - 1});
        current = r;
      }
    } else if (node.type == kNodeEndTag) {
      const std::u16string_view name(t + node.start + 2, static_cast<std::size_t>(node.nameEnd - node.start - 2));
      int match = -1;
      if (node.end - node.start <= kMaxEndTag) {
        if (!stack.empty() && std::u16string_view(stack.back().name, static_cast<std::size_t>(stack.back().nameLength)) == name)
          match = static_cast<int>(stack.size()) - 1;
        else
          match = stack.Find(name);
      }
      if (match < 0) {
        if (log.enabled()) log.Add(u"lone_end_tag", {{u"tagname", name}, {u"offset", Decimal(node.start)}});
        illformed();
        continue;
      }
      const auto m = static_cast<std::size_t>(match);
      if (m + 1 < stack.size()) unend(m + 1, stack[m].record, node.start + 1);
      close(stack[m].record, node);
      stack.PopTo(m);
      current = stack.empty() ? container : stack.back().record;
    } else if (node.type == kNodeError) {
      illformed();
    }
  }
  if (!stack.empty()) {
    unend(0, container, n);
    stack.PopTo(0);
  }
  if (container == 0) m_endedInsideTag = tok.endedInside();
  if (levelsMoved) {
    // Unended elements moved subtrees up; records are in document order and
    // every parent precedes its children, so one pass sets the levels again.
    for (int r = firstCreated; r < m_nextFreeRecord; ++r) {
      ElemRecord& e = R(r);
      e.SetLevel(e.parent == container ? baseLevel : R(e.parent).Level() + 1);
    }
  }
  return first;
}

}  // namespace zel::xml
