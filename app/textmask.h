// The overlay text as a mask: the glyph pixels of the text, drawn in one line
// with the stored character format and no anti-aliasing, one byte a pixel
// (1 on a glyph, 0 elsewhere), rows from the top of the text down.
//
// Needs a QGuiApplication (or QApplication) on the calling thread.
#pragma once

#include <QFont>

#include <optional>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "platform/base/types.h"

namespace zel {

struct TextMask {
  std::vector<BYTE> mask;  // width x height bytes, each 0 or 1
  int width = 0;
  int height = 0;
  COLORREF color = 0;      // the format's text colour
};

// The font height the format asks for: the character height in twips divided
// by -15, truncated toward zero (240 twips give -16). Negative: a character
// height (em) in pixels; positive: a cell height (ascent + descent) in pixels;
// 0: the default size.
int TextFontHeight(const TextFormat& format);

// The font the format describes, with anti-aliasing off. An empty face name
// leaves the family to the font matcher.
QFont TextFont(const TextFormat& format);

// Nothing when the format's face name is empty (no format stored), when the
// text is empty, or when the text measures no pixels. Clearing the overlay
// for an empty text is the caller's business.
std::optional<TextMask> RenderTextMask(std::u16string_view text, const TextFormat& format);

}  // namespace zel
