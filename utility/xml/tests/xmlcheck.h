// The engine's central promise, as a check for tests and the fuzz target:
// the records after any edits describe the same element tree as a fresh
// parse of the edited text, and their links hold together.
#pragma once

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/cpu.h"
#include "utility/xml/xmlengine.h"

namespace zel::xml::check {

struct FlatElement {
  int start, length, startTag, endTag, level, parent;  // parent: index in document order, -1 at the top
  bool unended;
  bool operator==(const FlatElement&) const = default;
};

// The tree in document order; `error` tells a broken link.
inline std::vector<FlatElement> Flatten(const XmlEngine& engine, std::string& error) {
  std::vector<FlatElement> out;
  std::vector<std::pair<int, int>> stack;  // record, order of its parent
  const int limit = engine.nextFreeRecord();
  std::vector<int> children;
  auto pushChildren = [&](int record, int order) {
    children.clear();
    const int first = engine.Record(record).firstChild;
    int prev = 0;
    for (int c = first; c && error.empty(); c = engine.Record(c).next) {
      if (c < 0 || c >= limit || static_cast<int>(children.size()) >= limit) {
        error = "child link out of range or cyclic";
        return;
      }
      const ElemRecord& r = engine.Record(c);
      if (r.flags & kDeleted) error = "deleted record linked";
      if (r.parent != record) error = "parent link of " + std::to_string(c);
      if (((r.flags & kFirstChild) != 0) != (c == first)) error = "FIRST_CHILD flag of " + std::to_string(c);
      if (c != first && r.prev != prev) error = "prev link of " + std::to_string(c);
      children.push_back(c);
      prev = c;
    }
    if (first && error.empty() && engine.Record(first).prev != prev)
      error = "last-sibling link under " + std::to_string(record);
    for (std::size_t i = children.size(); i-- > 0;) stack.emplace_back(children[i], order);
  };
  pushChildren(0, -1);
  while (!stack.empty() && error.empty()) {
    const auto [c, parentOrder] = stack.back();
    stack.pop_back();
    const ElemRecord& r = engine.Record(c);
    const int order = static_cast<int>(out.size());
    out.push_back({r.start, r.length, r.StartTagLen(), r.EndTagLen(), r.Level(), parentOrder, (r.flags & kUnended) != 0});
    if (static_cast<int>(out.size()) > limit) {
      error = "more elements than records";
      break;
    }
    pushChildren(c, order);
  }
  return out;
}

// Empty when the records agree with a fresh parse of the text.
inline std::string CompareWithFreshParse(const XmlEngine& edited) {
  std::string error;
  if (edited.Record(0).length != static_cast<int>(edited.GetDoc().size())) return "document length differs from text";
  const auto mine = Flatten(edited, error);
  if (!error.empty()) return error;
  XmlEngine fresh;
  fresh.SetDoc(edited.GetDoc());
  const auto theirs = Flatten(fresh, error);
  if (!error.empty()) return "fresh parse: " + error;
  if (mine.size() != theirs.size())
    return "element count " + std::to_string(mine.size()) + " vs fresh " + std::to_string(theirs.size());
  for (std::size_t i = 0; i < mine.size(); ++i) {
    const FlatElement& a = mine[i];
    const FlatElement& b = theirs[i];
    if (!(a == b))
      return "element " + std::to_string(i) + ": start " + std::to_string(a.start) + "/" + std::to_string(b.start) +
             " length " + std::to_string(a.length) + "/" + std::to_string(b.length) + " tags " +
             std::to_string(a.startTag) + "," + std::to_string(a.endTag) + "/" + std::to_string(b.startTag) + "," +
             std::to_string(b.endTag) + " level " + std::to_string(a.level) + "/" + std::to_string(b.level) +
             " parent " + std::to_string(a.parent) + "/" + std::to_string(b.parent) + " unended " +
             std::to_string(a.unended) + "/" + std::to_string(b.unended);
  }
  return {};
}

// Empty when the parse on the tier `mask` allows gives the text exactly the
// records, the log and the end state the plain path gives it.
inline std::string CompareTierWithPlainPath(std::u16string_view text, std::uint32_t mask) {
  XmlEngine plain, tier;
  {
    const cpu::ScopedMask none(0);
    plain.SetDoc(text);
  }
  {
    const cpu::ScopedMask allowed(mask);
    tier.SetDoc(text);
  }
  if (tier.nextFreeRecord() != plain.nextFreeRecord())
    return "record count " + std::to_string(tier.nextFreeRecord()) + " vs plain " + std::to_string(plain.nextFreeRecord());
  for (int r = 0; r < plain.nextFreeRecord(); ++r)
    if (std::memcmp(&tier.Record(r), &plain.Record(r), sizeof(ElemRecord)) != 0)
      return "record " + std::to_string(r) + " differs from the plain path's";
  if (tier.resultLog() != plain.resultLog()) return "log differs from the plain path's";
  if (tier.endedInsideTag() != plain.endedInsideTag()) return "end state differs from the plain path's";
  return {};
}

// Bytes that steer a run of edits; zeros once they are used up.
class ByteSource {
 public:
  ByteSource(const unsigned char* data, std::size_t size) : m_data(data), m_size(size) {}
  unsigned Next() { return m_pos < m_size ? m_data[m_pos++] : 0u; }
  bool empty() const { return m_pos >= m_size; }

