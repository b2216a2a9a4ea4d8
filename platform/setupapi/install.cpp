/*
 * Installs one section of an INF in two phases. Planner follows the section's CopyFiles and AddReg
 * entries, checks names, folders, source files and registry data, and collects the work in an
 * InstallPlan without changing anything. After the whole section has passed, ApplyInstallPlan
 * copies the files and then writes the registry. InstallInfSection ties loading, planning and
 * applying together and shows failures in a message box; InstallHinfSection and RunDllCommand
 * reach it from command text.
 */
#include "platform/setupapi/install.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/ui/messagebox.h"

namespace zel {
namespace fs = std::filesystem;

namespace {

// The messages of installing, in one place.
constexpr char16_t kInstallFailed[] = u"Cannot install [%s] of \"%s\".\n%s\nNothing was installed.";
constexpr char16_t kApplyFailed[] = u"Installing [%s] of \"%s\" stopped.\n%s";
constexpr char16_t kBadArguments[] =
    u"The arguments \"%s\" are not \"<section> <mode> <INF file>\".";
constexpr char16_t kRunDllCaption[] = u"rundll32";
constexpr char16_t kBadRunDll[] = u"The command \"%s\" is not \"<library>,<entry point> <arguments>\".";
constexpr char16_t kUnknownLibrary[] = u"The library \"%s\" is not one this system provides.";
constexpr char16_t kUnknownEntry[] = u"The library \"%s\" has no entry point \"%s\".";

constexpr char16_t kMissingSection[] = u"the section [%s] does not exist";
constexpr char16_t kMissingNamedSection[] = u"the section [%s] named here does not exist";
constexpr char16_t kBadFileName[] = u"the file name \"%s\" is not a plain file name";
constexpr char16_t kFileLineWithKey[] = u"a file line holds '='";
constexpr char16_t kMissingSource[] = u"the source file \"%s\" is missing";
constexpr char16_t kUnreadableSource[] = u"the source file \"%s\" cannot be read";
constexpr char16_t kBadDirid[] = u"the destination \"%s\" is not 10, 11, 12 or 17";
constexpr char16_t kBadSubfolder[] = u"the destination folder \"%s\" leaves its folder";
constexpr char16_t kBadCopyFlags[] = u"the copy flags \"%s\" are not a number";
constexpr char16_t kBadRoot[] = u"the registry root \"%s\" is not HKCR, HKLM, HKCU or HKU";
constexpr char16_t kBadSubkey[] = u"the registry key \"%s\" is not a key path";
constexpr char16_t kShortAddReg[] = u"a registry line needs a root and a key";
constexpr char16_t kBadFlags[] = u"the registry flags \"%s\" are not a number";
constexpr char16_t kUnsupportedFlags[] = u"the registry flags 0x%08X are not supported";
constexpr char16_t kBadDword[] = u"the number \"%s\" is not a 32-bit value";
constexpr char16_t kBadByte[] = u"the byte \"%s\" is not a hexadecimal byte";
constexpr char16_t kTooManyFields[] = u"the registry line has more fields than its type takes";
constexpr char16_t kCannotCopy[] = u"cannot copy \"%s\" to \"%s\": %s";
constexpr char16_t kCannotWriteRegistry[] = u"cannot write the registry key \"%s\" (error %u)";

// A modifier and not part of the type, so the mask below takes it out before the type is chosen:
// 0x00010003 is handled as 0x00010001 with keepExisting set.
constexpr DWORD kFlagKeepValue = 0x2;
constexpr DWORD kTypeMask = ~kFlagKeepValue;
// The one copy flag that is acted on. Other bits are ignored, whereas unknown registry flags are
// an error.
constexpr DWORD kCopyKeepExisting = 0x10;

bool Fail(InfError& error, int line, std::u16string text) {
  error.line = line;
  error.text = std::move(text);
  return false;
}

// Used for file names and for each part of a subfolder. Without separators, ':' and the two dot
// names, the text names an entry directly in the folder it is joined to.
bool PlainFileName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\:") == std::u16string_view::npos;
}

// Decimal, or hexadecimal after "0x"; nothing else, not even blanks.
std::optional<std::uint64_t> ParseNumber(std::u16string_view text) {
  // "0x" with nothing after it stays decimal and then fails on the 'x'.
  int base = 10;
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // Sixteen digits cannot overflow: 16 hexadecimal digits are exactly 64 bits, and 16 decimal
  // digits stay below 10^16. Callers that need 32 bits check that range themselves.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char16_t c : text) {
    int digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  return value;
}

// Bytes are hexadecimal with or without "0x", so "10" is 16 here, while ParseNumber alone would
// read 10. The prefix is put back to make it choose base 16; two digits at most keep the result
// within a BYTE.
std::optional<BYTE> ParseHexByte(std::u16string_view text) {
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 2) return std::nullopt;
  std::u16string prefixed = u"0x";
  prefixed += text;
  const auto v = ParseNumber(prefixed);
  if (!v) return std::nullopt;
  return static_cast<BYTE>(*v);
}

