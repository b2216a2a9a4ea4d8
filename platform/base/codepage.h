// Conversions between Windows code pages and UTF-16.
//
// Code pages are named by their Windows numbers, because the package's files
// (XML declarations, language files) are read and written in them. The system's
// "ANSI code page" (CP_ACP) is UTF-8 here. Conversions go through glibc iconv.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace zel {

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF7 = 65000;
inline constexpr UINT CP_UTF8 = 65001;

// True when conversions for the code page are available here.
ZEL_PLATFORM_API bool IsCodePageSupported(UINT codePage);

// Bytes in `codePage` to UTF-16. Bytes that are invalid in the code page become
// U+FFFD and set *invalidSeen when given. False with last error
// ERROR_INVALID_PARAMETER for an unknown code page.
ZEL_PLATFORM_API bool MultiByteToWide(UINT codePage, std::string_view bytes, std::u16string& out,
                                      bool* invalidSeen = nullptr);

// UTF-16 to bytes in `codePage`. Characters the code page cannot represent are
// written as its default character '?', and *usedDefaultChar (when given) tells
// whether that happened. False with last error ERROR_INVALID_PARAMETER for an
// unknown code page.
ZEL_PLATFORM_API bool WideToMultiByte(UINT codePage, std::u16string_view text, std::string& out,
                                      bool* usedDefaultChar = nullptr);

}  // namespace zel
