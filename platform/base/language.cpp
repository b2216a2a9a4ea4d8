/*
 * Turns the user's locale name into a Windows language identifier. The name comes from the
 * environment, is stripped of codeset and modifier, and is then matched against a fixed table,
 * first whole and then by language alone. What finds no match ends at US English, so callers
 * always get a usable identifier.
 */
#include "platform/base/language.h"

#include <cstdlib>
#include <string>

namespace zel {
namespace {

struct LocaleEntry {
  const char* name;  // language, or language_COUNTRY
  LANGID id;
};

// Bare language names give the language's main identifier.
constexpr LocaleEntry kLocales[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
    {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_IN", 0x4009}, {"en_SG", 0x4809}, {"en", 0x0409},
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
    {"zh", 0x0804},    {"ja_JP", 0x0411}, {"ja", 0x0411},    {"ko_KR", 0x0412}, {"ko", 0x0412},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de", 0x0407},
    {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr", 0x040C},
    {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_AR", 0x2C0A}, {"es_US", 0x540A}, {"es", 0x0C0A},
    {"ru_RU", 0x0419}, {"ru", 0x0419},    {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"it", 0x0410},
    {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"pt", 0x0416},    {"nl_NL", 0x0413}, {"nl_BE", 0x0813},
    {"nl", 0x0413},    {"sv_SE", 0x041D}, {"sv", 0x041D},    {"da_DK", 0x0406}, {"da", 0x0406},
    {"nb_NO", 0x0414}, {"nb", 0x0414},    {"fi_FI", 0x040B}, {"fi", 0x040B},    {"pl_PL", 0x0415},
    {"pl", 0x0415},    {"cs_CZ", 0x0405}, {"cs", 0x0405},    {"hu_HU", 0x040E}, {"hu", 0x040E},
    {"tr_TR", 0x041F}, {"tr", 0x041F},    {"el_GR", 0x0408}, {"el", 0x0408},    {"he_IL", 0x040D},
    {"he", 0x040D},    {"ar_SA", 0x0401}, {"ar", 0x0401},    {"th_TH", 0x041E}, {"th", 0x041E},
    {"vi_VN", 0x042A}, {"vi", 0x042A},    {"id_ID", 0x0421}, {"id", 0x0421},    {"uk_UA", 0x0422},
    {"uk", 0x0422},    {"ro_RO", 0x0418}, {"ro", 0x0418},    {"bg_BG", 0x0402}, {"bg", 0x0402},
};

constexpr LANGID kDefault = 0x0409;

}  // namespace

// Matching is exact and case-sensitive: "de_AT@euro" is cut to "de_AT" and gives 0x0C07.
LANGID LangIdFromLocaleName(std::string_view locale) {
  // "language[_COUNTRY][.codeset][@modifier]"
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return kDefault;
  // Without an underscore this is the whole name.
  const std::string_view language = locale.substr(0, locale.find('_'));
  for (const auto& e : kLocales)
    if (locale == e.name) return e.id;
  // Runs only after the whole name has missed, so a listed country wins over its language: "fr_LU"
  // is not listed and falls back to "fr", 0x040C.
  for (const auto& e : kLocales)
    if (language == e.name) return e.id;
  return kDefault;
}

std::string SystemLocaleName() {
  // The order is the precedence POSIX gives these variables. One that is set but empty counts as
  // unset, and the next is tried.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(var); value && *value) return value;
  }
  return {};
}

// Reads the environment afresh at each call; nothing is cached.
LANGID SystemDefaultLangId() {
  const std::string locale = SystemLocaleName();
  return locale.empty() ? kDefault : LangIdFromLocaleName(locale);
}

}  // namespace zel
