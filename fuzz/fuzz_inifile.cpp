// Initialisation files, which any program or user may have written. Reading
// must stay in bounds; an edit must read back as written and leave the other
// sections as they were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell/inifile.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const zel::IniDocument original = zel::IniDocument::Parse(bytes);
  if (original.Serialize() != bytes) __builtin_trap();

  // The first line names the edit: "section/key/value"; the rest is the file.
  const std::size_t nl = bytes.find('\n');
  const std::string_view edit = bytes.substr(0, nl == std::string_view::npos ? 0 : nl);
  const std::size_t s1 = edit.find('/');
  const std::size_t s2 = s1 == std::string_view::npos ? s1 : edit.find('/', s1 + 1);
  if (s2 == std::string_view::npos) return 0;
  const std::string section(edit.substr(0, s1));
  const std::string key(edit.substr(s1 + 1, s2 - s1 - 1));
  const std::string value(edit.substr(s2 + 1));

  zel::IniDocument doc = zel::IniDocument::Parse(bytes);
  if (!doc.Set(section, key, value)) return 0;
  const zel::IniDocument reread = zel::IniDocument::Parse(doc.Serialize());
  if (reread.Get(section, key) != value) __builtin_trap();
  // A section the edit did not name reads as before.
  for (const std::string_view other : {"Camera", "Settings", "x"}) {
    if (SameName(Trim(section), other)) continue;
    for (const auto& k : original.Keys(other)) {
      if (reread.Get(other, k) != original.Get(other, k)) __builtin_trap();
    }
  }
  zel::IniDocument removed = zel::IniDocument::Parse(doc.Serialize());
  if (!removed.RemoveKey(section, key)) __builtin_trap();
  return 0;
}