// Accepts the short names in any case; a spelled-out root such as HKEY_LOCAL_MACHINE gives no
// result.
std::optional<Hive> ParseRoot(std::u16string_view root) {
  if (EqualsIgnoreAsciiCase(root, u"HKCR")) return Hive::ClassesRoot;
  if (EqualsIgnoreAsciiCase(root, u"HKLM")) return Hive::LocalMachine;
  if (EqualsIgnoreAsciiCase(root, u"HKCU")) return Hive::CurrentUser;
  if (EqualsIgnoreAsciiCase(root, u"HKU")) return Hive::Users;
  return std::nullopt;
}

// An empty key is accepted and stands for the root itself. Otherwise each part between backslashes
// must hold something, so a leading, doubled or trailing backslash is refused: for `A\\B` the
// second part starts and ends at index 2.
bool KeyPath(std::u16string_view key) {
  if (key.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t sep = key.find(u'\\', start);
    if ((sep == std::u16string_view::npos ? key.size() : sep) == start) return false;
    if (sep == std::u16string_view::npos) return true;
    start = sep + 1;
  }
}

// Takes the code as an errno value. If the system has no text for it, the library's own message is
// used, so the user still sees a reason.
std::u16string ReasonText(const std::error_code& ec) {
  std::u16string reason = SystemErrorMessage(ErrorFromErrno(ec.value()));
  while (!reason.empty() && (reason.back() == u'\n' || reason.back() == u'\r')) reason.pop_back();
  return reason.empty() ? Utf8ToUtf16(ec.message()) : reason;
}

// Builds the plan and leaves files and registry alone. The INF and the error are held by reference
// and must outlive the planner. After a failure `plan` may hold the entries gathered so far and
// must not be applied.
class Planner {
 public:
  Planner(const InfFile& inf, const fs::path& source, InfError& error) : m_inf(inf), m_source(source), m_error(error) {}

  bool Section(std::u16string_view name) {
    const InfSection* section = m_inf.FindSection(name);
    if (!section) return Fail(m_error, 0, Format(kMissingSection, name));
    for (const auto& line : section->lines) {
      if (!line.hasKey) continue;
      const bool copy = EqualsIgnoreAsciiCase(line.key, u"CopyFiles");
      const bool addReg = EqualsIgnoreAsciiCase(line.key, u"AddReg");
      // Other keys are passed over without an error, so an INF with further directives still
      // installs its files and registry values.
      if (!copy && !addReg) continue;
      for (const auto& value : line.values) {
        if (value.empty()) continue;
        // "@name" is a single file given in place of a file section. The empty section name
        // selects the default folder, and the empty source means the file has the same name there.
        if (copy && value.front() == u'@') {
          if (!CopyLine(u"", std::u16string_view(value).substr(1), {}, line.number)) return false;
          continue;
        }
        const InfSection* named = m_inf.FindSection(value);
        if (!named) return Fail(m_error, line.number, Format(kMissingNamedSection, value));
        if (copy ? !CopySection(*named) : !AddRegSection(*named)) return false;
      }
    }
    return true;
  }

  InstallPlan plan;

