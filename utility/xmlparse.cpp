// Parsing a text into element records: one pass, no recursion. The parse is
// lenient: an end tag closes the nearest open element of its name and leaves
// those inside it unended; an end tag that matches nothing is skipped.
#include <algorithm>
#include <unordered_map>

#include "utility/internal/xmlengine.h"
#include "utility/internal/xmlscan.h"

namespace zel::xml {

void RecordStore::SizeFor(int count) {
  // Keep a store that fits unless it is far larger than this text needs.
  if (m_capacity >= count && m_capacity <= 4 * count + kSegmentSize) return;
  m_segments.clear();
  m_capacity = 0;
  GrowTo(count);
}

void RecordStore::Grow() {
  const std::int64_t wanted = std::max<std::int64_t>(m_capacity + m_capacity / 2, m_capacity + 1);
  GrowTo(static_cast<int>(std::min<std::int64_t>(wanted, 0x7FFFFFFF)));
}

void RecordStore::GrowTo(int count) {
  // A partly used last segment is the only one that is reallocated.
  if (!m_segments.empty()) {
    const int base = static_cast<int>(m_segments.size() - 1) * kSegmentSize;
    const int have = m_capacity - base;
    if (have < kSegmentSize) {
      const int size = std::min(kSegmentSize, count - base);
      if (size > have) {
        auto segment = std::make_unique<ElemRecord[]>(static_cast<std::size_t>(size));
        std::copy_n(m_segments.back().get(), have, segment.get());
        m_segments.back() = std::move(segment);
        m_capacity = base + size;
      }
    }
  }
  while (m_capacity < count) {
    const int size = std::min(kSegmentSize, count - m_capacity);
    m_segments.push_back(std::make_unique<ElemRecord[]>(static_cast<std::size_t>(size)));
    m_capacity += size;
  }
}

int XmlEngine::NewRecord() {
  if (m_nextFreeRecord >= m_store.capacity()) m_store.Grow();
  const int r = m_nextFreeRecord++;
  R(r) = ElemRecord{};
  return r;
}

void XmlEngine::ParseDocument() {
  m_parentPos = m_mainPos = m_childPos = 0;
  m_nodeType = 0;
  m_nextFreeRecord = 1;
  m_deletedList = 0;
  m_endedInsideTag = false;
  m_store.SizeFor(static_cast<int>(m_text.size() / 64 + 8));
  R(0) = ElemRecord{};
  if (!m_text.empty()) {
    ResultLog log(&m_resultLog);
    const int first = ParseRecords(m_text, 0, 0, log);
    R(0).length = static_cast<std::int32_t>(m_text.size());
    R(0).firstChild = first;
    if (!first)
      log.Add(u"no_root_element");
    else if (R(first).next)
      log.Add(u"root_has_sibling");
  }
  m_parentPos = m_mainPos = m_childPos = 0;
}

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

int XmlEngine::ParseRecords(std::u16string_view text, int container, int baseLevel, ResultLog& log) {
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
      pos = FindChar(t, pos, n, u'<');
      if (pos < 0) break;
    }
    const char16_t c = pos + 1 < n ? t[pos + 1] : u'\0';
    Node node;
    if (IsNameStart(c)) {
      const StartTagScan scan = ScanStartTag(t, n, pos);
      if (scan.tagEnd >= 0) {
        node = {kNodeElement, pos, scan.tagEnd, scan.nameEnd, scan.empty};
        pos = scan.tagEnd;
      } else {
        node = tokenize(pos);
      }
    } else if (c == u'/') {
      int nameEnd = pos + 2;
      while (nameEnd < n && !EndsTokenName(t[nameEnd])) ++nameEnd;
      const int e = nameEnd < n && t[nameEnd] == u'>' ? nameEnd : FindChar(t, nameEnd, n, u'>');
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
