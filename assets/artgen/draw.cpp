/*
 * Small drawing helpers for building pictures from vector shapes. The path functions only compute
 * outlines; the shape functions pick colours and gradients and paint, largely through
 * FillOutlined, in the order of the calls, so later parts cover earlier ones. Sizes follow the
 * length passed in, and y grows downward, so negative offsets go up. Shapes that move or turn the
 * painter restore it afterwards; the other shape functions leave their last pen and brush set.
 * BlurPlane works apart from these, directly on the bytes of an image.
 */
#include "assets/artgen/draw.h"

#include <QFont>
#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

namespace art {

QColor Hex(std::uint32_t rgb, int alpha) {
  return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
}
QColor Ink() { return Hex(0x3A2530); }

// The state must not start at zero: shifts and exclusive-ors of zero give zero, and the sequence
// would never leave it.
double Rng::Next() {
  // xorshift32: small, and the same sequence everywhere.
  m_state ^= m_state << 13;
  m_state ^= m_state >> 17;
  m_state ^= m_state << 5;
  // Dropping the low 8 of 32 bits leaves 24, and 16777216 is 2^24, so the result runs from 0 up
  // to, but not including, 1.
  return (m_state >> 8) / 16777216.0;
}

QImage NewImage(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so it has to be cleared before anything is blended
  // onto it.
  image.fill(Qt::transparent);
  return image;
}

void Prepare(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// The curves run from the point up the left side to the notch, then mirror that down the right.
// With w = 100, s is 50: the point lies 47.5 below `c` and the notch 27.5 above it.
QPainterPath HeartPath(QPointF c, double w) {
  // Two lobes and a point, in a unit box scaled to the width.
  const double s = w / 2.0;
  QPainterPath path;
  path.moveTo(c.x(), c.y() + 0.95 * s);
  path.cubicTo(c.x() - 0.3 * s, c.y() + 0.6 * s, c.x() - 1.0 * s, c.y() + 0.15 * s, c.x() - 1.0 * s, c.y() - 0.35 * s);
  path.cubicTo(c.x() - 1.0 * s, c.y() - 0.85 * s, c.x() - 0.35 * s, c.y() - 1.05 * s, c.x(), c.y() - 0.55 * s);
  path.cubicTo(c.x() + 0.35 * s, c.y() - 1.05 * s, c.x() + 1.0 * s, c.y() - 0.85 * s, c.x() + 1.0 * s, c.y() - 0.35 * s);
  path.cubicTo(c.x() + 1.0 * s, c.y() + 0.15 * s, c.x() + 0.3 * s, c.y() + 0.6 * s, c.x(), c.y() + 0.95 * s);
  path.closeSubpath();
  return path;
}

QPainterPath StarPath(QPointF c, double outer, double inner, int points, double turnDeg) {
  QPainterPath path;
  for (int i = 0; i < points * 2; ++i) {
    // Taking off 90 degrees puts the first tip straight up. Five points make ten corners, 36
    // degrees apart, alternating between the outer and inner radius.
    const double a = (turnDeg - 90.0) * kPi / 180.0 + i * kPi / points;
    const double r = i % 2 == 0 ? outer : inner;
    const QPointF q(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
    if (i == 0)
      path.moveTo(q);
    else
      path.lineTo(q);
  }
  path.closeSubpath();
  return path;
}

QPainterPath RoundWindow(double x, double y, double w, double h, double r) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y, w, h), r, r);
  return path;
}

QPainterPath PolyPath(std::initializer_list<QPointF> points) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& q : points) {
    // The first point must be a move, or the outline would gain a line from the origin.
    if (first)
      path.moveTo(q);
    else
      path.lineTo(q);
    first = false;
  }
  path.closeSubpath();
  return path;
}