 private:
  // A file line is destination, source, a field that is not read, and flags.
  // `foo.dll,foo.dl_,,0x10` copies foo.dl_ to foo.dll unless foo.dll is already there.
  bool CopySection(const InfSection& section) {
    for (const auto& line : section.lines) {
      if (line.hasKey) return Fail(m_error, line.number, kFileLineWithKey);
      if (line.values.empty()) continue;
      const std::u16string& destination = line.values[0];
      const std::u16string_view source = line.values.size() > 1 ? std::u16string_view(line.values[1]) : std::u16string_view();
      DWORD flags = 0;
      if (line.values.size() > 3 && !line.values[3].empty()) {
        const auto f = ParseNumber(line.values[3]);
        if (!f || *f > 0xFFFFFFFFu) return Fail(m_error, line.number, Format(kBadCopyFlags, line.values[3]));
        flags = static_cast<DWORD>(*f);
      }
      // The section's name goes along because [DestinationDirs] is keyed by file section.
      if (!CopyLine(section.name, destination, source, line.number, (flags & kCopyKeepExisting) != 0)) return false;
    }
    return true;
  }

  // One file: `fileSection` picks its destination folder (empty: the default).
  bool CopyLine(std::u16string_view fileSection, std::u16string_view destination, std::u16string_view source,
                int number, bool keepExisting = false) {
    // Must come before the checks: an omitted source is normal and would otherwise fail as an
    // empty name.
    if (source.empty()) source = destination;
    if (!PlainFileName(destination)) return Fail(m_error, number, Format(kBadFileName, destination));
    if (!PlainFileName(source)) return Fail(m_error, number, Format(kBadFileName, source));
    fs::path folder;
    if (!DestinationFolder(fileSection, folder)) return false;
    fs::path from;
    if (!FindSource(source, number, from)) return false;
    plan.copies.push_back({from, folder / WideToPath(destination), keepExisting});
    return true;
  }

  // Looks for the file section's own entry, then for DefaultDestDir, and falls back to system32.
  // Errors carry the line in [DestinationDirs], not that of the file being copied. `12,foo` gives
  // C:\WINDOWS\system32\drivers\foo.
  bool DestinationFolder(std::u16string_view fileSection, fs::path& folder) {
    const InfLine* entry = fileSection.empty() ? nullptr : m_inf.FindLine(u"DestinationDirs", fileSection);
    if (!entry) entry = m_inf.FindLine(u"DestinationDirs", u"DefaultDestDir");
    std::u16string where = u"C:\\WINDOWS\\system32";
    if (entry && !entry->values.empty()) {
      const std::u16string& dirid = entry->values[0];
      const auto id = ParseNumber(dirid);
      if (!id) return Fail(m_error, entry->number, Format(kBadDirid, dirid));
      switch (*id) {
        case 10: where = u"C:\\WINDOWS"; break;
        case 11: where = u"C:\\WINDOWS\\system32"; break;
        case 12: where = u"C:\\WINDOWS\\system32\\drivers"; break;
        case 17: where = u"C:\\WINDOWS\\inf"; break;
        default: return Fail(m_error, entry->number, Format(kBadDirid, dirid));
      }
      if (entry->values.size() > 1 && !entry->values[1].empty()) {
        const std::u16string& sub = entry->values[1];
        size_t start = 0;
        // The subfolder may have several levels, so each part is checked by itself. `a\b` passes;
        // `..\a`, `a\\b` and a trailing separator fail.
        while (true) {
          const size_t sep = sub.find_first_of(u"\\/", start);
          const std::u16string_view part =
              std::u16string_view(sub).substr(start, sep == std::u16string::npos ? std::u16string::npos : sep - start);
          if (!PlainFileName(part)) return Fail(m_error, entry->number, Format(kBadSubfolder, sub));
          if (sep == std::u16string::npos) break;
          start = sep + 1;
        }
        where += u'\\';
        where += sub;
      }
    }
    // The folder is written as a Windows path and becomes a host path here. An empty result
    // carries no cause of its own, so a general I/O error is reported.
    folder = MapSystemPath(where);
    if (folder.empty()) return Fail(m_error, 0, ReasonText(std::make_error_code(std::errc::io_error)));
    return true;
  }

