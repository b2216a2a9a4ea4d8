/*
 * Reads and edits INI files while keeping the lines an edit does not touch as they were.
 * IniDocument stores raw lines with their endings and classifies them again at each lookup, so
 * there is no second representation to keep in step. A read maps the path, loads the file, parses
 * it and looks up one key. A write goes through EditFile, which holds the folder lock from before
 * the read until after the replacement. Results and failures are also reported through the last
 * error.
 */
#include "platform/shell/inifile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "platform/base/descriptor.h"
#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/statefile.h"
#include "platform/base/wtext.h"

namespace zel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs, not carriage returns. The result is a view into `s`, empty when `s`
// holds only blanks.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Folds A to Z without regard to the locale, so the bytes of multi-byte UTF-8 characters stay as
// they are.
char FoldAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAsciiChar(a[i]) != FoldAsciiChar(b[i])) return false;
  return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

enum class Kind { Other, Section, Key };

// The views point into the classified line and become invalid once that line is changed or moved.
struct Classified {
  Kind kind = Kind::Other;
  std::string_view name;   // section name or key
  std::string_view value;  // key lines only, quotes removed
};

Classified Classify(std::string_view line, bool first) {
  if (first && line.substr(0, kBom.size()) == kBom) line.remove_prefix(kBom.size());
  const std::string_view text = Trim(line);
  Classified c;
  if (text.empty() || text.front() == ';' || text.front() == '#') return c;
  if (text.front() == '[') {
    const std::string_view inner = text.substr(1);
    c.kind = Kind::Section;
    // Without a "]" the rest of the line is the name, so "[Video" opens Video. Text after the "]"
    // is ignored.
    c.name = Trim(inner.substr(0, inner.find(']')));
    return c;
  }
  // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c".
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return c;
  c.kind = Kind::Key;
  c.name = Trim(text.substr(0, eq));
  c.value = Trim(text.substr(eq + 1));
  // At least two characters are needed, or a lone quote would count as its own partner. Blanks
  // inside the quotes survive because trimming came before.
  if (c.value.size() >= 2 && IsQuote(c.value.front()) && c.value.back() == c.value.front())
    c.value = c.value.substr(1, c.value.size() - 2);
  return c;
}

// A break inside a name or value would turn into an extra line when the file is read again.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool ValidSection(std::string_view s) { return !Trim(s).empty() && s.find(']') == std::string_view::npos && !HasLineBreak(s); }

// Refuses keys that Classify would read back as something else: a section, a comment, or a shorter
// key cut at "=". The first character is tested after trimming because Classify trims too.
bool ValidKey(std::string_view k) {
  const std::string_view t = Trim(k);
  return !t.empty() && k.find('=') == std::string_view::npos && t.front() != '[' && t.front() != ';' &&
         t.front() != '#' && !HasLineBreak(k);
}

// A value that would change on reading back (outer blanks, outer quotes) is quoted.
std::string ValueText(std::string_view value) {
  // A value already in quotes gets a second pair, of which Classify removes one: "a" with its
  // quotes is stored as ""a"" and read back with one pair. A single quote character needs none,
  // since Classify leaves it alone.
  const bool needsQuotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                                              (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()));
  std::string text;
  if (needsQuotes) text += '"';
  text += value;
  if (needsQuotes) text += '"';
  return text;
}

}  // namespace

// Each line keeps its own ending, so a file with mixed endings serializes to the same bytes. Empty
// input gives no lines, and a final line break does not add an empty one.
IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument doc;
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    Line line;
    if (nl == std::string_view::npos) {
      // A carriage return that ends the file ends its last line, as a line
      // break would; kept as it is, and completed when a line follows.
      if (bytes.back() == '\r') {
        bytes.remove_suffix(1);
        line.ending = "\r";
      }
      line.text = bytes;
      bytes = {};
    } else {
      std::string_view text = bytes.substr(0, nl);
      // The carriage return must leave the text, or it would become part of the value.
      if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
        line.ending = "\r\n";
      } else {
        line.ending = "\n";
      }
      line.text = text;
      bytes.remove_prefix(nl + 1);
    }
    doc.m_lines.push_back(std::move(line));
  }
  return doc;
}

// The section ends at the next header, whatever its name, or at the last line. For the lines
// "[A]", "x=1", "[B]" a search for A gives {0, 2}.
std::pair<std::size_t, std::size_t> IniDocument::FindSection(std::string_view section) const {
  const std::string_view wanted = Trim(section);
  std::size_t header = std::string::npos;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    const Classified c = Classify(m_lines[i].text, i == 0);
    if (c.kind != Kind::Section) continue;
    if (header != std::string::npos) return {header, i};
    if (SameName(c.name, wanted)) header = i;
  }
  return {header, m_lines.size()};
}

