/*
 * Formats a GUID as braced text; the UTF-16 form widens the narrow one character by character,
 * which works because it is pure ASCII.
 */
#include "platform/base/guid.h"

#include <cstdio>

namespace zel {

std::string GuidToUtf8(const GUID& g) {
  // 38 characters and the terminator.
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string GuidToString(const GUID& g) {
  const std::string narrow = GuidToUtf8(g);
  return std::u16string(narrow.begin(), narrow.end());
}

}  // namespace zel
