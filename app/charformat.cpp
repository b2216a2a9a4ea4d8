/*
 * Translates between the character-format record and Qt's fonts and colours, both ways.
 * SetRichEditFormat stores the raw record on the text box as a dynamic property beside the font
 * made from it, and RichEditFormat reads that property back, building a record from the box's font
 * only when none is stored. ChooseFontFormat opens a dialog on FormatToFont's result and merges
 * the answer into the old record with FontToFormat, so fields that Qt cannot express pass through
 * unchanged.
 */
#include "app/charformat.h"

#include <QByteArray>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QIcon>
#include <QPixmap>
#include <QPushButton>
#include <QPalette>
#include <QTextDocument>
#include <QTextEdit>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/qtext.h"
#include "utility/zellang.h"

namespace zel {

namespace {

constexpr char kRecordProperty[] = "zelCharFormat";
// A twip is a twentieth of a point, so a height of 240 is 12 points.
constexpr int kTwipsPerPoint = 20;
constexpr std::size_t kMaxFaceUnits = 31;  // and a terminating zero

// Stops at the first zero or after 31 units, so a face without a terminator is not read past the
// limit. The view points into format and must not outlive it.
std::u16string_view FaceOf(const TextFormat& format) {
  std::size_t n = 0;
  while (n < kMaxFaceUnits && format.faceName[n] != u'\0') ++n;
  return {format.faceName, n};
}

// Takes the bytes from the low end up: 0x00FF8000 gives red 0, green 128, blue 255.
QColor ColorOf(COLORREF color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

// 0x00BBGGRR: red in the lowest byte.
COLORREF ColorRefOf(const QColor& color) {
  return static_cast<COLORREF>(color.red()) | (static_cast<COLORREF>(color.green()) << 8) |
         (static_cast<COLORREF>(color.blue()) << 16);
}

// The effect bit that makes a box ignore the colour field; a chosen colour clears it.
constexpr DWORD kTextAutoColor = 0x40000000;
constexpr char16_t kColorSection[] = u"FontDialog";
constexpr char16_t kColorKey[] = u"Color";
constexpr char16_t kColorText[] = u"&Color...";

QString ColorButtonText() {
  const std::u16string text = CZelLang::GetInstance()->GetLangString(kColorSection, kColorKey);
  return ToQString(text.empty() ? std::u16string_view(kColorText) : std::u16string_view(text));
}

void ShowColor(QPushButton& button, const QColor& color) {
  QPixmap swatch(16, 16);
  swatch.fill(color);
  button.setIcon(QIcon(swatch));
}

struct ColorChoice {
  QColor color;
  bool chosen = false;
};

// Qt's font dialog has no colour; a button among its own opens the colour dialog.
void AddColorButton(QFontDialog& dialog, ColorChoice& choice) {
  // The button box exists only in Qt's own dialog, so the native one must be switched off before
  // this call; without a box no colour button is added.
  auto* buttons = dialog.findChild<QDialogButtonBox*>();
  if (!buttons) return;
  // The action role lets a click open the colour dialog without closing the font dialog.
  QPushButton* button = buttons->addButton(ColorButtonText(), QDialogButtonBox::ActionRole);
  button->setObjectName(QStringLiteral("fontColor"));
  ShowColor(*button, choice.color);
  // The handler holds references to the dialog and to choice, so choice must live as long as the
  // dialog can be clicked; in ChooseFontFormat both are locals of the same call.
  QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, button, &choice] {
    QColorDialog chooser(choice.color, &dialog);
    chooser.setOption(QColorDialog::DontUseNativeDialog);
    if (chooser.exec() != QDialog::Accepted) return;
    choice = {chooser.selectedColor(), true};
    ShowColor(*button, choice.color);
  });
}

}  // namespace

