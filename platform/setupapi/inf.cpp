/*
 * Turns the bytes of an INF into an InfFile, or into one error with its line. Load reads the file
 * and hands the bytes to Parse, which decodes them to UTF-16 and gives the text to InfParser. The
 * parser strips comments, joins continued lines and files the entries under their sections; at the
 * end of the text it fills the token table, expands tokens and checks [Version], in that order,
 * because each step reads what the one before it left. A failure travels up as a false return with
 * the InfError filled in, and the half-built InfFile is dropped.
 */
#include "platform/setupapi/inf.h"

#include <cerrno>
#include <fstream>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"

namespace zel {

namespace {

// Every text the reader reports, in one place.
constexpr char16_t kTooLarge[] = u"the file is larger than 4 MiB";
constexpr char16_t kBigEndian[] = u"UTF-16 big-endian text is not supported";
constexpr char16_t kOddUtf16[] = u"the UTF-16 text ends in the middle of a character";
constexpr char16_t kNul[] = u"the line holds a NUL character";
constexpr char16_t kLineTooLong[] = u"the line is longer than 4096 characters";
constexpr char16_t kTooManyLines[] = u"the file has more than 100000 entries";
constexpr char16_t kUnterminatedQuote[] = u"a quoted string is not closed";
constexpr char16_t kNoClosingBracket[] = u"the section name has no closing ']'";
constexpr char16_t kEmptySectionName[] = u"the section name is empty";
constexpr char16_t kOutsideSection[] = u"the line is outside any section";
constexpr char16_t kContinuationAtEnd[] = u"the file ends after a line continuation";
constexpr char16_t kTooMuchSubstitution[] = u"string substitution makes the file too large";
constexpr char16_t kNoVersion[] = u"the [Version] section is missing";
constexpr char16_t kNoSignature[] = u"[Version] has no Signature";

// Substitution may expand the text, but no more than this in all.
constexpr size_t kMaxSubstitutedChars = 4 * kMaxInfBytes;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The result is a view into the same text as `s` and must not outlive it. Text of nothing but
// blanks gives an empty view.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Returns false so that a caller can report and leave in one statement. The text is copied into
// `error`, so a view of a temporary string will do.
bool Fail(InfError& error, int line, std::u16string_view text) {
  error.line = line;
  error.text = text;
  return false;
}

bool Decode(std::span<const BYTE> bytes, std::u16string& text, InfError& error) {
  if (bytes.size() > kMaxInfBytes) return Fail(error, 0, kTooLarge);
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return Fail(error, 0, kBigEndian);
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // The mark and each code unit take two bytes, so an odd size means half a unit at the end,
    // which the division below would silently drop.
    if (bytes.size() % 2 != 0) return Fail(error, 0, kOddUtf16);
    text.resize((bytes.size() - 2) / 2);
    // Each unit is put together from its low and high byte, so the host's byte order does not
    // matter: 41 00 gives 0x0041.
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
    return true;
  }
  // The mark must not reach the text: as its first character it would hide a '[' that opens the
  // first line.
  size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  text = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()) + skip, bytes.size() - skip));
  return true;
}

// One physical line without its comment and trailing blanks. The quote state
// does not carry over lines, so an open quote at the end is an error.
bool StripComment(std::u16string_view line, int number, std::u16string_view& content, InfError& error) {
  bool quoted = false;
  size_t end = line.size();
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == u'\0') return Fail(error, number, kNul);
    // A doubled quote flips the state twice and leaves it as it was, so "" needs no case of its
    // own here.
    if (line[i] == u'"') quoted = !quoted;
    else if (line[i] == u';' && !quoted) {
      end = i;
      break;
    }
  }
  if (quoted) return Fail(error, number, kUnterminatedQuote);
  content = line.substr(0, end);
  while (!content.empty() && IsBlank(content.back())) content.remove_suffix(1);
  return true;
}