  // Done while planning, so that a missing or unreadable source stops the installation before the
  // first file is written.
  bool FindSource(std::u16string_view name, int number, fs::path& found) {
    std::error_code ec;
    found = m_source / WideToPath(name);
    if (!fs::exists(found, ec)) {
      // The system's file names ignore case; an INF may write them in either.
      bool matched = false;
      // If the folder cannot be opened, the iterator starts at its end and the file is reported as
      // missing. When several names differ only in case, the first one the folder lists is taken.
      for (const auto& entry : fs::directory_iterator(m_source, ec)) {
        if (EqualsIgnoreAsciiCase(PathToWide(entry.path().filename()), name)) {
          found = entry.path();
          matched = true;
          break;
        }
      }
      if (!matched) return Fail(m_error, number, Format(kMissingSource, name));
    }
    std::ifstream probe(found, std::ios::binary);
    // Both tests are needed: a directory can be opened for reading on POSIX systems, and a regular
    // file may deny access.
    if (!fs::is_regular_file(found, ec) || !probe) return Fail(m_error, number, Format(kUnreadableSource, name));
    return true;
  }

  bool AddRegSection(const InfSection& section) {
    for (const auto& line : section.lines) {
      if (!AddRegLine(line)) return false;
    }
    return true;
  }

  // The fields are root, key, value name, flags and then data. The flags choose how the data is
  // read and how many fields it may have.
  bool AddRegLine(const InfLine& line) {
    if (line.hasKey) return Fail(m_error, line.number, kShortAddReg);
    const auto& f = line.values;
    if (f.size() < 2) return Fail(m_error, line.number, kShortAddReg);
    const auto hive = ParseRoot(f[0]);
    if (!hive) return Fail(m_error, line.number, Format(kBadRoot, f[0]));
    if (!KeyPath(f[1])) return Fail(m_error, line.number, Format(kBadSubkey, f[1]));
    InstallPlan::RegistryValue entry{*hive, f[1], std::nullopt, std::u16string(), false};
    // Without a third field the name stays unset and WriteOne just creates the key. A third field
    // that is present but empty is different: it sets a value whose name is empty.
    if (f.size() < 3) {
      plan.values.push_back(std::move(entry));
      return true;
    }
    DWORD flags = 0;
    if (f.size() > 3 && !f[3].empty()) {
      const auto parsed = ParseNumber(f[3]);
      if (!parsed || *parsed > 0xFFFFFFFFu) return Fail(m_error, line.number, Format(kBadFlags, f[3]));
      flags = static_cast<DWORD>(*parsed);
    }
    entry.name = f[2];
    entry.keepExisting = (flags & kFlagKeepValue) != 0;
    const std::u16string empty;
    // A reference to the data field, or to the local `empty` when there is none, so the cases
    // below need no length check of their own.
    const std::u16string& first = f.size() > 4 ? f[4] : empty;
    switch (flags & kTypeMask) {
      case 0x00000000:
        // An unquoted comma in the text would have made a sixth field. Refusing it keeps half a
        // string from being written.
        if (f.size() > 5) return Fail(m_error, line.number, kTooManyFields);
        entry.value = first;
        break;
      case 0x00010001: {
        if (f.size() > 5) return Fail(m_error, line.number, kTooManyFields);
        // Omitted data means 0. Values above 0xFFFFFFFF are refused here, because the cast below
        // would cut them.
        const auto v = first.empty() ? std::optional<std::uint64_t>(0) : ParseNumber(first);
        if (!v || *v > 0xFFFFFFFFu) return Fail(m_error, line.number, Format(kBadDword, first));
        entry.value = static_cast<DWORD>(*v);
        break;
      }
      case 0x00000001: {
        std::vector<BYTE> bytes;
        // Each field from the fifth on is one byte: `01,ff` gives two. With no data the value is
        // zero bytes long.
        for (size_t i = 4; i < f.size(); ++i) {
          const auto b = ParseHexByte(f[i]);
          if (!b) return Fail(m_error, line.number, Format(kBadByte, f[i]));
          bytes.push_back(*b);
        }
        entry.value = std::move(bytes);
        break;
      }
      case 0x00010000:
        // The line may have just three or four fields, and begin() + 4 would lie past the end for
        // three; min turns that into an empty list.
        entry.value = std::vector<std::u16string>(f.begin() + std::min<size_t>(4, f.size()), f.end());
        break;
      default:
        return Fail(m_error, line.number, Format(kUnsupportedFlags, flags));
    }
    plan.values.push_back(std::move(entry));
    return true;
  }

