// The engine behind CPimParser: the document text, the element records that
// index into it, the positions, and every operation. Internal to the library;
// tests and the fuzz target reach it directly to check the records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "utility/xml/internal/xmltext.h"

namespace zel::xml {

// Flag word of an element record: nesting level in the low 16 bits.
inline constexpr std::uint32_t kLevelMask = 0xFFFF;
inline constexpr std::uint32_t kDeleted = 0x20000;
inline constexpr std::uint32_t kFirstChild = 0x80000;
inline constexpr std::uint32_t kUnended = 0x100000;
inline constexpr std::uint32_t kIllformedInside = 0x200000;
inline constexpr std::uint32_t kIllformed = 0x800000;

// What the packed tag lengths can hold.
inline constexpr int kMaxStartTag = 0x3FFFFF;  // 4,194,303
inline constexpr int kMaxEndTag = 0x3FF;       // 1,023

struct ElemRecord {
  std::int32_t start;
  std::int32_t length;
  std::uint32_t tagLengths;  // start tag in the low 22 bits, end tag in the high 10
  std::uint32_t flags;
  std::int32_t parent;
  std::int32_t firstChild;
  std::int32_t next;
  std::int32_t prev;  // for a first child: the last sibling

  int StartTagLen() const { return static_cast<int>(tagLengths & kMaxStartTag); }
  int EndTagLen() const { return static_cast<int>(tagLengths >> 22); }
  void SetTagLengths(int startTag, int endTag) {
    tagLengths = static_cast<std::uint32_t>(startTag) | static_cast<std::uint32_t>(endTag) << 22;
  }
  int Level() const { return static_cast<int>(flags & kLevelMask); }
  void SetLevel(int level) {
    // Deeper than the field holds: the level stays at its maximum rather
    // than spilling into the flags.
    flags = (flags & ~kLevelMask) | static_cast<std::uint32_t>(level > 0xFFFF ? 0xFFFF : level);
  }
  int ContentStart() const { return start + StartTagLen(); }
  int ContentEnd() const { return start + length - EndTagLen(); }
};
static_assert(sizeof(ElemRecord) == 32);

// Records in segments of 65,536: an index's high 16 bits pick the segment,
// its low 16 bits the slot, so growing never moves a full segment.
class RecordStore {
 public:
  static constexpr int kSegmentBits = 16;
  static constexpr int kSegmentSize = 1 << kSegmentBits;

  ElemRecord& operator[](int i) { return m_segments[static_cast<std::size_t>(i) >> kSegmentBits][i & (kSegmentSize - 1)]; }
  const ElemRecord& operator[](int i) const {
    return m_segments[static_cast<std::size_t>(i) >> kSegmentBits][i & (kSegmentSize - 1)];
  }
  int capacity() const { return m_capacity; }
  // Sizes the store for a parse: at least `count` records, contents dropped.
  void SizeFor(int count);
  // One and a half times the record count (at least one more).
  void Grow();

 private:
  void GrowTo(int count);
  std::vector<std::unique_ptr<ElemRecord[]>> m_segments;
  int m_capacity = 0;
};

class XmlEngine {
 public:
  XmlEngine();
  XmlEngine(const XmlEngine&) = delete;
  XmlEngine& operator=(const XmlEngine&) = delete;

  // Document as a whole.
  bool Load(const char16_t* path);
  bool Save(const char16_t* path);
  bool SetDoc(std::u16string_view text);
  const std::u16string& GetDoc() const { return m_text; }
  void WriteDeclare();
  bool IsWellFormed() const;
  std::u16string GetError() const { return RenderResultLog(m_resultLog); }

  // Navigation.
  void ResetPos();
  void ResetMainPos();
  bool FindNextElem(const char16_t* name);
  bool IntoElem();
  bool OutOfElem();
  int GetElemCount(const char16_t* name);
  int GetChildElemCount();

  // Reading the main element.
  std::u16string GetTagName() const;
  std::u16string GetAttrib(const char16_t* name) const;
  std::u16string GetAttribName(int n) const;
  std::u16string GetElemContent() const;
  std::u16string GetSubDoc() const;
  std::u16string GetNextData(const char16_t* name);

  // Editing.
  void SetNextData(const char16_t* name, std::u16string_view value);
  bool SetAttrib(const char16_t* name, std::u16string_view value);
  bool SetElemContent(std::u16string_view markup);
  bool AddSubDoc(std::u16string_view subdoc, bool before);
  bool RemoveElem();

  // State, for tests and the fuzz target.
  const ElemRecord& Record(int i) const { return m_store[i]; }
  const std::u16string& resultLog() const { return m_resultLog; }
  int parentPos() const { return m_parentPos; }
  int mainPos() const { return m_mainPos; }
  int childPos() const { return m_childPos; }
  int nextFreeRecord() const { return m_nextFreeRecord; }
  int deletedList() const { return m_deletedList; }
  int recordCapacity() const { return m_store.capacity(); }
  std::uint32_t nodeType() const { return m_nodeType; }
  int nodeOffset() const { return m_nodeOffset; }
  int nodeLength() const { return m_nodeLength; }
  DWORD docFlags() const { return m_docFlags; }
  // True when the last document parse ran into the end of the text inside a
  // tag: text added at the end then belongs to that tag.
  bool endedInsideTag() const { return m_endedInsideTag; }

 private:
  ElemRecord& R(int i) { return m_store[i]; }
  const ElemRecord& R(int i) const { return m_store[i]; }
  int NewRecord();
  void Retire(int record);
  void RetireSubtree(int root);
  void SetMain(int main);

  // Parsing (xmlparse.cpp).
  void ParseDocument();
  int ParseRecords(std::u16string_view text, int container, int baseLevel, ResultLog& log);
  // The loop itself, per scan of the text between tags (xmlparseloop.h).
  template <typename Scan>
  int ParseRecordsWith(std::u16string_view text, int container, int baseLevel, ResultLog& log);
  int ParseRecordsSse2(std::u16string_view text, int container, int baseLevel, ResultLog& log);

  // Offsets and links (xmledit.cpp).
  void ShiftSubtree(int root, int d, bool includeRoot);
  void Adjust(int parent, int firstShifted, int d);
  void LinkSiblings(int parent, int after, int first, int last);
  void Unlink(int elem);
  bool TextCanGrow(std::int64_t d) const;
  std::u16string_view TokenName(int elem) const;
  bool Matches(int elem, std::u16string_view key) const;
  // Content of an element that has none yet: <a/> or an unended start tag
  // is opened around it. Returns false when the end tag would not fit.
  bool ReplaceContent(int elem, std::u16string_view content);
  bool InsertMarkup(std::u16string_view markup, bool before, bool lineBreaks, int first, int last, int markupOffset);

  // Files (xmlfile.cpp).
  bool ReadFile(const char16_t* path, ResultLog& log);
  bool WriteFile(const char16_t* path, ResultLog& log);

  std::u16string m_text;
  std::u16string m_resultLog;
  std::int32_t m_parentPos = 0;
  std::int32_t m_mainPos = 0;
  std::int32_t m_childPos = 0;
  std::int32_t m_nextFreeRecord = 1;
  std::int32_t m_deletedList = 0;
  std::uint32_t m_nodeType = 0;
  std::int32_t m_nodeOffset = 0;
  std::int32_t m_nodeLength = 0;
  DWORD m_docFlags = 0;
  RecordStore m_store;
  bool m_endedInsideTag = false;
};

}  // namespace zel::xml
