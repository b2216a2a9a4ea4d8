// The language file as a catalogue for Qt's tr(): the camera's property
// pages mark their texts with tr(), as Qt code does, and find them in the
// program's language file, section "CameraPages", under the English text's
// words run together ("Sticker set %1" is "StickerSet1"). A text the file
// lacks stays as written; Qt's own texts go on to Qt's translations.
#pragma once

#include <QTranslator>

#include <string>
#include <string_view>

// The key of an English text: its letters and digits, each word begun with
// a capital; empty when it has none (":").
std::u16string LanguageTextKey(std::string_view english);

class LanguageFileTranslator final : public QTranslator {
 public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  // Only texts of the "QWidget" context, asked on the application's thread
  // (the language manager is not shared between threads).
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
};
