// The four cartoon masks the face tracker pastes over a face. They are drawn
// to fill their picture edge to edge; what lies outside the face stays
// transparent (the writer turns it into the near-white key colour).
#include <QLinearGradient>
#include <QRadialGradient>

#include "assets/artgen/art.h"
#include "assets/artgen/draw.h"

namespace art {

// The row number is the mask's identity: DrawFaceMask uses it both to read the size here and to
// choose the painter in its switch, and WriteMasks uses it for the file name. Swapping two rows
// would save one face under another's name, drawn on a canvas of the wrong size.
const FaceMaskInfo kFaceMasks[kFaceMaskCount] = {
    {"mask_open_mouth", 84, 83}, {"mask_pink_lips", 84, 88}, {"mask_black_face", 100, 93}, {"mask_green_sunglasses", 64, 65}};

namespace {

// The sizes are all fractions of r. With r = 10 the white reaches 11.5 below c, while the pupil,
// shifted down by 2 with a half-height of 6, ends at 8 and so stays inside it. The painter is left
// with no pen and a pale brush, so callers set their own before drawing on.
void Eye(QPainter& p, QPointF c, double r) {
  QPainterPath white;
  white.addEllipse(c, r, r * 1.15);
  FillOutlined(p, white, Hex(0xF4F4F4), 1.5);
  p.setPen(Qt::NoPen);
  p.setBrush(Hex(0x2B1B12));
  p.drawEllipse(c + QPointF(0, r * 0.2), r * 0.55, r * 0.6);
  p.setBrush(Hex(0xF0F0F0));
  p.drawEllipse(c + QPointF(-r * 0.2, 0), r * 0.18, r * 0.18);
}

// Only the head follows w and h; eyes, brows, mouth and cheeks sit at fixed offsets from the
// centre that suit the 84 by 83 row of the table. A new size there needs new offsets here.
void OpenMouthFace(QPainter& p, double w, double h) {
  const QPointF c(w / 2, h / 2);
  QPainterPath head;
  head.addEllipse(c, w / 2 - 2, h / 2 - 2);
  QRadialGradient g(c + QPointF(-12, -14), w * 0.7);
  g.setColorAt(0, Hex(0xFFE0B8));
  g.setColorAt(1, Hex(0xF2B47E));
  FillOutlined(p, head, g, 2.5);
  Eye(p, c + QPointF(-15, -16), 9);
  Eye(p, c + QPointF(15, -16), 9);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Hex(0x5A3A1E), 2.5, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting at
  // 20 and spanning 140 covers the top of the ellipse, which makes a raised brow.
  p.drawArc(QRectF(c.x() - 26, c.y() - 36, 18, 10), 20 * 16, 140 * 16);
  p.drawArc(QRectF(c.x() + 8, c.y() - 36, 18, 10), 20 * 16, 140 * 16);
  // The wide-open mouth: dark inside, upper teeth, a tongue.
  QPainterPath mouth;
  mouth.addEllipse(c + QPointF(0, 16), 19, 17);
  FillOutlined(p, mouth, Hex(0x6B0F1A), 2.2);
  p.save();
  // The clip cuts teeth and tongue to the mouth's curve: the tongue reaches 39 below the centre,
  // but the mouth ends at 33. The restore below must come before the cheeks, which lie outside the
  // mouth.
  p.setClipPath(mouth);
  p.setPen(Qt::NoPen);
  p.setBrush(Hex(0xF2F2F2));
  p.drawRect(QRectF(c.x() - 20, c.y() - 2, 40, 7));
  p.setBrush(Hex(0xFF6F7D));
  p.drawEllipse(c + QPointF(0, 30), 13, 9);
  p.restore();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 110, 110, 120));
  p.drawEllipse(c + QPointF(-27, 4), 7, 4);
  p.drawEllipse(c + QPointF(27, 4), 7, 4);
}

void PinkLips(QPainter& p, double w, double h) {
  const QPointF c(w / 2, h / 2);
  // Moving the centre to the origin, scaling and moving back stretches about the centre instead of
  // the top edge. The lower lip's lowest point, 26 below the centre, lands at about 35, within the
  // half-height of 44.
  p.translate(c);
  p.scale(1.0, 1.35);  // full, tall lips filling the picture
  p.translate(-c);
  // Painted first because the lips do not quite meet: in the middle the upper one ends 1 above the
  // centre and the lower one starts 6.5 below it. This dark ellipse, from -5 to 9, fills that gap.
  QPainterPath inside;
  inside.addEllipse(c + QPointF(0, 2), 36, 7);
  FillOutlined(p, inside, Hex(0x8E1246), 0);
  QPainterPath upper;
  upper.moveTo(c + QPointF(-40, 2));
  upper.cubicTo(c + QPointF(-30, -20), c + QPointF(-14, -30), c + QPointF(0, -18));
  upper.cubicTo(c + QPointF(14, -30), c + QPointF(30, -20), c + QPointF(40, 2));
  upper.cubicTo(c + QPointF(20, -2), c + QPointF(-20, -2), c + QPointF(-40, 2));
  QPainterPath lower;
  lower.moveTo(c + QPointF(-40, 2));
  lower.cubicTo(c + QPointF(-20, 8), c + QPointF(20, 8), c + QPointF(40, 2));
  lower.cubicTo(c + QPointF(30, 34), c + QPointF(-30, 34), c + QPointF(-40, 2));
  QLinearGradient g(0, c.y() - 30, 0, c.y() + 30);
  g.setColorAt(0, Hex(0xFF7BAC));
  g.setColorAt(0.5, Hex(0xE93E82));
  g.setColorAt(1, Hex(0xFF8FBA));
  FillOutlined(p, upper, g, 2.5);
  FillOutlined(p, lower, g, 2.5);
  p.setPen(QPen(Hex(0x9E1B50), 2.2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  QPainterPath seam;
  seam.moveTo(c + QPointF(-38, 2));
  seam.cubicTo(c + QPointF(-18, 6), c + QPointF(18, 6), c + QPointF(38, 2));
  p.drawPath(seam);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 225, 238, 220));
  p.drawEllipse(c + QPointF(-14, 16), 9, 3.5);
  p.drawEllipse(c + QPointF(-14, -14), 5, 2.5);
}

