// The system's default language identifier (a Windows language identifier,
// as the language files name them: 0x0409 US English, 0x0804 Simplified
// Chinese), taken from the user's locale.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace zel {

// From LC_ALL, else LC_MESSAGES, else LANG; "C", "POSIX" or nothing give 0x0409.
ZEL_PLATFORM_API LANGID SystemDefaultLangId();
// The user's locale name that SystemDefaultLangId reads ("zh_CN.UTF-8");
// empty when none of the three is set.
ZEL_PLATFORM_API std::string SystemLocaleName();

// A locale name ("zh_CN.UTF-8", "de_AT@euro", "fr") to its language
// identifier. A country not in the table gives the language's main
// identifier; an unknown language gives 0x0409.
ZEL_PLATFORM_API LANGID LangIdFromLocaleName(std::string_view locale);

}  // namespace zel