QFont FormatToFont(const TextFormat& format) {
  QFont font;
  const std::u16string_view face = FaceOf(format);
  if (!face.empty()) font.setFamilies({QString::fromUtf16(face.data(), static_cast<qsizetype>(face.size()))});
  // A height of zero or less leaves Qt's default size, as an empty face leaves the default family.
  if (format.height > 0) font.setPointSizeF(static_cast<double>(format.height) / kTwipsPerPoint);
  font.setBold((format.effects & kTextBold) != 0);
  font.setItalic((format.effects & kTextItalic) != 0);
  font.setUnderline((format.effects & kTextUnderline) != 0);
  font.setStrikeOut((format.effects & kTextStrikeOut) != 0);
  return font;
}

TextFormat FontToFormat(const QFont& font, const TextFormat& base) {
  TextFormat format = base;
  // Only a base with neither size nor face counts as new and gets the default character set below;
  // any other keeps its own.
  const bool fresh = base.size == 0 && FaceOf(base).empty();
  format.size = sizeof(TextFormat);
  format.mask |= kCharFormatFields;
  DWORD effects = base.effects & ~(kTextBold | kTextItalic | kTextUnderline | kTextStrikeOut);
  if (font.bold()) effects |= kTextBold;
  if (font.italic()) effects |= kTextItalic;
  if (font.underline()) effects |= kTextUnderline;
  if (font.strikeOut()) effects |= kTextStrikeOut;
  format.effects = effects;
  // A font sized in pixels reports a point size of -1. At 96 dots per inch a pixel is 0.75 points,
  // so 16 pixels become 12 points and 240 twips.
  const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
  format.height = static_cast<LONG>(std::lround(points * kTwipsPerPoint));
  const QString family = font.family();
  const std::u16string_view face(reinterpret_cast<const char16_t*>(family.utf16()),
                                 std::min<std::size_t>(static_cast<std::size_t>(family.size()), kMaxFaceUnits));
  // The same face keeps its stored bytes, so choosing it again changes nothing.
  if (face != FaceOf(base)) {
    // The whole array is cleared first, so a shorter name leaves no tail of the old one and a zero
    // always follows the name.
    std::fill(std::begin(format.faceName), std::end(format.faceName), u'\0');
    std::copy(face.begin(), face.end(), format.faceName);
  }
  if (fresh) format.charSet = kDefaultCharSet;
  return format;
}

TextFormat RichEditFormat(const QTextEdit& box) {
  const QByteArray stored = box.property(kRecordProperty).toByteArray();
  TextFormat format{};
  // A missing property gives an empty array; the size test turns that away, and also any data that
  // is not exactly one record.
  if (stored.size() == static_cast<qsizetype>(sizeof format)) {
    std::memcpy(&format, stored.constData(), sizeof format);
    return format;
  }
  return FontToFormat(box.document()->defaultFont(), TextFormat{});
}

void SetRichEditFormat(QTextEdit& box, const TextFormat& format) {
  box.setProperty(kRecordProperty, QByteArray(reinterpret_cast<const char*>(&format), sizeof format));
  box.document()->setDefaultFont(FormatToFont(format));
  QPalette palette = box.palette();
  palette.setColor(QPalette::Text, ColorOf(format.color));
  box.setPalette(palette);
}

bool ChooseFontFormat(TextFormat& format, QWidget* parent) {
  QFontDialog dialog(FormatToFont(format), parent);
  dialog.setOption(QFontDialog::DontUseNativeDialog);
  ColorChoice choice{ColorOf(format.color)};
  AddColorButton(dialog, choice);
  // Cancelling returns before format is touched, even if a colour was picked meanwhile.
  if (dialog.exec() != QDialog::Accepted) return false;
  format = FontToFormat(dialog.selectedFont(), format);
  // An untouched colour keeps the record's bytes, so confirming changes nothing.
  if (choice.chosen) {
    format.color = ColorRefOf(choice.color);
    // Has to follow FontToFormat, which carries the automatic-colour bit over from the old record.
    format.effects &= ~kTextAutoColor;
  }
  return true;
}

}  // namespace zel