// The pen is centred on the path, so half the outline's width falls outside the shape. An outline
// of zero or less means no pen at all; a Qt pen of width 0 would still draw a one-pixel line.
void FillOutlined(QPainter& p, const QPainterPath& path, const QBrush& fill, double outline) {
  p.setBrush(fill);
  if (outline > 0)
    p.setPen(QPen(Ink(), outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  else
    p.setPen(Qt::NoPen);
  p.drawPath(path);
}

void Heart(QPainter& p, QPointF c, double w, QColor colour, double outline) {
  // The gradient's centre sits up and to the left, on the same side as the white highlight, so
  // both suggest one light.
  QRadialGradient g(c.x() - w * 0.2, c.y() - w * 0.2, w * 0.8);
  g.setColorAt(0, colour.lighter(135));
  g.setColorAt(1, colour);
  FillOutlined(p, HeartPath(c, w), g, outline);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 170));
  p.drawEllipse(QPointF(c.x() - w * 0.24, c.y() - w * 0.2), w * 0.09, w * 0.06);
}

void Star(QPainter& p, QPointF c, double r, QColor colour, double outline, double turnDeg) {
  FillOutlined(p, StarPath(c, r, r * 0.45, 5, turnDeg), colour, outline);
}

void Sparkle(QPainter& p, QPointF c, double r, QColor colour) {
  QPainterPath path = StarPath(c, r, r * 0.22, 4);
  // The floor of 0.6 keeps the edge visible on small sparkles; it applies below a radius of 7.5.
  p.setPen(QPen(colour.darker(150), std::max(0.6, r * 0.08)));
  p.setBrush(colour);
  p.drawPath(path);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 230));
  p.drawEllipse(c, r * 0.18, r * 0.18);
}

void Flower(QPainter& p, QPointF c, double r, QColor petal, QColor centre, int petals, double turnDeg, double outline) {
  p.save();
  p.translate(c);
  p.rotate(turnDeg);
  for (int i = 0; i < petals; ++i) {
    // Saved again for each petal, so that every turn is counted from the flower's own angle and
    // does not add to the one before. Five petals stand 72 degrees apart.
    p.save();
    p.rotate(360.0 * i / petals);
    QPainterPath leaf;
    // Centre and half-height are both 0.55 r, so the petal reaches from the flower's middle to 1.1
    // r; the centre disc, painted last, hides where the petals meet.
    leaf.addEllipse(QPointF(0, -r * 0.55), r * 0.38, r * 0.55);
    QLinearGradient g(0, 0, 0, -r);
    g.setColorAt(0, petal.darker(115));
    g.setColorAt(1, petal.lighter(120));
    FillOutlined(p, leaf, g, outline);
    p.restore();
  }
  QRadialGradient g(QPointF(-r * 0.1, -r * 0.1), r * 0.35);
  g.setColorAt(0, centre.lighter(140));
  g.setColorAt(1, centre);
  QPainterPath middle;
  middle.addEllipse(QPointF(0, 0), r * 0.3, r * 0.3);
  FillOutlined(p, middle, g, outline);
  p.restore();
}

void Sunflower(QPainter& p, QPointF c, double r, double turnDeg) {
  p.save();
  p.translate(c);
  p.rotate(turnDeg);
  for (int ring = 0; ring < 2; ++ring) {
    const int n = 14;
    for (int i = 0; i < n; ++i) {
      p.save();
      // The second ring is turned by half a petal step, about 12.9 of 25.7 degrees, so its lighter
      // petals fall between the darker ones behind.
      p.rotate(360.0 * i / n + ring * 180.0 / n);
      QPainterPath petal;
      petal.moveTo(0, -r * 0.35);
      petal.cubicTo(r * 0.2, -r * 0.6, r * 0.1, -r * 0.9, 0, -r);
      petal.cubicTo(-r * 0.1, -r * 0.9, -r * 0.2, -r * 0.6, 0, -r * 0.35);
      FillOutlined(p, petal, ring == 0 ? Hex(0xF2A900) : Hex(0xFFD21F), 0.8);
      p.restore();
    }
  }
  QRadialGradient g(QPointF(0, 0), r * 0.45);
  g.setColorAt(0, Hex(0x8A5A1E));
  g.setColorAt(1, Hex(0x4A2C0E));
  QPainterPath disc;
  disc.addEllipse(QPointF(0, 0), r * 0.42, r * 0.42);
  FillOutlined(p, disc, g, 1.0);
  p.setPen(Qt::NoPen);
  p.setBrush(Hex(0x2E1A08));
  for (int i = 0; i < 12; ++i) {
    // A turn of 2.4 radians, about the golden angle, with a distance growing as the square root
    // spreads the seeds evenly. The last one is about 0.34 r out, inside the disc of 0.42 r.
    const double a = i * 2.4, d = r * 0.1 * std::sqrt(i + 0.5);
    p.drawEllipse(QPointF(d * std::cos(a), d * std::sin(a)), r * 0.035, r * 0.035);
  }
  p.restore();
}

