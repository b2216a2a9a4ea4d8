// UTF-16 text to and from Qt's strings: both are UTF-16, so nothing is
// converted, only copied.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace zel {

inline QString ToQString(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

inline std::u16string FromQString(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

}  // namespace zel
