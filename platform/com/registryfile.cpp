/*
 * Turns a hive's tree of keys and values into line-based text and back. SerializeHive writes a
 * header line, then the tree depth first, a K line per key followed by that key's V lines, and a
 * closing END line. ParseHive reads the lines in order and gives a V line to the key opened by the
 * last K line before it, so the order of lines carries meaning. Keys and values are stored under
 * their folded name and keep the original spelling beside it. A refused line ends the parse with
 * its number and a reason, and leaves the tree empty.
 */
#include "platform/com/internal/registryfile.h"

#include <cstdio>

#include "platform/base/statefile.h"
#include "platform/base/wtext.h"

namespace zel::registry {
namespace {

constexpr std::string_view kHeader = "ZELREG 1";
constexpr std::string_view kEnd = "END";
constexpr std::size_t kMaxDepth = 512;      // the system's own key depth limit
constexpr std::size_t kMaxKeyName = 255;

// A node stores only its own name, so the full path is built up on the way down and written on
// each K line. Child "B" of key "A" goes out with the path A\B.
void SerializeKey(std::string& out, const KeyNode& key, const std::u16string& path) {
  out += "K ";
  AppendQuotedText(out, path);
  out += '\n';
  for (const auto& [folded, entry] : key.values) {
    const auto& [name, value] = entry;
    out += "V ";
    AppendQuotedText(out, name);
    if (const auto* s = std::get_if<std::u16string>(&value)) {
      out += " sz ";
      AppendQuotedText(out, *s);
    } else if (const auto* d = std::get_if<DWORD>(&value)) {
      char buf[24];
      // Always eight digits, because ParseValue refuses any other length: 1 becomes 0x00000001.
      std::snprintf(buf, sizeof buf, " dword 0x%08X", static_cast<unsigned>(*d));
      out += buf;
    } else if (const auto* b = std::get_if<std::vector<BYTE>>(&value)) {
      // The space is written even for an empty list of bytes; ParseValue then reads an empty word
      // and gets no bytes back.
      out += " binary ";
      static constexpr char kHex[] = "0123456789abcdef";
      for (BYTE byte : *b) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
      }
    } else {
      // Each item brings its own leading space, so an empty list is the bare word "multi" and the
      // reader's loop ends at once.
      out += " multi";
      for (const auto& item : std::get<std::vector<std::u16string>>(value)) {
        out += ' ';
        AppendQuotedText(out, item);
      }
    }
    out += '\n';
  }
  // The root's path is empty, so its children are written without a leading backslash; OpenPath
  // would refuse the empty first part of "\A".
  for (const auto& [folded, child] : key.subkeys)
    SerializeKey(out, *child, path.empty() ? child->name : path + u"\\" + child->name);
}

// A cursor over one line.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : m_line(line) {}

  bool AtEnd() const { return m_pos == m_line.size(); }
  // The position moves only on a match, so a caller can try one token after another. Near the end
  // substr gives a shorter piece, which simply fails to match.
  bool Consume(std::string_view token) {
    if (m_line.substr(m_pos, token.size()) != token) return false;
    m_pos += token.size();
    return true;
  }
  // Stops before the space without consuming it, and may return an empty word.
  std::string_view Word() {
    const std::size_t start = m_pos;
    while (m_pos < m_line.size() && m_line[m_pos] != ' ') ++m_pos;
    return m_line.substr(start, m_pos - start);
  }

  bool Quoted(std::u16string& out, std::string& error) {
    if (const char* why = ReadQuotedText(m_line, m_pos, out)) return Fail(error, why);
    return true;
  }

 private:
  static bool Fail(std::string& error, const char* why) {
    error = why;
    return false;
  }
  std::string_view m_line;
  std::size_t m_pos = 0;
};

// Finds or creates the key at `path` below root.
KeyNode* OpenPath(KeyNode& root, std::u16string_view path, std::string& error) {
  KeyNode* node = &root;
  if (path.empty()) return node;
  std::size_t depth = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u'\\', start);
    const std::u16string_view part = path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    // An empty part covers a leading, doubled or trailing backslash. Depth 512 is still accepted
    // and 513 is not. Parents made before the refusal stay in the tree until ParseHive's fail
    // clears it.
    if (part.empty() || part.size() > kMaxKeyName || ++depth > kMaxDepth) {
      error = "bad key path";
      return nullptr;
    }
    // Indexing inserts an empty slot for a new name. For an existing key the first spelling stays:
    // a later "SOFTWARE" reaches the node created as "Software" without renaming it.
    auto& slot = node->subkeys[FoldAscii(part)];
    if (!slot) {
      slot = std::make_unique<KeyNode>();
      slot->name = std::u16string(part);
    }
    node = slot.get();
    if (end == std::u16string_view::npos) return node;
    start = end + 1;
  }
}