std::size_t IniDocument::FindKey(std::size_t header, std::size_t end, std::string_view key) const {
  const std::string_view wanted = Trim(key);
  for (std::size_t i = header + 1; i < end; ++i) {
    const Classified c = Classify(m_lines[i].text, false);
    if (c.kind == Kind::Key && SameName(c.name, wanted)) return i;
  }
  return std::string::npos;
}

// The first complete line sets the style for added lines, so a file with "\n" endings stays that
// way. A lone "\r" does not count, and a file without line breaks gets "\r\n".
std::string IniDocument::NewLineEnding() const {
  for (const auto& line : m_lines)
    if (line.ending.size() > 1 || line.ending == "\n") return line.ending;
  return "\r\n";
}

// A lone "\r" is completed to "\r\n" whatever `ending` says, so the byte already in the file is
// kept.
void IniDocument::Terminate(Line& line, const std::string& ending) {
  if (line.ending.empty())
    line.ending = ending;
  else if (line.ending == "\r")
    line.ending = "\r\n";
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  const auto [header, end] = FindSection(section);
  if (header == std::string::npos) return std::nullopt;
  const std::size_t at = FindKey(header, end, key);
  if (at == std::string::npos) return std::nullopt;
  // Copied into a string, because the view would dangle after the next edit.
  return std::string(Classify(m_lines[at].text, false).value);
}

// A key that occurs twice is listed twice, although Get reads the first. A missing section gives
// the same empty list as one without keys.
std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  const auto [header, end] = FindSection(section);
  if (header == std::string::npos) return keys;
  for (std::size_t i = header + 1; i < end; ++i) {
    const Classified c = Classify(m_lines[i].text, false);
    if (c.kind == Kind::Key) keys.emplace_back(c.name);
  }
  return keys;
}

// The arguments are checked before the first change, so a refused call leaves the document as it
// was.
bool IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::string ending = NewLineEnding();
  std::string keyLine(Trim(key));
  keyLine += '=';
  keyLine += ValueText(value);

  auto [header, end] = FindSection(section);
  if (header == std::string::npos) {
    // Without a break on the old last line the new header would join it: "a=1" and "[B]" would
    // become "a=1[B]".
    if (!m_lines.empty()) Terminate(m_lines.back(), ending);
    std::string headerLine = "[";
    headerLine += Trim(section);
    headerLine += ']';
    m_lines.push_back({std::move(headerLine), ending});
    m_lines.push_back({std::move(keyLine), ending});
    return true;
  }
  if (const std::size_t at = FindKey(header, end, key); at != std::string::npos) {
    // Keep the key as the file spells it; only the value changes.
    std::string& text = m_lines[at].text;
    // This is the "=" at which Classify split the line. Blanks before it stay and those after it
    // go: "Key = 1" set to 2 becomes "Key =2".
    text.erase(text.find('=') + 1);
    text += ValueText(value);
    return true;
  }
  // Steps back over blank lines so that the gap before the next section stays below the new key.
  // With "[A]", "x=1", an empty line and "[B]", the end is 3 and the key goes in at 2.
  std::size_t insertAt = end;
  while (insertAt > header + 1 && Trim(m_lines[insertAt - 1].text).empty()) --insertAt;
  // The line above may be the file's last and lack a break. It exists in any case, because the
  // loop stops just below the header.
  Terminate(m_lines[insertAt - 1], ending);
  m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), Line{std::move(keyLine), ending});
  return true;
}

