// INF files: the setup scripts that come with drivers and codecs.
//
// An INF is a list of sections ("[Name]", names compare ignoring case; a
// section named twice is one section). Each line is "key = values" or bare
// values. Values are split on commas; a quoted string keeps commas, blanks and
// ';' ("" inside quotes is one quote); ';' outside quotes starts a comment; a
// '\' ending a line joins the next one to it. Blanks around keys and values
// are dropped. "%token%" in keys and values is replaced by the token's text
// from [Strings] ("%%" is one '%'; an unknown token stays as written); the
// texts of [Strings] themselves are taken literally.
//
// [Version] with a Signature of "$Windows NT$" or "$Chicago$" (any case) is
// required. Input: UTF-8 with or without byte-order mark, or UTF-16LE with
// its mark; lines end in CRLF, LF or CR.
//
// Hostile input is bounded: at most kMaxInfBytes of file and kMaxInfLineChars
// per joined line, kMaxInfEntries lines in all; a NUL character is an error (it is how UTF-16 text without
// its mark shows). Errors carry the (first) line number and a plain text.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/types.h"

namespace zel {

inline constexpr size_t kMaxInfBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxInfLineChars = 4096;
// Entries (key or value lines) in all sections: a driver INF has a few thousand.
inline constexpr size_t kMaxInfEntries = 100000;

// What went wrong where; line 0 is the file as a whole.
struct InfError {
  int line = 0;
  std::u16string text;
  // "line 12: <text>", or the text alone for line 0.
  ZEL_PLATFORM_API std::u16string Describe() const;
};

struct InfLine {
  int number = 0;          // first physical line, counted from 1
  bool hasKey = false;
  std::u16string key;      // empty for a bare line
  std::vector<std::u16string> values;
};

struct InfSection {
  std::u16string name;     // as first written
  int number = 0;          // line of its first header
  std::vector<InfLine> lines;
};

class ZEL_PLATFORM_API InfFile {
 public:
  // Reads and checks a whole file; empty with `error` set on failure (a file
  // that cannot be read is reported on line 0 with the system's reason).
  static std::optional<InfFile> Load(const std::filesystem::path& path, InfError& error);
  static std::optional<InfFile> Parse(std::span<const BYTE> bytes, InfError& error);

  // nullptr when the section is missing.
  const InfSection* FindSection(std::u16string_view name) const;
  // The first line of `section` with `key` (ignoring case); nullptr when none.
  const InfLine* FindLine(std::u16string_view section, std::u16string_view key) const;
  // The values of that line; empty when there is none.
  std::vector<std::u16string> Values(std::u16string_view section, std::u16string_view key) const;
  // The first value of that line; empty when there is none.
  std::u16string Value(std::u16string_view section, std::u16string_view key) const;
  // `text` with its %tokens% replaced from [Strings].
  std::u16string Substitute(std::u16string_view text) const;

  const std::vector<InfSection>& Sections() const { return m_sections; }

  // [Version] entries; empty when absent.
  std::u16string Signature() const { return Value(u"Version", u"Signature"); }
  std::u16string Class() const { return Value(u"Version", u"Class"); }
  std::u16string ClassGuid() const { return Value(u"Version", u"ClassGuid"); }
  std::u16string Provider() const { return Value(u"Version", u"Provider"); }
  std::u16string DriverVer() const { return Value(u"Version", u"DriverVer"); }

 private:
  std::vector<InfSection> m_sections;
  std::unordered_map<std::u16string, size_t> m_index;    // folded name -> section
  std::unordered_map<std::u16string, std::u16string> m_strings;  // folded token -> text

  friend class InfParser;
};

}  // namespace zel