void Leaf(QPainter& p, QPointF base, double angleDeg, double length, QColor colour) {
  p.save();
  p.translate(base);
  // The leaf is drawn along the x axis from its base, so angle 0 points right and positive angles
  // turn clockwise.
  p.rotate(angleDeg);
  QPainterPath leaf;
  leaf.moveTo(0, 0);
  leaf.cubicTo(length * 0.3, -length * 0.35, length * 0.75, -length * 0.3, length, 0);
  leaf.cubicTo(length * 0.75, length * 0.3, length * 0.3, length * 0.35, 0, 0);
  FillOutlined(p, leaf, colour, 0.9);
  p.setPen(QPen(colour.darker(140), 0.7));
  p.drawLine(QPointF(0, 0), QPointF(length * 0.85, 0));
  p.restore();
}

void Stem(QPainter& p, QPointF from, QPointF to, double width, double bend) {
  QPainterPath path;
  path.moveTo(from);
  // This is the control point of the curve, not a point on it: the stem's middle moves sideways by
  // only half of `bend`.
  const QPointF mid = (from + to) / 2 + QPointF(bend, 0);
  path.quadTo(mid, to);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Hex(0x2F7A2A), width, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(path);
}

void Tree(QPainter& p, QPointF base, double h, QColor crown) {
  const double w = h * 0.16;
  QPainterPath trunk = PolyPath({base + QPointF(-w / 2, 0), base + QPointF(-w * 0.3, -h * 0.5),
                                 base + QPointF(w * 0.3, -h * 0.5), base + QPointF(w / 2, 0)});
  FillOutlined(p, trunk, Hex(0x8B5A2B), 1.0);
  // `base` is the foot of the trunk. The top ellipse ends at 0.62 + 0.14 + 0.24 = 1.00 h above it,
  // so the tree is `h` high without its outline.
  const QPointF top = base + QPointF(0, -h * 0.62);
  QPainterPath crownPath;
  crownPath.addEllipse(top + QPointF(-h * 0.2, h * 0.05), h * 0.22, h * 0.2);
  crownPath.addEllipse(top + QPointF(h * 0.2, h * 0.05), h * 0.22, h * 0.2);
  crownPath.addEllipse(top + QPointF(0, -h * 0.14), h * 0.27, h * 0.24);
  // The default odd-even rule would leave holes where two ellipses overlap. The rule is set before
  // simplified(), which then merges them into one outline, without strokes across the crown.
  crownPath.setFillRule(Qt::WindingFill);
  QRadialGradient g(top + QPointF(-h * 0.1, -h * 0.15), h * 0.45);
  g.setColorAt(0, crown.lighter(135));
  g.setColorAt(1, crown);
  FillOutlined(p, crownPath.simplified(), g, 1.0);
}

void Balloon(QPainter& p, QPointF c, double r, QColor colour) {
  p.setPen(QPen(Ink(), 0.8));
  p.setBrush(Qt::NoBrush);
  QPainterPath string;
  // The string goes first and starts at 1.2 r, so the knot, painted later from 1.08 r to 1.28 r,
  // covers its upper end.
  string.moveTo(c + QPointF(0, r * 1.2));
  string.cubicTo(c + QPointF(r * 0.4, r * 1.8), c + QPointF(-r * 0.4, r * 2.3), c + QPointF(0, r * 3));
  p.drawPath(string);
  QRadialGradient g(c + QPointF(-r * 0.35, -r * 0.4), r * 1.3);
  g.setColorAt(0, colour.lighter(160));
  g.setColorAt(0.5, colour);
  g.setColorAt(1, colour.darker(130));
  QPainterPath body;
  body.addEllipse(c, r * 0.88, r * 1.1);
  FillOutlined(p, body, g, 1.0);
  FillOutlined(p, PolyPath({c + QPointF(0, r * 1.08), c + QPointF(-r * 0.14, r * 1.28), c + QPointF(r * 0.14, r * 1.28)}),
               colour, 0.8);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 150));
  p.drawEllipse(c + QPointF(-r * 0.35, -r * 0.45), r * 0.16, r * 0.26);
}