  const InfFile& m_inf;
  fs::path m_source;
  InfError& m_error;
};

// Copies to a temporary file beside the destination and then renames it over the old one. A failed
// copy leaves an existing destination as it was, and being in the same folder keeps the rename
// within one file system.
bool CopyOne(const InstallPlan::Copy& copy, InfError& error) {
  std::error_code ec;
  if (copy.keepExisting && fs::exists(copy.destination, ec)) return true;
  // Sets `ec` anew, so what exists() left there does not count. From here on each step runs only
  // if the one before it succeeded.
  fs::create_directories(copy.destination.parent_path(), ec);
  std::string tempName = ".";
  tempName += copy.destination.filename().string();
  tempName += ".part-";
  // The process id keeps two installers that copy the same file from writing to one temporary:
  // foo.dll in process 1234 uses `.foo.dll.part-1234`.
  tempName += std::to_string(getpid());
  const fs::path temp = copy.destination.parent_path() / tempName;
  if (!ec) fs::copy_file(copy.source, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, copy.destination, ec);
  if (!ec) return true;
  // The clean-up has its own code, so that `ec` still holds the first failure for the message.
  std::error_code ignored;
  fs::remove(temp, ignored);
  return Fail(error, 0, Format(kCannotCopy, PathToWide(copy.source), PathToWide(copy.destination), ReasonText(ec)));
}

bool WriteOne(const InstallPlan::RegistryValue& v, InfError& error) {
  LONG result;
  if (!v.name) {
    result = Registry::CreateKey(v.hive, v.key);
  } else {
    RegValue existing;
    // A value that can be read is kept whatever its type. If the query fails for any reason, the
    // new value is written.
    if (v.keepExisting && Registry::QueryValue(v.hive, v.key, *v.name, existing) == ERROR_SUCCESS) return true;
    result = Registry::SetValue(v.hive, v.key, *v.name, v.value);
  }
  if (result == ERROR_SUCCESS) return true;
  // Serves direct callers of ApplyInstallPlan; InstallInfSection sets a code of its own
  // afterwards.
  SetLastError(static_cast<DWORD>(result));
  return Fail(error, 0, Format(kCannotWriteRegistry, v.key, static_cast<unsigned>(result)));
}

// `format` must take three strings in this order: section, INF path, reason. kInstallFailed and
// kApplyFailed do.
void Report(std::u16string_view format, std::u16string_view section, const fs::path& inf, const InfError& error) {
  MessageBox(Format(format, section, PathToWide(inf), error.Describe()), kInstallCaption, MB_ICONERROR);
}

}  // namespace

std::optional<InstallPlan> PlanInstallSection(const InfFile& inf, std::u16string_view section,
                                              const fs::path& sourceFolder, InfError& error) {
  Planner planner(inf, sourceFolder, error);
  if (!planner.Section(section)) return std::nullopt;
  // The move is written out because a member of a local object is not moved by itself on return.
  return std::move(planner.plan);
}

// Files come first, so that registry entries are not written for files that failed to copy. The
// first failure ends the work, and what was done before it stays in place.
bool ApplyInstallPlan(const InstallPlan& plan, InfError& error) {
  for (const auto& copy : plan.copies)
    if (!CopyOne(copy, error)) return false;
  for (const auto& value : plan.values)
    if (!WriteOne(value, error)) return false;
  return true;
}