// Splits on commas outside quotes (all of them, or none when `split` is
// false); quotes are removed, "" inside quotes is one quote, and blanks
// outside quotes at either end of a field are dropped.
std::vector<std::u16string> Fields(std::u16string_view text, bool split) {
  std::vector<std::u16string> fields;
  std::u16string field;
  // Blanks are stored before it is known whether more text follows, and resize(keep) cuts those
  // that turn out to be trailing. For `a b  ,c` the first field grows to 5 characters while keep
  // stays at 3, which gives `a b`.
  size_t keep = 0;  // length of `field` up to its last character that counts
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (quoted) {
      if (c == u'"') {
        if (i + 1 < text.size() && text[i + 1] == u'"') {
          field.push_back(u'"');
          ++i;
          keep = field.size();
        } else {
          quoted = false;
        }
        continue;
      }
      field.push_back(c);
      keep = field.size();
      continue;
    }
    if (c == u'"') {
      quoted = true;
      // Blanks in front of an opening quote count from here on, because the string continues the
      // field: `a "b"` gives `a b`.
      keep = field.size();
    } else if (c == u',' && split) {
      field.resize(keep);
      fields.push_back(std::move(field));
      field.clear();
      keep = 0;
    } else if (IsBlank(c)) {
      if (!field.empty() || keep > 0) field.push_back(c);
    } else {
      field.push_back(c);
      keep = field.size();
    }
  }
  // No comma ends the last field, so it is stored here. The result therefore has at least one
  // field, which Line relies on when it calls front(); `a,,b` gives three, the middle one empty.
  field.resize(keep);
  fields.push_back(std::move(field));
  return fields;
}

// Lets a quoted key hold the character itself: for `"a=b"=c` the '=' at index 2 is passed over and
// the one at index 5 is returned.
size_t FindOutsideQuotes(std::u16string_view text, char16_t wanted) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'"') quoted = !quoted;
    else if (text[i] == wanted && !quoted) return i;
  }
  return std::u16string_view::npos;
}

}  // namespace

std::u16string InfError::Describe() const {
  if (line <= 0) return text;
  return Format(u"line %d: %s", line, text);
}

// Fills an InfFile through its private members. It stands outside the unnamed namespace because
// the friend declaration in InfFile names zel::InfParser. One object serves one Run, since the
// current section and the entry count are not reset.
class InfParser {
 public:
  InfParser(InfFile& file, InfError& error) : m_file(file), m_error(error) {}

  bool Run(std::u16string_view text) {
    int number = 0;
    int logicalStart = 0;
    std::u16string pending;
    bool continuing = false;
    size_t pos = 0;
    // `continuing` keeps the loop going at the end of the text, so that a '\' on the last line is
    // reported and not lost.
    while (pos < text.size() || continuing) {
      if (pos >= text.size()) return Fail(m_error, logicalStart, kContinuationAtEnd);
      size_t end = text.find_first_of(u"\r\n", pos);
      if (end == std::u16string_view::npos) end = text.size();
      const std::u16string_view physical = text.substr(pos, end - pos);
      pos = end;
      if (pos < text.size() && text[pos] == u'\r') ++pos;
      // An LF is taken here either as the line end itself (pos == end) or as the second half of CR
      // LF. LF LF thus stays two lines, and the numbers in errors stay right.
      if (pos < text.size() && text[pos] == u'\n' && (pos == end || text[pos - 1] == u'\r')) ++pos;
      ++number;
      if (physical.size() > kMaxInfLineChars) return Fail(m_error, number, kLineTooLong);

      std::u16string_view content;
      if (!StripComment(physical, number, content, m_error)) return false;
      if (!continuing) logicalStart = number;
      continuing = !content.empty() && content.back() == u'\\';
      if (continuing) content.remove_suffix(1);
      pending += content;
      // Pieces that each keep the limit may exceed it once joined, so the sum is checked too and
      // reported at the line where it began.
      if (pending.size() > kMaxInfLineChars) return Fail(m_error, logicalStart, kLineTooLong);
      if (continuing) continue;
      if (!Line(pending, logicalStart)) return false;
      pending.clear();
    }
    return Substitute() && CheckVersion();
  }