void Bell(QPainter& p, QPointF top, double s) {
  QPainterPath body;
  body.moveTo(top + QPointF(-s * 0.12, 0));
  body.cubicTo(top + QPointF(-s * 0.4, s * 0.05), top + QPointF(-s * 0.35, s * 0.55), top + QPointF(-s * 0.5, s * 0.75));
  body.lineTo(top + QPointF(s * 0.5, s * 0.75));
  body.cubicTo(top + QPointF(s * 0.35, s * 0.55), top + QPointF(s * 0.4, s * 0.05), top + QPointF(s * 0.12, 0));
  body.closeSubpath();
  QLinearGradient g(top + QPointF(-s * 0.5, 0), top + QPointF(s * 0.5, 0));
  g.setColorAt(0, Hex(0xC98A00));
  g.setColorAt(0.35, Hex(0xFFE066));
  g.setColorAt(1, Hex(0xB37400));
  QPainterPath clapper;
  clapper.addEllipse(top + QPointF(0, s * 0.8), s * 0.12, s * 0.1);
  // Painted before the body and rim, which cover its upper part: it spans 0.7 s to 0.9 s, and the
  // rim ends at 0.82 s.
  FillOutlined(p, clapper, Hex(0xA86B00), 1.0);
  FillOutlined(p, body, g, 1.2);
  QPainterPath rim;
  rim.addRoundedRect(QRectF(top + QPointF(-s * 0.55, s * 0.7), QSizeF(s * 1.1, s * 0.12)), s * 0.06, s * 0.06);
  FillOutlined(p, rim, Hex(0xE0A800), 1.0);
}

void Bow(QPainter& p, QPointF c, double s, QColor colour) {
  const QColor dark = colour.darker(125);
  // The two tails come first, then the loops, then the knot, which hides the spot at `c` where all
  // four pieces meet.
  FillOutlined(p, PolyPath({c, c + QPointF(-s * 0.25, s * 0.55), c + QPointF(-s * 0.05, s * 0.5)}), dark, 1.0);
  FillOutlined(p, PolyPath({c, c + QPointF(s * 0.25, s * 0.55), c + QPointF(s * 0.05, s * 0.5)}), dark, 1.0);
  QPainterPath left;
  left.moveTo(c);
  left.cubicTo(c + QPointF(-s * 0.3, -s * 0.45), c + QPointF(-s * 0.6, -s * 0.1), c + QPointF(-s * 0.5, s * 0.15));
  left.closeSubpath();
  QPainterPath right;
  right.moveTo(c);
  right.cubicTo(c + QPointF(s * 0.3, -s * 0.45), c + QPointF(s * 0.6, -s * 0.1), c + QPointF(s * 0.5, s * 0.15));
  right.closeSubpath();
  FillOutlined(p, left, colour, 1.0);
  FillOutlined(p, right, colour, 1.0);
  QPainterPath knot;
  knot.addEllipse(c, s * 0.1, s * 0.1);
  FillOutlined(p, knot, dark, 1.0);
}

void Bubble(QPainter& p, QPointF c, double r) {
  QRadialGradient g(c + QPointF(-r * 0.3, -r * 0.3), r * 1.2);
  // The stops are partly transparent, so the background shows through, most of all in the middle
  // band.
  g.setColorAt(0, QColor(255, 255, 255, 200));
  g.setColorAt(0.6, QColor(150, 220, 255, 140));
  g.setColorAt(1, QColor(90, 160, 240, 230));
  p.setBrush(g);
  p.setPen(QPen(Hex(0x3C78C8), std::max(0.8, r * 0.1)));
  p.drawEllipse(c, r, r);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 235));
  p.drawEllipse(c + QPointF(-r * 0.38, -r * 0.38), r * 0.22, r * 0.16);
}

void Cloud(QPainter& p, QPointF c, double s) {
  QPainterPath path;
  path.addEllipse(c + QPointF(-s * 0.3, 0), s * 0.28, s * 0.22);
  path.addEllipse(c + QPointF(s * 0.3, 0), s * 0.28, s * 0.22);
  path.addEllipse(c + QPointF(0, -s * 0.15), s * 0.32, s * 0.28);
  // As with the tree's crown, this joins the overlapping ellipses into one shape, outlined only
  // around the outside.
  path.setFillRule(Qt::WindingFill);
  FillOutlined(p, path.simplified(), Hex(0xFDFDFF), 1.2);
}