// Takes out one line. If the key occurs again further down the section, that later line becomes
// the one Get reads.
bool IniDocument::RemoveKey(std::string_view section, std::string_view key) {
  const auto [header, end] = FindSection(section);
  if (header == std::string::npos) return false;
  const std::size_t at = FindKey(header, end, key);
  if (at == std::string::npos) return false;
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

// Removes the lines up to the next header. A later section of the same name stays and is then the
// one found.
bool IniDocument::RemoveSection(std::string_view section) {
  const auto [header, end] = FindSection(section);
  if (header == std::string::npos) return false;
  // A byte-order mark on the header line stays with the file.
  if (header == 0 && m_lines[0].text.substr(0, kBom.size()) == kBom) {
    // The mark stays as a line without an ending, so the following line is written directly after
    // it and no empty line appears.
    m_lines[0].text = kBom;
    m_lines[0].ending.clear();
    m_lines.erase(m_lines.begin() + 1, m_lines.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
  }
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(header), m_lines.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

std::string IniDocument::Serialize() const {
  std::string out;
  for (const auto& line : m_lines) {
    out += line.text;
    out += line.ending;
  }
  return out;
}

namespace {

// Reads the whole file; ERROR_SUCCESS, or the error (the file's absence included).
DWORD ReadWhole(const fs::path& path, std::string& bytes) {
  // EditFile relies on this: for a missing file it parses these bytes as an empty document.
  bytes.clear();
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return ErrorFromErrno(errno);
  struct stat st{};
  if (fstat(fd.Get(), &st) != 0) return ErrorFromErrno(errno);
  // A folder can also be opened for reading, so the type is checked on the open descriptor.
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (static_cast<std::size_t>(st.st_size) > kMaxIniFileSize) return ERROR_INVALID_DATA;
  // The file may grow while we read it.
  if (!ReadAll(fd.Get(), bytes, kMaxIniFileSize)) return ErrorFromErrno(errno);
  return bytes.size() > kMaxIniFileSize ? ERROR_INVALID_DATA : ERROR_SUCCESS;
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Reads the file, applies `edit` and puts the result in place whole (a kill
// mid-write leaves the old file), holding the folder's lock so concurrent
// writers take turns.
bool EditFile(std::u16string_view systemPath, const std::function<bool(IniDocument&)>& edit) {
  const fs::path path = IniFilePath(systemPath);
  if (path.empty()) return false;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Fail(ErrorFromErrno(ec.value()));
  UniqueFd folder(open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return Fail(ErrorFromErrno(errno));
  // The lock is on the folder because the file itself is replaced: a lock on the old file would
  // not hold back a writer that opens the new one. It is released when `folder` closes at return.
  while (flock(folder.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(ErrorFromErrno(errno));
  }

  std::string bytes;
  bool exists = true;
  // Reading has to follow the lock, or another writer's change made in between would be
  // overwritten.
  if (const DWORD error = ReadWhole(path, bytes); error != ERROR_SUCCESS) {
    if (error != ERROR_FILE_NOT_FOUND) return Fail(error);
    exists = false;
  }
  IniDocument doc = IniDocument::Parse(bytes);
  // The edit has set the last error itself; the file has not been touched yet.
  if (!edit(doc)) return false;
  const std::string out = doc.Serialize();
  // The limit for reading applies to the result too, or the file could not be read again.
  if (out.size() > kMaxIniFileSize) return Fail(ERROR_INVALID_DATA);
  // Unchanged text is not written. Removing a key from a missing file gives empty text and so
  // creates no file.
  if (out == bytes && (exists || out.empty())) {
    SetLastError(ERROR_SUCCESS);
    return true;
  }

  if (!ReplaceFileAtomically(path, out)) return Fail(ErrorFromErrno(errno));
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace

fs::path IniFilePath(std::u16string_view path) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  // A name without slashes or a drive counts as bare: "camera.ini" becomes C:\WINDOWS\camera.ini,
  // while "C:camera.ini" is mapped as given.
  if (path.find_first_of(u"/\\") == std::u16string_view::npos && !(path.size() >= 2 && path[1] == u':')) {
    std::u16string inWindows = u"C:\\WINDOWS\\";
    inWindows += path;
    return MapSystemPath(inWindows);
  }
  fs::path mapped = MapSystemPath(path);
  if (mapped.empty()) SetLastError(ERROR_INVALID_PARAMETER);
  return mapped;
}

// Loads and parses the file on each call, so changes by other processes are seen. It takes no
// lock, as writers put a whole new file in place.
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, std::u16string_view path) {
  const fs::path file = IniFilePath(path);
  if (file.empty()) return std::u16string(defaultValue);
  std::string bytes;
  if (const DWORD error = ReadWhole(file, bytes); error != ERROR_SUCCESS) {
    SetLastError(error);
    return std::u16string(defaultValue);
  }
  const auto value = IniDocument::Parse(bytes).Get(Utf16ToUtf8(section), Utf16ToUtf8(key));
  if (!value) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::u16string(defaultValue);
  }
  // Lets the caller tell a stored value that equals the default from a missing one.
  SetLastError(ERROR_SUCCESS);
  return Utf8ToUtf16(*value);
}

bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                               std::optional<std::u16string_view> value, std::u16string_view path) {
  const std::string s = Utf16ToUtf8(section);
  const std::string k = Utf16ToUtf8(key);
  if (!value) {
    return EditFile(path, [&](IniDocument& doc) {
      // The result is dropped on purpose: a key that was not there leaves the text unchanged, and
      // the call succeeds.
      doc.RemoveKey(s, k);
      return true;
    });
  }
  const std::string v = Utf16ToUtf8(*value);
  return EditFile(path, [&](IniDocument& doc) { return doc.Set(s, k, v); });
}

bool RemovePrivateProfileSection(std::u16string_view section, std::u16string_view path) {
  const std::string s = Utf16ToUtf8(section);
  return EditFile(path, [&](IniDocument& doc) {
    doc.RemoveSection(s);
    return true;
  });
}

}  // namespace zel