 private:
  bool Line(std::u16string_view raw, int number) {
    const std::u16string_view line = Trim(raw);
    if (line.empty()) return true;
    if (line.front() == u'[') {
      // The first ']' ends the name, and what follows it on the line is ignored.
      const size_t close = line.find(u']');
      if (close == std::u16string_view::npos) return Fail(m_error, number, kNoClosingBracket);
      const std::u16string_view name = Trim(line.substr(1, close - 1));
      if (name.empty()) return Fail(m_error, number, kEmptySectionName);
      const std::u16string folded = FoldAscii(name);
      // For a name seen before, emplace changes nothing and `it` leads to the earlier section,
      // whose list of lines then goes on growing. For a new one the index is the slot that the
      // push_back below fills.
      auto [it, added] = m_file.m_index.emplace(folded, m_file.m_sections.size());
      if (added) m_file.m_sections.push_back(InfSection{std::u16string(name), number, {}});
      m_current = it->second;
      return true;
    }
    if (m_current == kNone) return Fail(m_error, number, kOutsideSection);
    // Blank lines and headers have returned above and do not count.
    if (++m_entries > kMaxInfEntries) return Fail(m_error, number, kTooManyLines);
    InfLine entry;
    entry.number = number;
    const size_t eq = FindOutsideQuotes(line, u'=');
    std::u16string_view values = line;
    if (eq != std::u16string_view::npos) {
      entry.hasKey = true;
      entry.key = Fields(line.substr(0, eq), false).front();
      values = Trim(line.substr(eq + 1));
    }
    // `Key =` is left with no values at all, while `Key = ""` has one empty value.
    if (!values.empty()) entry.values = Fields(values, true);
    m_file.m_sections[m_current].lines.push_back(std::move(entry));
    return true;
  }

  // The table must be complete before the first token is looked up, because [Strings] may stand at
  // the end of the file.
  bool Substitute() {
    if (const InfSection* strings = m_file.FindSection(u"Strings")) {
      for (const auto& line : strings->lines) {
        if (!line.hasKey) continue;
        std::u16string text;
        for (size_t i = 0; i < line.values.size(); ++i) {
          // Parsing split an unquoted text at its commas, so the pieces are joined again: `a , b`
          // comes back as `a,b`.
          if (i) text += u',';
          text += line.values[i];
        }
        // When a token is defined twice, emplace keeps the first text.
        m_file.m_strings.emplace(FoldAscii(line.key), std::move(text));
      }
    }
    size_t total = 0;
    for (auto& section : m_file.m_sections) {
      if (EqualsIgnoreAsciiCase(section.name, u"Strings")) continue;
      for (auto& line : section.lines) {
        if (!SubstituteOne(line.key, total, line.number)) return false;
        for (auto& v : line.values)
          if (!SubstituteOne(v, total, line.number)) return false;
      }
    }
    return true;
  }

  // `total` runs over the whole file and counts unchanged texts too. The limit is 4 * 4194304 =
  // 16777216 characters, tested after each text.
  bool SubstituteOne(std::u16string& text, size_t& total, int number) {
    if (text.find(u'%') == std::u16string::npos) {
      total += text.size();
    } else {
      text = m_file.Substitute(text);
      total += text.size();
    }
    if (total > kMaxSubstitutedChars) return Fail(m_error, number, kTooMuchSubstitution);
    return true;
  }