void Face(QPainter& p, QPointF c, double r, QColor skin, bool smile) {
  QPainterPath head;
  head.addEllipse(c, r, r);
  QRadialGradient g(c + QPointF(-r * 0.3, -r * 0.35), r * 1.3);
  g.setColorAt(0, skin.lighter(125));
  g.setColorAt(1, skin.darker(105));
  FillOutlined(p, head, g, std::max(1.0, r * 0.08));
  p.setPen(Qt::NoPen);
  p.setBrush(Ink());
  p.drawEllipse(c + QPointF(-r * 0.35, -r * 0.2), r * 0.11, r * 0.16);
  p.drawEllipse(c + QPointF(r * 0.35, -r * 0.2), r * 0.11, r * 0.16);
  p.setBrush(QColor(255, 120, 140, 150));
  p.drawEllipse(c + QPointF(-r * 0.55, r * 0.15), r * 0.16, r * 0.1);
  p.drawEllipse(c + QPointF(r * 0.55, r * 0.15), r * 0.16, r * 0.1);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Ink(), std::max(1.0, r * 0.09), Qt::SolidLine, Qt::RoundCap));
  const QRectF mouth(c.x() - r * 0.4, c.y() - r * 0.15, r * 0.8, r * 0.7);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. 200 to
  // 340 degrees is the lower part of the ellipse, a smile; 30 to 150 is the upper part, a frown,
  // moved down because that part lies higher in the box.
  if (smile)
    p.drawArc(mouth, 200 * 16, 140 * 16);
  else
    p.drawArc(mouth.translated(0, r * 0.45), 30 * 16, 120 * 16);
}

void Text(QPainter& p, QRectF box, const QString& text, double pixelSize, QColor fill, QColor outline, bool bold,
          double outlineWidth) {
  QFont font(QStringLiteral("DejaVu Sans"));
  // The size is cut to whole pixels and kept at 1 or more, since Qt refuses a pixel size of zero
  // or less.
  font.setPixelSize(std::max(1, static_cast<int>(pixelSize)));
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferNoHinting);
  QPainterPath path;
  path.addText(0, 0, font, text);
  const QRectF r = path.boundingRect();
  // Centred by the bounds of the glyph shapes, not by the font's ascent and descent. The text is
  // neither scaled nor clipped, so a long one runs past the box.
  path.translate(box.center() - r.center());
  if (outlineWidth > 0) {
    // Twice the width, because the inner half of the stroke is covered by the fill painted next: a
    // width of 2 gives a pen of 4, with 2 showing.
    p.setPen(QPen(outline, outlineWidth * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(outline);
    p.drawPath(path);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPath(path);
}

// Blurs in place and expects one byte a pixel, as a pixel's address is the row start plus x. The
// radius must not be negative; 0 leaves the plane unchanged.
void BlurPlane(QImage& plane, int radius) {
  const int w = plane.width(), h = plane.height();
  std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
  auto pass = [&](int count, int length, auto at) {
    for (int k = 0; k < count; ++k) {
      // The line is copied first, as the window still needs original values after their pixels are
      // overwritten.
      for (int i = 0; i < length; ++i) line[i] = *at(k, i);
      int sum = 0;
      // Positions beyond the ends repeat the edge pixel, so borders do not darken.
      for (int i = -radius; i <= radius; ++i) sum += line[std::clamp(i, 0, length - 1)];
      for (int i = 0; i < length; ++i) {
        *at(k, i) = static_cast<uchar>(sum / (2 * radius + 1));
        sum += line[std::min(i + radius + 1, length - 1)] - line[std::max(i - radius, 0)];
      }
    }
  };
  // Three box blurs in a row come close to a Gaussian. Rows and columns can be done separately,
  // the columns working on the rows' result.
  for (int round = 0; round < 3; ++round) {
    pass(h, w, [&](int y, int x) { return plane.scanLine(y) + x; });
    pass(w, h, [&](int x, int y) { return plane.scanLine(y) + x; });
  }
}

}  // namespace art
