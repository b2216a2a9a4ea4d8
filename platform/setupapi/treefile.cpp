/*
 * Converts between a line-based text and a device tree in memory. ParseTree cuts the text into
 * lines, checks the header, END, the size limits and duplicates, and hands node lines to
 * ParseNode, which reads fields in a fixed order through a LineReader. An interface line belongs
 * to the last node read before it, so the order of lines carries meaning. SerializeTree writes the
 * same format back but checks nothing, so its caller must supply values that the parser would
 * accept.
 */
#include "platform/setupapi/internal/treefile.h"

#include <cstdio>
#include <unordered_set>

#include "platform/base/guid.h"
#include "platform/base/statefile.h"
#include "platform/base/wtext.h"

namespace zel::devtree {
namespace {

// Compared with the whole first line, so even a trailing blank makes the file unrecognised.
constexpr std::string_view kHeader = "ZELDEVTREE 1";
constexpr std::string_view kEnd = "END";

// A cursor over one line: blank-separated tokens and quoted strings.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : m_line(line) {}

  bool AtEnd() {
    SkipBlanks();
    return m_pos == m_line.size();
  }

  // Looks at the next character without consuming it, so that ParseNode can choose between two
  // forms of a field. The end of the line reads as a zero character.
  char Peek() {
    SkipBlanks();
    return m_pos < m_line.size() ? m_line[m_pos] : '\0';
  }

  // Only a space ends a token; a tab or a quote becomes part of it. The result is empty, and the
  // call fails, just at the end of the line.
  bool Token(std::string_view& out) {
    SkipBlanks();
    const std::size_t start = m_pos;
    while (m_pos < m_line.size() && m_line[m_pos] != ' ') ++m_pos;
    out = m_line.substr(start, m_pos - start);
    return !out.empty();
  }

  // A quoted string of at most `limit` UTF-16 units.
  bool Quoted(std::u16string& out, std::size_t limit) {
    SkipBlanks();
    // A null answer counts as success. Callers report their own reason for a failure.
    return ReadQuotedText(m_line, m_pos, out, limit) == nullptr;
  }

 private:
  void SkipBlanks() {
    while (m_pos < m_line.size() && m_line[m_pos] == ' ') ++m_pos;
  }
  // A view, not a copy: the text must outlive the reader and the tokens taken from it.
  std::string_view m_line;
  std::size_t m_pos = 0;
};

// Accepts exactly "0x" and eight hex digits, the form SerializeTree writes. "0x0000" is refused
// for its length, and `out` stays untouched on failure.
bool ParseFlags(std::string_view token, DWORD& out) {
  if (token.size() != 10 || token[0] != '0' || token[1] != 'x') return false;
  DWORD v = 0;
  for (std::size_t i = 2; i < token.size(); ++i) {
    const int h = HexDigit(token[i]);
    if (h < 0) return false;
    // Each digit moves the earlier ones up four bits, so 00000800 ends as 0x800. Eight digits fill
    // 32 bits, so none is shifted out.
    v = v << 4 | static_cast<DWORD>(h);
  }
  out = v;
  return true;
}

// Reads what follows the "N" and returns null on success or the reason for the refusal. On failure
// the node may be half filled, and ParseTree drops it.
const char* ParseNode(LineReader& r, Node& node) {
  std::string_view token;
  if (!r.Quoted(node.instanceId, kMaxDeviceIdChars) || !ValidDeviceId(node.instanceId, true)) return "bad instance ID";
  if (!r.Token(token) || !GuidFromString(token, node.classGuid)) return "bad class GUID";
  if (!r.Quoted(node.className, 32)) return "bad class name";
  if (!r.Token(token) || (token != "0" && token != "1")) return "present must be 0 or 1";
  node.present = token == "1";
  if (!r.Token(token) || !ParseFlags(token, node.configFlags)) return "bad configuration flags";
  // A bare "-" means the node has no list, which differs from the quoted empty string, a list that
  // is present but empty. The token must be "-" alone, so "-x" is refused.
  if (r.Peek() == '-') {
    if (!r.Token(token) || token != "-") return "bad hardware-ID list";
    node.hardwareIds.reset();
  } else {
    // Kept as stored, even unterminated: readers of the list must cope, and
    // the rest of the tree stays usable.
    std::u16string ids;
    if (!r.Quoted(ids, kMaxHardwareIdChars)) return "bad hardware-ID list";
    node.hardwareIds = std::move(ids);
  }
  if (!r.Quoted(node.driverInf, kMaxDeviceIdChars)) return "bad driver INF name";
  // An empty name is allowed; a non-empty one must pass as a plain name without slashes.
  if (!node.driverInf.empty() && !ValidDeviceId(node.driverInf, false)) return "bad driver INF name";
  if (!r.AtEnd()) return "unexpected text after the node";
  return nullptr;
}

}  // namespace

// Refuses blanks, control characters and commas, and lets units above 0x7F through. The flag
// governs both kinds of slash: instance IDs need the backslash, while for file names "../oem0.inf"
// must fail.
bool ValidDeviceId(std::u16string_view id, bool allowBackslash) {
  if (id.empty() || id.size() > kMaxDeviceIdChars) return false;
  for (char16_t c : id) {
    if (c <= 0x20 || c == 0x7F || c == u',' || (!allowBackslash && (c == u'\\' || c == u'/'))) return false;
  }
  return true;
}

