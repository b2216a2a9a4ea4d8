/*
 * Finds the translation of a Qt source text under a key computed from the text itself.
 */
#include "app/languagetexts.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>

#include "platform/ui/qtext.h"
#include "utility/zellang.h"

namespace {

constexpr char16_t kSection[] = u"CameraPages";
constexpr char kContext[] = "QWidget";

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::u16string LanguageTextKey(std::string_view english) {
  std::u16string key;
  bool wordStart = true;
  for (const char c : english) {
    if (!IsAsciiAlnum(c)) {
      wordStart = true;
      continue;
    }
    // Only a lower-case letter that opens a word is raised, and a leading digit uses up the word's
    // start: "3d view" gives "3dView".
    key += static_cast<char16_t>(wordStart && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    wordStart = false;
  }
  return key;
}

QString LanguageFileTranslator::translate(const char* context, const char* sourceText, const char*, int) const {
  if (!context || !sourceText || std::strcmp(context, kContext) != 0) return {};
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return {};
  const std::u16string key = LanguageTextKey(sourceText);
  if (key.empty()) return {};
  const std::u16string text = CZelLang::GetInstance()->GetLangString(kSection, key.c_str());
  // The QString must be null, not merely empty: Qt takes null as "no translation" and goes on to
  // its next translator or the source text.
  return text.empty() ? QString() : zel::ToQString(text);
}
