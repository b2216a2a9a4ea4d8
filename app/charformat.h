// The 92-byte character-format record in the user interface: as the font
// and colour of the rich-text box, and edited in Qt's font dialog.
//
// The box keeps the record it was given beside its Qt font, so reading the
// box's default format gives back exactly the bytes that were set (fields Qt
// has no place for included); a box never given one answers a record made
// from its own font in black.
#pragma once

#include <QFont>

#include "app/settings.h"

class QTextEdit;
class QWidget;

namespace zel {

// Which fields a record made here holds: effects, height, face, colour, character set.
inline constexpr DWORD kCharFormatFields = 0xF800003F;
inline constexpr BYTE kDefaultCharSet = 1;

// The font the record shows in a box: its face, its height in points (twips
// / 20), bold, italic, underline and strike-out.
QFont FormatToFont(const TextFormat& format);
// `base` with the font's face (cut to 31 units), height in twips and the four
// effect bits; everything else (colour, other effect bits, character set,
// filler) stays as in `base`. The same font as `base`'s gives `base` back.
TextFormat FontToFormat(const QFont& font, const TextFormat& base);

TextFormat RichEditFormat(const QTextEdit& box);
void SetRichEditFormat(QTextEdit& box, const TextFormat& format);

// Qt's font dialog (screen fonts) opened on `format`, with a button for the
// text colour (Qt's colour dialog); true with the choice in `format` when the
// user confirms. A chosen colour goes into the colour field (0x00BBGGRR) and
// clears the automatic-colour effect; an unchosen one leaves both as they were.
bool ChooseFontFormat(TextFormat& format, QWidget* parent);

}  // namespace zel
