// The overlay paints the mask's pixels in the text colour without blending,
// so the mask must be strictly on or off: the font is asked for no
// anti-aliasing, and a pixel counts only when the pen reached it.
#include "app/textmask.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cmath>

namespace zel {

namespace {

// Twips are 1/20 point; at the 96 pixels an inch the format was made for, a
// pixel is 15 twips.
constexpr int kTwipsPerPixel = 15;
constexpr int kBoldWeight = 700;
constexpr int kNormalWeight = 400;
constexpr std::size_t kMaxFaceNameUnits = 31;

QString FaceName(const TextFormat& format) {
  std::size_t length = 0;
  while (length < kMaxFaceNameUnits && format.faceName[length] != u'\0') ++length;
  return QString::fromUtf16(format.faceName, static_cast<qsizetype>(length));
}

// Family bits of the stored pitch and family, for the matcher to fall back on
// when the named face is not installed.
QFont::StyleHint StyleHint(BYTE pitchAndFamily) {
  switch (pitchAndFamily & 0xF0) {
    case 0x10: return QFont::Serif;
    case 0x20: return QFont::SansSerif;
    case 0x30: return QFont::TypeWriter;
    case 0x40: return QFont::Cursive;
    case 0x50: return QFont::Decorative;
    default: return QFont::AnyStyle;
  }
}

// A negative height is the em height, which is what Qt's pixel size means. A
// positive height is the whole cell (ascent + descent): the em is scaled down
// by the face's own ratio of em to cell, measured at a reference size.
void SetHeight(QFont& font, int height) {
  if (height < 0) {
    font.setPixelSize(-height);
  } else if (height > 0) {
    constexpr int kReference = 100;
    QFont probe(font);
    probe.setPixelSize(kReference);
    const int cell = QFontMetrics(probe).ascent() + QFontMetrics(probe).descent();
    const int em = cell > 0 ? static_cast<int>(std::lround(static_cast<double>(height) * kReference / cell)) : height;
    font.setPixelSize(em > 0 ? em : 1);
  }
}

}  // namespace

int TextFontHeight(const TextFormat& format) { return format.height / -kTwipsPerPixel; }

// The character set needs no counterpart: Qt finds glyphs by code point and
// falls back to another installed face for characters the named one lacks.
QFont TextFont(const TextFormat& format) {
  QFont font;
  const QString face = FaceName(format);
  if (!face.isEmpty()) font.setFamilies({face});
  font.setStyleHint(StyleHint(format.pitchAndFamily), QFont::NoAntialias);
  font.setStyleStrategy(QFont::NoAntialias);
  font.setFixedPitch((format.pitchAndFamily & 0x03) == 1);
  font.setWeight(static_cast<QFont::Weight>((format.effects & kTextBold) ? kBoldWeight : kNormalWeight));
  font.setItalic((format.effects & kTextItalic) != 0);
  font.setUnderline((format.effects & kTextUnderline) != 0);
  font.setStrikeOut((format.effects & kTextStrikeOut) != 0);
  font.setKerning(false);
  SetHeight(font, TextFontHeight(format));
  return font;
}

std::optional<TextMask> RenderTextMask(std::u16string_view text, const TextFormat& format) {
  if (format.faceName[0] == u'\0' || text.empty()) return std::nullopt;
  const QFont font = TextFont(format);
  const QString line = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  const QFontMetrics metrics(font);
  const int cx = metrics.horizontalAdvance(line);
  const int cy = metrics.height();
  if (cx <= 0 || cy <= 0) return std::nullopt;

  // Pure red on black, as the mask reads the red channel only.
  QImage surface(cx, cy, QImage::Format_RGB32);
  if (surface.isNull()) return std::nullopt;  // too large a text to draw
  surface.fill(Qt::black);
  {
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(font);
    painter.setPen(QColor(255, 0, 0));
    painter.drawText(QPoint(0, metrics.ascent()), line);
  }

  TextMask result{std::vector<BYTE>(static_cast<std::size_t>(cx) * static_cast<std::size_t>(cy), 0), cx, cy,
                  format.color};
  for (int y = 0; y < cy; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(surface.constScanLine(y));
    BYTE* out = result.mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(cx);
    for (int x = 0; x < cx; ++x) out[x] = qRed(row[x]) != 0 ? 1 : 0;
  }
  return result;
}

}  // namespace zel