// Reads what follows "V ". The key is changed only after the whole line has been accepted.
bool ParseValue(LineReader& r, KeyNode& key, std::string& error) {
  std::u16string name;
  if (!r.Quoted(name, error)) return false;
  if (!r.Consume(" ")) {
    error = "expected a value type";
    return false;
  }
  const std::string_view type = r.Word();
  RegValue value;
  if (type == "sz") {
    std::u16string text;
    if (!r.Consume(" ")) {
      error = "expected text";
      return false;
    }
    if (!r.Quoted(text, error)) return false;
    value = std::move(text);
  } else if (type == "dword") {
    // A missing space or "0x" gives an empty word, which the length check below refuses.
    const std::string_view word = (r.Consume(" ") && r.Consume("0x")) ? r.Word() : std::string_view();
    if (word.size() != 8) {
      error = "bad dword";
      return false;
    }
    DWORD v = 0;
    for (char c : word) {
      const int h = HexDigit(c);
      if (h < 0) {
        error = "bad dword";
        return false;
      }
      v = v << 4 | static_cast<DWORD>(h);
    }
    value = v;
  } else if (type == "binary") {
    const std::string_view hex = r.Consume(" ") ? r.Word() : std::string_view();
    // Besides refusing input such as "abc", the even length keeps hex[i + 1] in range in the loop.
    if (hex.size() % 2 != 0) {
      error = "bad binary";
      return false;
    }
    std::vector<BYTE> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
      if (hi < 0 || lo < 0) {
        error = "bad binary";
        return false;
      }
      bytes.push_back(static_cast<BYTE>(hi << 4 | lo));
    }
    value = std::move(bytes);
  } else if (type == "multi") {
    std::vector<std::u16string> list;
    while (r.Consume(" ")) {
      std::u16string s;
      if (!r.Quoted(s, error)) return false;
      list.push_back(std::move(s));
    }
    value = std::move(list);
  } else {
    error = "unknown value type";
    return false;
  }
  if (!r.AtEnd()) {
    error = "text after the value";
    return false;
  }
  // Folded before the assignment, whose right side is evaluated first and moves name away. A
  // second V line with the same folded name replaces the earlier value.
  std::u16string folded = FoldAscii(name);
  key.values[std::move(folded)] = {std::move(name), std::move(value)};
  return true;
}

}  // namespace

std::string SerializeHive(const KeyNode& root) {
  std::string out(kHeader);
  out += '\n';
  SerializeKey(out, root, u"");
  out += kEnd;
  out += '\n';
  return out;
}

bool ParseHive(std::string_view text, KeyNode& root, ParseError& error) {
  root.subkeys.clear();
  root.values.clear();
  KeyNode* current = nullptr;
  bool ended = false;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  // Captures lineNo by reference, so the error carries the line being read at the time of the
  // call, counted from 1.
  auto fail = [&](std::string reason) {
    error = {lineNo, std::move(reason)};
    root.subkeys.clear();
    root.values.clear();
    return false;
  };
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    // SerializeHive ends each line with a newline, so a tail without one is a cut file, even if
    // its text looks complete.
    if (nl == std::string_view::npos) {
      ++lineNo;
      return fail("last line not terminated (file truncated)");
    }
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (ended) return fail("text after END");
    if (lineNo == 1) {
      if (line != kHeader) return fail("not a registry hive file");
      continue;
    }
    if (line == kEnd) {
      ended = true;
      continue;
    }
    LineReader r(line);
    std::string why;
    if (r.Consume("K ")) {
      std::u16string path;
      if (!r.Quoted(path, why)) return fail(why);
      if (!r.AtEnd()) return fail("text after the key path");
      current = OpenPath(root, path, why);
      if (!current) return fail(why);
    } else if (r.Consume("V ")) {
      if (!current) return fail("value before any key");
      if (!ParseValue(r, *current, why)) return fail(why.empty() ? "bad value" : why);
    } else {
      return fail("unknown line");
    }
  }
  if (lineNo == 0) {
    error = {0, "empty file"};
    return false;
  }
  if (!ended) return fail("END missing (file truncated)");
  return true;
}

}  // namespace zel::registry