 private:
  const unsigned char* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

inline std::u16string RandomText(ByteSource& in, std::size_t maxLength) {
  static constexpr char16_t kAlphabet[] = u"<>/=!?-[]'\" abcAB&;#x\r\nCD\u4e2d";
  const std::size_t n = in.Next() % (maxLength + 1);
  std::u16string s;
  for (std::size_t i = 0; i < n; ++i) s += kAlphabet[in.Next() % (sizeof kAlphabet / sizeof kAlphabet[0] - 1)];
  return s;
}

template <std::size_t N>
std::u16string Pick(ByteSource& in, const char16_t* const (&pool)[N], std::size_t randomLength) {
  const unsigned k = in.Next() % (N + 1);
  if (k == N) return RandomText(in, randomLength);
  return pool[k] ? pool[k] : u"";
}

inline bool MarkupHasFault(std::u16string_view markup) {
  XmlEngine probe;
  probe.SetDoc(markup);
  return (probe.Record(0).flags & kIllformed) != 0;
}

// The check after edits: records against a fresh parse; only their own
// consistency when the text ends inside a tag, since whatever is appended
// there belongs to that tag.
inline std::string CheckRecords(const XmlEngine& x) {
  if (!x.endedInsideTag()) return CompareWithFreshParse(x);
  std::string error;
  Flatten(x, error);
  if (error.empty() && x.Record(0).length != static_cast<int>(x.GetDoc().size())) error = "document length";
  return error;
}

// One edit or move chosen by the bytes. With `checkEachStep` the records are
// checked after every edit; otherwise only before markup with a fault goes
// in (its records are not expected to match: it is inserted verbatim and may
// pair up with what is around it), and the caller checks at the end.
inline std::string RandomStep(XmlEngine& x, ByteSource& in, bool checkEachStep = true) {
  static constexpr const char16_t* kNames[] = {
      nullptr, u"", u"a", u"b", u"c", u"Setting", u"x y", u"a/b", u"1a", u"b[1]", u"/a", u"a=b"};
  static constexpr const char16_t* kValues[] = {u"", u"v", u"a<b&c>", u"it's", u"0", u"&amp;"};
  static constexpr const char16_t* kMarkup[] = {
      u"<c/>", u"<a><b>t</b></a>", u"x<d/>y<e/>", u"<f>", u"</a>", u"text", u"<!--c-->", u"<g x='1'>",
      u"<?p?>", u"<![CDATA[<]]>", u"<h></h><i/>", u"<", u"<?xml version='1.0'?>\r\n<r/>\r\n"};
  auto name = [&](std::u16string& holder) -> const char16_t* {
    const unsigned k = in.Next() % (std::size(kNames) + 1);
    if (k < std::size(kNames)) return kNames[k];
    holder = RandomText(in, 6);
    return holder.c_str();
  };
  std::u16string nameHolder;
  bool faulty = false;
  auto faultyMarkup = [&](const std::u16string& m) {
    faulty = MarkupHasFault(m);
    return faulty && !checkEachStep ? CheckRecords(x) : std::string();
  };
  switch (in.Next() % 14) {
    case 0: x.ResetPos(); return {};
    case 1: x.FindNextElem(name(nameHolder)); return {};
    case 2: x.IntoElem(); return {};
    case 3: x.OutOfElem(); return {};
    case 4: x.GetChildElemCount(); return {};
    case 5: x.ResetMainPos(); return {};
    case 6: {
      const char16_t* n = name(nameHolder);
      x.SetNextData(n, Pick(in, kValues, 8));
      break;
    }
    case 7: {
      const char16_t* n = name(nameHolder);
      x.SetAttrib(n, Pick(in, kValues, 8));
      break;
    }
    case 8: {
      const std::u16string m = Pick(in, kMarkup, 24);
      if (std::string error = faultyMarkup(m); !error.empty()) return error;
      x.SetElemContent(m);
      break;
    }
    case 9:
    case 10: {
      const std::u16string m = Pick(in, kMarkup, 24);
      if (std::string error = faultyMarkup(m); !error.empty()) return error;
      x.AddSubDoc(m, (in.Next() & 1) != 0);
      break;
    }
    case 11: x.RemoveElem(); break;
    case 12: x.GetNextData(name(nameHolder)); return {};
    default:
      x.GetSubDoc();
      x.GetElemContent();
      x.GetAttrib(name(nameHolder));
      x.GetAttribName(static_cast<int>(in.Next() % 4));
      x.GetTagName();
      return {};
  }
  if (faulty) {
    x.SetDoc(std::u16string(x.GetDoc()));  // start again from the text
    return {};
  }
  return checkEachStep ? CheckRecords(x) : std::string();
}

}  // namespace zel::xml::check
