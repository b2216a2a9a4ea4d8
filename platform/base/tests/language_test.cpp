/*
 * Maps POSIX locale names to Windows language identifiers, first from a table and then through the
 * environment variables that choose the locale. Encoding and modifier suffixes do not change the
 * result.
 */
#include "platform/base/language.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Language, LocaleNamesToIdentifiers) {
  struct Case {
    const char* locale;
    LANGID id;
  };
  // The low ten bits are the language and the rest the variety: 0x0C04 is 3 * 1024 + 4, Chinese as
  // used in Hong Kong, while 0x0804 is variety 2 of the same language.
  const Case cases[] = {
      {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0809},      {"zh_CN.UTF-8", 0x0804}, {"zh_TW.Big5", 0x0404},
      {"zh_HK", 0x0C04},       {"zh_SG", 0x1004},      {"ja_JP.eucJP", 0x0411}, {"ko_KR", 0x0412},
      {"de_DE@euro", 0x0407},  {"fr_FR", 0x040C},      {"es_ES", 0x0C0A},       {"ru_RU.KOI8-R", 0x0419},
      {"C", 0x0409},           {"POSIX", 0x0409},      {"C.UTF-8", 0x0409},     {"", 0x0409},
      {"de_BE", 0x0407},  // unknown country: the language's main identifier
      {"xx_YY", 0x0409},  // unknown language
  };
  for (const auto& c : cases) EXPECT_EQ(zel::LangIdFromLocaleName(c.locale), c.id) << c.locale;
}

TEST(Language, EnvironmentOrderIsLcAllThenLcMessagesThenLang) {
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[3];
  // Kept apart from the text because a variable set to nothing differs from one that is not set.
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(vars[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  setenv("LANG", "ja_JP.UTF-8", 1);
  setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
  unsetenv("LC_ALL");
  EXPECT_EQ(zel::SystemDefaultLangId(), 0x0804);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(zel::SystemDefaultLangId(), 0x0407);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(zel::SystemDefaultLangId(), 0x0411);
  unsetenv("LANG");
  EXPECT_EQ(zel::SystemDefaultLangId(), 0x0409);
  for (int i = 0; i < 3; ++i) {
    if (had[i]) setenv(vars[i], saved[i].c_str(), 1);
    else unsetenv(vars[i]);
  }
}

}  // namespace