// Gives a whole tree or nothing: the first fault ends the parse, with its line and reason in
// `error`. The line stays 0 when the text is too large or empty.
std::optional<Tree> ParseTree(std::string_view text, ParseError& error) {
  error = {};
  if (text.size() > kMaxTreeBytes) {
    error.reason = "the file is too large";
    return std::nullopt;
  }
  Tree tree;
  // Holds folded IDs, so two spellings that differ in ASCII case count as the same device.
  std::unordered_set<std::u16string> ids;
  std::unordered_set<std::u16string> published;
  bool ended = false;
  std::size_t lineNumber = 0;
  // Captures by reference, so it reports the line number current at the moment of the call.
  auto fail = [&](const char* reason) {
    error.line = lineNumber;
    error.reason = reason;
    return std::nullopt;
  };
  while (!text.empty()) {
    // A last piece without a line break is refused even if it reads "END", since it may be the
    // start of a longer line.
    const std::size_t eol = text.find('\n');
    if (eol == std::string_view::npos) {
      ++lineNumber;
      return fail("the last line is not complete");
    }
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    ++lineNumber;
    // Tested before anything else about the line, so a second END or an empty line after END is
    // refused too.
    if (ended) return fail("text after END");
    if (lineNumber == 1) {
      if (line != kHeader) return fail("not a device-tree file");
      continue;
    }
    if (line == kEnd) {
      ended = true;
      continue;
    }
    LineReader r(line);
    std::string_view kind;
    if (!r.Token(kind)) return fail("empty line");
    if (kind == "N") {
      if (tree.nodes.size() >= kMaxNodes) return fail("too many device nodes");
      Node node;
      if (const char* reason = ParseNode(r, node)) return fail(reason);
      // Must come before the move below, which takes the ID out of `node`.
      if (!ids.insert(FoldAscii(node.instanceId)).second) return fail("instance ID used twice");
      tree.nodes.push_back(std::move(node));
    } else if (kind == "I") {
      if (tree.nodes.empty()) return fail("interface without a device node");
      // Attaches to the latest node even when "R" or "S" lines stand between them. The reference
      // is used before another node can be added, which could move the vector's elements.
      Node& node = tree.nodes.back();
      if (node.interfaces.size() >= kMaxInterfacesPerNode) return fail("too many interfaces");
      std::u16string path;
      if (!r.Quoted(path, kMaxPathChars) || path.empty() || !r.AtEnd()) return fail("bad interface path");
      node.interfaces.push_back(std::move(path));
    } else if (kind == "R") {
      if (tree.removed.size() >= kMaxNodes) return fail("too many removed devices");
      std::u16string id;
      if (!r.Quoted(id, kMaxDeviceIdChars) || !ValidDeviceId(id, true) || !r.AtEnd()) return fail("bad removed device");
      tree.removed.push_back(std::move(id));
    } else if (kind == "S") {
      if (tree.store.size() >= kMaxNodes) return fail("too many driver packages");
      StoreEntry entry;
      if (!r.Quoted(entry.publishedName, kMaxDeviceIdChars) || !ValidDeviceId(entry.publishedName, false) ||
          !r.Quoted(entry.originalName, kMaxDeviceIdChars) || !ValidDeviceId(entry.originalName, false) || !r.AtEnd())
        return fail("bad driver package");
      // Just the published name must be unique; several packages may share an original name.
      if (!published.insert(FoldAscii(entry.publishedName)).second) return fail("driver package listed twice");
      tree.store.push_back(std::move(entry));
    } else {
      return fail("unknown line");
    }
  }
  if (lineNumber == 0) return fail("not a device-tree file");
  if (!ended) {
    ++lineNumber;
    return fail("END is missing: the file is truncated");
  }
  return tree;
}

// Writes lines grouped by kind, so a file with extra blanks or mixed groups comes back in this
// uniform layout with the same content.
std::string SerializeTree(const Tree& tree) {
  std::string out(kHeader);
  out += '\n';
  for (const Node& node : tree.nodes) {
    out += "N ";
    AppendQuotedText(out, node.instanceId);
    out += ' ';
    out += GuidToUtf8(node.classGuid);
    out += ' ';
    AppendQuotedText(out, node.className);
    char buf[32];
    // Eight padded digits are what ParseFlags demands. The piece is 14 characters long, for
    // example " 1 0x00000800 ", and fits the buffer with its closing zero.
    std::snprintf(buf, sizeof buf, " %d 0x%08X ", node.present ? 1 : 0, static_cast<unsigned>(node.configFlags));
    out += buf;
    if (node.hardwareIds)
      AppendQuotedText(out, *node.hardwareIds);
    else
      out += '-';
    out += ' ';
    AppendQuotedText(out, node.driverInf);
    out += '\n';
    for (const auto& path : node.interfaces) {
      out += "I ";
      AppendQuotedText(out, path);
      out += '\n';
    }
  }
  for (const auto& id : tree.removed) {
    out += "R ";
    AppendQuotedText(out, id);
    out += '\n';
  }
  for (const auto& entry : tree.store) {
    out += "S ";
    AppendQuotedText(out, entry.publishedName);
    out += ' ';
    AppendQuotedText(out, entry.originalName);
    out += '\n';
  }
  out += kEnd;
  out += '\n';
  return out;
}

// Folds unit by unit and so needs no folded copies. The lengths can be compared first because
// folding replaces one unit with one unit.
bool SameDeviceId(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

}  // namespace zel::devtree