void BlackFace(QPainter& p, double w, double h) {
  const QPointF c(w / 2, h / 2 + 3);
  QPainterPath head;
  head.addEllipse(c, w / 2 - 3, h / 2 - 5);
  QRadialGradient g(c + QPointF(-14, -16), w * 0.7);
  g.setColorAt(0, Hex(0x4A4A4A));
  g.setColorAt(1, Hex(0x121212));
  FillOutlined(p, head, g, 2);
  // The red headband with its knot and tails.
  p.save();
  // The band and its white stripe are drawn across the full width and trimmed to the head by the
  // clip. The clip has to be gone before the tails, which stick out past the head.
  p.setClipPath(head);
  p.setPen(QPen(Hex(0x5A0000), 1.5));
  p.setBrush(Hex(0xE02424));
  p.drawRect(QRectF(0, c.y() - 30, w, 15));
  p.setPen(QPen(Hex(0xFFFFFF), 1.5));
  p.drawLine(QPointF(0, c.y() - 22.5), QPointF(w, c.y() - 22.5));
  p.restore();
  FillOutlined(p, PolyPath({{w - 14, c.y() - 26}, {w - 1, c.y() - 40}, {w - 4, c.y() - 18}}), Hex(0xE02424), 1.2);
  FillOutlined(p, PolyPath({{w - 14, c.y() - 20}, {w - 2, c.y() - 6}, {w - 9, c.y() - 2}}), Hex(0xE02424), 1.2);
  Eye(p, c + QPointF(-17, -2), 10);
  Eye(p, c + QPointF(17, -2), 10);
  QPainterPath mouth;
  mouth.moveTo(c + QPointF(-18, 20));
  mouth.cubicTo(c + QPointF(-8, 32), c + QPointF(8, 32), c + QPointF(18, 20));
  mouth.closeSubpath();
  FillOutlined(p, mouth, Hex(0xF2F2F2), 1.5);
}

void GreenSunglasses(QPainter& p, double w, double h) {
  const QPointF c(w / 2, h / 2);
  QPainterPath head;
  head.addEllipse(c, w / 2 - 2, h / 2 - 2);
  QRadialGradient g(c + QPointF(-10, -12), w * 0.7);
  g.setColorAt(0, Hex(0x9BE36B));
  g.setColorAt(1, Hex(0x3E9B2F));
  FillOutlined(p, head, g, 2);
  // Sunglasses: two dark lenses on a bridge, with a gleam.
  p.setPen(QPen(Hex(0x111111), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(4, c.y() - 8), QPointF(w - 4, c.y() - 8));
  for (int side : {-1, 1}) {
    QPainterPath lens;
    // The lenses span -26 to -3 and 3 to 26 around the centre. The bar drawn before them stays
    // visible in the 6-unit gap and so becomes the bridge.
    lens.addRoundedRect(QRectF(c.x() + (side < 0 ? -26 : 3), c.y() - 14, 23, 15), 6, 6);
    QLinearGradient lg(0, c.y() - 14, 0, c.y() + 1);
    lg.setColorAt(0, Hex(0x3A3A48));
    lg.setColorAt(1, Hex(0x0A0A10));
    FillOutlined(p, lens, lg, 1.5);
    p.setPen(QPen(QColor(235, 235, 235, 200), 1.5, Qt::SolidLine, Qt::RoundCap));
    // The gleam starts 5 units in from the left edge of either lens, so it is repeated, not
    // mirrored, as if lit from one side.
    p.drawLine(c + QPointF(side < 0 ? -21 : 8, -10), c + QPointF(side < 0 ? -16 : 13, -6));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Hex(0x1B4D14), 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(c.x() - 13, c.y() + 2, 26, 16), 200 * 16, 140 * 16);
}

}  // namespace

// The index must be 0 to kFaceMaskCount - 1, because the table is read before the switch; the
// default branch stands for the last row and is no fallback for other values.
QImage DrawFaceMask(int mask) {
  const FaceMaskInfo& info = kFaceMasks[mask];
  QImage image = NewImage(info.width, info.height);
  QPainter p(&image);
  Prepare(p);
  switch (mask) {
    case 0: OpenMouthFace(p, info.width, info.height); break;
    case 1: PinkLips(p, info.width, info.height); break;
    case 2: BlackFace(p, info.width, info.height); break;
    default: GreenSunglasses(p, info.width, info.height); break;
  }
  return image;
}

}  // namespace art