  // Comes after substitution, so the Signature may itself be written as a %token%. A Signature
  // without a value is read as empty and refused.
  bool CheckVersion() {
    const InfSection* version = m_file.FindSection(u"Version");
    if (!version) return Fail(m_error, 0, kNoVersion);
    const InfLine* signature = m_file.FindLine(u"Version", u"Signature");
    if (!signature) return Fail(m_error, version->number, kNoSignature);
    const std::u16string value = m_file.Value(u"Version", u"Signature");
    if (EqualsIgnoreAsciiCase(value, u"$Windows NT$") || EqualsIgnoreAsciiCase(value, u"$Chicago$")) return true;
    return Fail(m_error, signature->number,
                Format(u"the Signature \"%s\" is not \"$Windows NT$\" or \"$Chicago$\"", value));
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);
  InfFile& m_file;
  InfError& m_error;
  size_t m_current = kNone;
  size_t m_entries = 0;
};

std::optional<InfFile> InfFile::Parse(std::span<const BYTE> bytes, InfError& error) {
  std::u16string text;
  if (!Decode(bytes, text, error)) return std::nullopt;
  InfFile file;
  if (!InfParser(file, error).Run(text)) return std::nullopt;
  return file;
}

std::optional<InfFile> InfFile::Load(const std::filesystem::path& path, InfError& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const DWORD code = ErrorFromErrno(errno ? errno : ENOENT);
    SetLastError(code);
    std::u16string reason = SystemErrorMessage(code);
    while (!reason.empty() && (reason.back() == u'\n' || reason.back() == u'\r')) reason.pop_back();
    Fail(error, 0, reason.empty() ? std::u16string(u"the file cannot be read") : reason);
    return std::nullopt;
  }
  // One byte more than allowed, so that a file over the limit arrives as 4194305 bytes and Decode
  // refuses it instead of parsing a cut-off text.
  std::vector<BYTE> bytes(kMaxInfBytes + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is the normal case here; bad()
  // alone tells a read error.
  if (in.bad()) {
    Fail(error, 0, u"the file cannot be read");
    return std::nullopt;
  }
  bytes.resize(static_cast<size_t>(in.gcount()));
  return Parse(bytes, error);
}

// The pointer leads into m_sections and lives no longer than this InfFile. The map holds indexes,
// so it stays right when the object is moved or copied.
const InfSection* InfFile::FindSection(std::u16string_view name) const {
  const auto it = m_index.find(FoldAscii(name));
  return it == m_index.end() ? nullptr : &m_sections[it->second];
}

const InfLine* InfFile::FindLine(std::u16string_view section, std::u16string_view key) const {
  const InfSection* s = FindSection(section);
  if (!s) return nullptr;
  for (const auto& line : s->lines)
    if (line.hasKey && EqualsIgnoreAsciiCase(line.key, key)) return &line;
  return nullptr;
}

std::vector<std::u16string> InfFile::Values(std::u16string_view section, std::u16string_view key) const {
  const InfLine* line = FindLine(section, key);
  return line ? line->values : std::vector<std::u16string>{};
}

std::u16string InfFile::Value(std::u16string_view section, std::u16string_view key) const {
  const InfLine* line = FindLine(section, key);
  return line && !line->values.empty() ? line->values.front() : std::u16string();
}

// Takes '%' signs in pairs from left to right. Inserted text is not scanned again, so a token
// whose text names itself cannot loop. Parsed keys and values have been through this once; a
// second pass could change them, as "%%" has already become '%'.
std::u16string InfFile::Substitute(std::u16string_view text) const {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(u'%', i);
    if (open == std::u16string_view::npos) break;
    out.append(text.substr(i, open - i));
    const size_t close = text.find(u'%', open + 1);
    // A '%' without a partner is plain text: the append after the loop adds it with the rest, so
    // "100%" stays as it is.
    if (close == std::u16string_view::npos) {
      i = open;
      break;
    }
    if (close == open + 1) {
      out.push_back(u'%');
    } else {
      const std::u16string_view token = text.substr(open + 1, close - open - 1);
      const auto it = m_strings.find(FoldAscii(token));
      if (it != m_strings.end()) {
        out += it->second;
      } else {
        out.append(text.substr(open, close - open + 1));
      }
    }
    i = close + 1;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace zel
