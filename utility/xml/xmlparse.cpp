// Parsing a text into element records: one pass, no recursion. The parse is
// lenient: an end tag closes the nearest open element of its name and leaves
// those inside it unended; an end tag that matches nothing is skipped.
#include <algorithm>

#include "platform/base/cpu.h"
#include "utility/xml/internal/xmlparseloop.h"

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

int XmlEngine::ParseRecords(std::u16string_view text, int container, int baseLevel, ResultLog& log) {
#if ZEL_SIMD_X86
  if (cpu::Has(cpu::kSse2)) return ParseRecordsSse2(text, container, baseLevel, log);
#endif
  return ParseRecordsWith<PlainScan>(text, container, baseLevel, log);
}

}  // namespace zel::xml