bool InstallInfSection(const fs::path& infPath, std::u16string_view section, UINT mode) {
  // Without installation media the INF's folder is the source either way; the
  // restart bits ask nothing, since nothing here needs a restart.
  (void)mode;
  std::error_code ec;
  // The source folder is the INF's parent, and for a bare "a.inf" that would be empty; the
  // absolute path gives it a real folder.
  const fs::path inf = fs::absolute(infPath, ec);
  InfError error;
  const auto file = InfFile::Load(inf, error);
  std::optional<InstallPlan> plan;
  // If loading failed, the plan stays empty as well, so one report below covers both failures with
  // the error already filled in.
  if (file) plan = PlanInstallSection(*file, section, inf.parent_path(), error);
  if (!plan) {
    Report(kInstallFailed, section, inf, error);
    // Set after the message box, so that nothing the box does can replace the code the caller
    // reads.
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (!ApplyInstallPlan(*plan, error)) {
    Report(kApplyFailed, section, inf, error);
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

// Takes "<section> <mode> <INF file>". The first two end at a blank and the file is the whole
// remainder, so its path may hold blanks without quotes: `DefaultInstall 132 C:\My Codec\a.inf`
// gives the path `C:\My Codec\a.inf`. Returns 0 on success and 1 on failure.
int InstallHinfSection(std::u16string_view arguments) {
  auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::u16string_view rest = arguments;
  // Each call takes the next word off the front of `rest`. At the end of the text it returns an
  // empty view, which the check below refuses for both section and mode.
  auto token = [&]() {
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !isBlank(rest[end])) ++end;
    const std::u16string_view t = rest.substr(0, end);
    rest.remove_prefix(end);
    return t;
  };
  const std::u16string_view section = token();
  const std::u16string_view modeText = token();
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  const auto mode = ParseNumber(modeText);
  if (section.empty() || !mode || *mode > 0xFFFFFFFFu || rest.empty()) {
    MessageBox(Format(kBadArguments, arguments), kInstallCaption, MB_ICONERROR);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 1;
  }
  // A path as the system's programs write it ("C:\...") lands on the platform's drive.
  const bool drivePath = rest.size() >= 2 && rest[1] == u':';
  const fs::path inf = drivePath ? MapSystemPath(rest) : WideToPath(rest);
  return InstallInfSection(inf, section, static_cast<UINT>(*mode)) ? 0 : 1;
}

// Takes "<library>,<entry point> <arguments>". No library is loaded: the one supported pair leads
// straight to InstallHinfSection, whose result is passed on.
int RunDllCommand(std::u16string_view tail) {
  size_t blank = tail.find_first_of(u" \t");
  const std::u16string_view target = tail.substr(0, blank);
  const std::u16string_view arguments = blank == std::u16string_view::npos ? std::u16string_view() : tail.substr(blank + 1);
  const size_t comma = target.find(u',');
  // A missing comma, an empty library and an empty entry point are refused. So is a command with a
  // leading blank, since its target is then empty.
  if (comma == std::u16string_view::npos || comma == 0 || comma + 1 == target.size()) {
    MessageBox(Format(kBadRunDll, tail), kRunDllCaption, MB_ICONERROR);
    return 1;
  }
  std::u16string_view library = target.substr(0, comma);
  const std::u16string_view entry = target.substr(comma + 1);
  std::u16string_view name = library;
  // The extension is optional, so `setupapi` and `SETUPAPI.DLL` both match. The messages still
  // show the library as it was typed.
  if (name.size() > 4 && EqualsIgnoreAsciiCase(name.substr(name.size() - 4), u".dll")) name.remove_suffix(4);
  if (!EqualsIgnoreAsciiCase(name, u"setupapi")) {
    MessageBox(Format(kUnknownLibrary, library), kRunDllCaption, MB_ICONERROR);
    return 1;
  }
  // Unlike the library name, the entry point must match in case.
  if (entry != u"InstallHinfSection") {
    MessageBox(Format(kUnknownEntry, library, entry), kRunDllCaption, MB_ICONERROR);
    return 1;
  }
  return InstallHinfSection(arguments);
}

}  // namespace zel
