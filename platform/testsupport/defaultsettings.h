// The application's built-in default settings document (Config.xml), for the
// tests and the benchmarks that load it. Header only, so that a benchmark
// needs nothing from the test support library.
#pragma once

#include <string>

namespace zel::test {

struct SettingsKey {
  const char* name;
  const char* value;  // in the default document
};

// The fifteen keys in the order the document holds them.
inline constexpr SettingsKey kDefaultSettingsKeys[] = {
    {"DisplaySize", "4"}, {"PhotoSize", "4"},     {"FoldPath", ""},     {"ReversalV", "0"},        {"ReversalH", "0"},
    {"CharFormat", ""},   {"TextContent", ""},    {"PhotoFrame", ""},   {"MosaicWidth", "0"},      {"Frequency", "0"},
    {"ZoomOut", "0"},     {"EffectNumber", "0"},  {"Language", ""},     {"VideoDisplayName", ""},  {"AudioDisplayName", ""},
};

// The twelve keys the application reads at start-up, in its reading order.
inline constexpr const char* kStartUpKeys[] = {"DisplaySize", "PhotoSize",   "ReversalV",   "ReversalH",
                                               "Frequency",   "ZoomOut",     "EffectNumber", "MosaicWidth",
                                               "CharFormat",  "PhotoFrame",  "TextContent", "FoldPath"};

// The declaration, an empty line, then one indented line per key inside
// "Setting"; every line ends in CR LF. 520 bytes.
inline std::string DefaultSettingsDocument() {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Setting>\r\n";
  for (const SettingsKey& k : kDefaultSettingsKeys)
    s += std::string("  <") + k.name + ">" + k.value + "</" + k.name + ">\r\n";
  return s + "</Setting>\r\n";
}

}  // namespace zel::test
