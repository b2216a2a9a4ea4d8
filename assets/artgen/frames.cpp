// The sixteen photo frames. Each design paints its border over the whole
// 640 x 480 area, names its window, and adds decoration over the cut.
#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <functional>

#include "assets/artgen/art.h"
#include "assets/artgen/draw.h"

namespace art {

// The position here is the design number that MakeDesign switches on: entry 4, "demon", is case 4,
// Demon(). Moving or adding a name means changing the switch in step.
const char* const kFrameNames[kFrameDesignCount] = {
    "birthday", "bloom", "childhood", "contracted", "demon", "dormouse", "flower", "happy",
    "heart", "longing", "love", "mirror", "monochrome", "romantic", "shoes", "sunflower"};

namespace {

// The three parts of a frame, all in 640 x 480 units whatever the output size. DrawFrame runs
// border, cuts window out of the result, then runs decorate. Both functions run after the builder
// that made them has returned, so they must hold copies of what they use, not references to its
// locals.
struct Design {
  std::function<void(QPainter&)> border;
  QPainterPath window;
  std::function<void(QPainter&)> decorate;
};

// The radii are half axes: centre (320, 240) with 248 and 192 opens x from 72 to 568 and y from 48
// to 432.
QPainterPath OvalWindow(double cx, double cy, double rx, double ry) {
  QPainterPath path;
  path.addEllipse(QPointF(cx, cy), rx, ry);
  return path;
}

// Fills the whole area, so a border that starts with this leaves no see-through spots outside the
// window.
void Gradient(QPainter& p, std::uint32_t top, std::uint32_t bottom) {
  QLinearGradient g(0, 0, 0, 480);
  g.setColorAt(0, Hex(top));
  g.setColorAt(1, Hex(bottom));
  p.fillRect(QRectF(0, 0, 640, 480), g);
}

// A rim along the window's edge so the cut reads as a frame.
void Rim(QPainter& p, const QPainterPath& window, QColor colour, double width) {
  // The brush must be cleared, or drawPath would fill the opening with whatever colour was used
  // last. The pen is centred on the edge, so half its width lies over the opening; it survives
  // because rims are drawn after the cut.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(colour, width));
  p.drawPath(window);
}

void Dots(QPainter& p, std::uint32_t seed, int n, std::initializer_list<std::uint32_t> colours, double rmin,
          double rmax) {
  // A generator of its own makes the pattern depend only on the seed and the arguments, not on
  // what was drawn earlier. The colour list must not be empty, as an index is always taken from
  // it.
  Rng rng(seed);
  const std::vector<std::uint32_t> c(colours);
  p.setPen(Qt::NoPen);
  for (int i = 0; i < n; ++i) {
    p.setBrush(Hex(c[static_cast<std::size_t>(rng.Below(static_cast<int>(c.size())))]));
    const double r = rng.Range(rmin, rmax);
    p.drawEllipse(QPointF(rng.Range(0, 640), rng.Range(0, 480)), r, r);
  }
}

// Points on the edge of a rounded-rectangle window, for strings of flowers.
QPointF AlongRect(QRectF r, double t) {
  // Walks clockwise from the top left corner, with t as the fraction of the way round; t should
  // not be negative, and whole turns wrap. For a 500 x 344 rectangle the way is 1688 long, so t =
  // 0.5 gives d = 844. The top takes 500 and the right side 344, leaving 0 on the bottom edge: the
  // bottom right corner. The corners are square, so points there lie outside a rounded window's
  // arc.
  const double per = 2 * (r.width() + r.height());
  double d = std::fmod(t, 1.0) * per;
  if (d < r.width()) return {r.left() + d, r.top()};
  d -= r.width();
  if (d < r.height()) return {r.right(), r.top() + d};
  d -= r.height();
  if (d < r.width()) return {r.right() - d, r.bottom()};
  d -= r.width();
  return {r.left(), r.bottom() - d};
}

void Shoe(QPainter& p, QPointF at, double s, QColor colour, int kind, double turn) {
  // Saving and restoring keeps the move, turn and scale from leaking into the caller's later
  // drawing.
  p.save();
  p.translate(at);
  p.rotate(turn);
  // The shape is about 100 units long around its own origin. Qt applies the last transform to the
  // points first, so the shoe is scaled, then turned about that origin, then moved to its place.
  // Pen widths scale as well: the 3-unit laces are 3.3 wide at size 110.
  p.scale(s / 100.0, s / 100.0);
  if (kind == 0) {  // sneaker
    QPainterPath body;
    body.moveTo(-50, 10);
    body.cubicTo(-50, -20, -30, -35, -10, -35);
    body.lineTo(5, -35);
    body.cubicTo(10, -15, 30, -10, 50, -5);
    body.cubicTo(60, 0, 60, 15, 50, 15);
    body.lineTo(-45, 15);
    body.closeSubpath();
    FillOutlined(p, body, colour, 2.5);
    // The sole spans y 12 to 22 and goes on after the body, whose lower edge at 15 it hides.
    FillOutlined(p, RoundWindow(-52, 12, 110, 10, 5), Hex(0xFFFFFF), 2.5);
    p.setPen(QPen(Hex(0xFFFFFF), 3, Qt::SolidLine, Qt::RoundCap));
    // Each lace sits 9 further right and 6 lower than the one before, following the slope of the
    // tongue; the last runs from (13, -16) to (26, -10).
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(-5 + i * 9, -28 + i * 6), QPointF(8 + i * 9, -22 + i * 6));
  } else if (kind == 1) {  // high heel
    QPainterPath body;
    body.moveTo(-50, -30);
    body.cubicTo(-30, -32, -10, 5, 20, 5);
    body.lineTo(55, 5);
    body.cubicTo(60, 5, 60, 15, 50, 15);
    body.lineTo(5, 15);
    body.cubicTo(-20, 15, -35, -5, -42, -5);
    // The heel is a spike 6 to 8 units wide that reaches y = 35, which is 20 below the sole at 15.
    body.lineTo(-42, 35);
    body.lineTo(-48, 35);
    body.lineTo(-50, -5);
    body.closeSubpath();
    FillOutlined(p, body, colour, 2.5);
    p.setPen(Qt::NoPen);
    // Partly transparent white, so the gleam takes on a tint of whatever shoe colour was passed
    // in.
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawEllipse(QPointF(25, 8), 18, 3);
  } else {  // rain boot
    QPainterPath body;
    body.moveTo(-30, -50);
    body.lineTo(10, -50);
    body.lineTo(10, -5);
    body.cubicTo(35, -5, 50, 0, 50, 15);
    body.lineTo(-30, 15);
    body.closeSubpath();
    FillOutlined(p, body, colour, 2.5);
    // The cuff is wider than the shaft on both sides (-34 to 14 against -30 to 10) and covers its
    // top edge. Its shade comes from the boot's colour, so it follows any change there.
    FillOutlined(p, RoundWindow(-34, -56, 48, 12, 4), colour.darker(130), 2.5);
    FillOutlined(p, RoundWindow(-32, 12, 84, 8, 4), Hex(0x444444), 2.0);
  }
  p.restore();
}

void Dormouse(QPainter& p, QPointF c, double s, bool asleep) {
  // Painted back to front: tail, body, belly, ears, head, then the face. The order does the work
  // of hiding the joins, so a new part has to go in at its own depth. The figure is drawn around
  // the origin and scaled, with s = 100 as natural size.
  p.save();
  p.translate(c);
  p.scale(s / 100.0, s / 100.0);
  const QColor fur = Hex(0xC08A55), belly = Hex(0xF3DDBE), ear = Hex(0xF2A7A0);
  QPainterPath tail;
  tail.moveTo(35, 20);
  tail.cubicTo(90, 30, 90, -60, 50, -50);
  p.setBrush(Qt::NoBrush);
  // An open curve has no area to outline, so it is stroked twice: 17 wide in ink, then 13 wide in
  // fur, which leaves a dark edge 2 units wide on each side.
  p.setPen(QPen(Ink(), 17, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(tail);
  p.setPen(QPen(fur.lighter(110), 13, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(tail);
  QPainterPath body;
  body.addEllipse(QPointF(0, 15), 48, 40);
  FillOutlined(p, body, fur, 2.5);
  QPainterPath tummy;
  tummy.addEllipse(QPointF(0, 25), 28, 25);
  FillOutlined(p, tummy, belly, 0);
  // One body for both ears, mirrored by the sign of the x offset, so the two cannot drift apart.
  for (int side : {-1, 1}) {
    QPainterPath e;
    e.addEllipse(QPointF(side * 30, -45), 20, 20);
    FillOutlined(p, e, fur, 2.5);
    QPainterPath in;
    in.addEllipse(QPointF(side * 30, -45), 12, 12);
    FillOutlined(p, in, ear, 0);
  }
  QPainterPath head;
  // Comes after the ears because its ellipse covers their lower parts, making them look attached
  // behind the head.
  head.addEllipse(QPointF(0, -20), 40, 34);
  FillOutlined(p, head, fur, 2.5);
  p.setPen(Qt::NoPen);
  p.setBrush(Ink());
  if (asleep) {
    // Closed eyes are strokes, so brush and pen swap roles here. Qt measures arcs in sixteenths of
    // a degree, anticlockwise from three o'clock: 200 to 340 degrees is the bottom of the ellipse,
    // giving lids that curve downwards.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Ink(), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(-26, -28, 16, 12), 200 * 16, 140 * 16);
    p.drawArc(QRectF(10, -28, 16, 12), 200 * 16, 140 * 16);
  } else {
    p.drawEllipse(QPointF(-16, -22), 7, 9);
    p.drawEllipse(QPointF(16, -22), 7, 9);
    // Both glints sit 2 right of and 3 above their eye's centre, not mirrored, so the light seems
    // to come from one side.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(-14, -25), 2.5, 2.5);
    p.drawEllipse(QPointF(18, -25), 2.5, 2.5);
  }
  // The sleeping branch leaves a pen set, which would otherwise put a line round the nose.
  p.setPen(Qt::NoPen);
  p.setBrush(Hex(0xE0707A));
  p.drawEllipse(QPointF(0, -8), 6, 4.5);
  p.setPen(QPen(Ink(), 1.5));
  // Three whiskers fan out from one point on each side, with their outer ends at y -16, -10 and
  // -4.
  for (int side : {-1, 1})
    for (int k = -1; k <= 1; ++k) p.drawLine(QPointF(side * 10, -6), QPointF(side * 34, -10 + k * 6));
  p.restore();
}

// The nut goes first because the cap, which reaches from -0.3 s to 0.05 s, has to hide its top at
// -0.25 s. All sizes are fractions of s, apart from the pen widths, which stay the same on a small
// acorn.
void Acorn(QPainter& p, QPointF c, double s) {
  QPainterPath nut;
  nut.addEllipse(c + QPointF(0, s * 0.2), s * 0.38, s * 0.45);
  FillOutlined(p, nut, Hex(0xB7772F), 1.2);
  QPainterPath cap;
  cap.addRoundedRect(QRectF(c.x() - s * 0.45, c.y() - s * 0.3, s * 0.9, s * 0.35), s * 0.15, s * 0.15);
  FillOutlined(p, cap, Hex(0x6E4A24), 1.2);
  p.setPen(QPen(Ink(), 1.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(c + QPointF(0, -s * 0.3), c + QPointF(s * 0.08, -s * 0.48));
}

void Rose(QPainter& p, QPointF c, double r, QColor colour) {
  // Five leaves, 72 degrees apart and each turned 20 degrees off the outward direction, lie under
  // the bloom so that only their tips show.
  for (int i = 0; i < 5; ++i) {
    const double a = i * 72 * kPi / 180;
    Leaf(p, c + QPointF(std::cos(a) * r * 0.3, std::sin(a) * r * 0.3), i * 72.0 + 20, r * 0.9, Hex(0x3F8F3A));
  }
  QPainterPath outer;
  outer.addEllipse(c, r * 0.75, r * 0.7);
  QRadialGradient g(c, r);
  g.setColorAt(0, colour.darker(130));
  g.setColorAt(1, colour.lighter(115));
  FillOutlined(p, outer, g, 1.2);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(colour.darker(170), 1.4, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) {
    // The arcs shrink from 0.55 to 0.39 to 0.23 of r. Each covers 250 degrees and starts 110 later
    // than the last, so the gaps are staggered and the rings read as a spiral of petals.
    const double k = 0.55 - i * 0.16;
    p.drawArc(QRectF(c.x() - r * k, c.y() - r * k, 2 * r * k, 2 * r * k), (i * 110) * 16, 250 * 16);
  }
}

void Candle(QPainter& p, QPointF base, double h) {
  // The base point is the bottom centre of the wax, which lets a caller stand a candle on an edge
  // by passing that edge's y.
  FillOutlined(p, RoundWindow(base.x() - h * 0.12, base.y() - h, h * 0.24, h, 3), Hex(0xFFF4E0), 1.2);
  QPainterPath flame;
  // A candle 26 high would get s = 13 but has 20 instead; one 60 high gets 30.
  const double s = std::max(h, 40.0) * 0.5;  // small candles keep a visible flame
  const QPointF f = base + QPointF(0, -h - s * 0.12);
  // The outline starts at the tip, comes down the right side to f, and returns up the left. f lies
  // 0.12 s above the wax, and the tip another 0.55 s higher.
  flame.moveTo(f + QPointF(0, -s * 0.55));
  flame.cubicTo(f + QPointF(s * 0.22, -s * 0.15), f + QPointF(s * 0.16, s * 0.1), f);
  flame.cubicTo(f + QPointF(-s * 0.16, s * 0.1), f + QPointF(-s * 0.22, -s * 0.15), f + QPointF(0, -s * 0.55));
  QRadialGradient g(f + QPointF(0, -s * 0.15), s * 0.4);
  g.setColorAt(0, Hex(0xFFFBD0));
  g.setColorAt(1, Hex(0xFF9A1F));
  FillOutlined(p, flame, g, 0.8);
}

Design Birthday() {
  Design d;
  d.window = RoundWindow(70, 78, 500, 322, 34);
  d.border = [](QPainter& p) {
    Gradient(p, 0xFFF3B0, 0xFFD9E8);
    Dots(p, 1, 160, {0xFF6B6B, 0x4DB6FF, 0x7ED957, 0xFFB13B, 0xB56BFF}, 2, 5);
  };
  // The capture copies the window at this moment, so the window has to be assigned before this
  // statement; after it, the rim would follow an empty path.
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0xFF8FB1), 6);
    // Bunting across the top.
    p.setPen(QPen(Ink(), 1.5));
    p.drawLine(QPointF(0, 8), QPointF(640, 8));
    const std::uint32_t flags[] = {0xFF5A5A, 0xFFC83D, 0x52C3FF, 0x6BD66B, 0xC77DFF};
    // Flags 30 wide at steps of 40 start at x = 10, so the sixteenth ends exactly at the right
    // edge: 10 + 15 * 40 + 30 = 640.
    for (int i = 0; i < 16; ++i) {
      const double x = 10 + i * 40;
      FillOutlined(p, PolyPath({{x, 8}, {x + 30, 8}, {x + 15, 34}}), Hex(flags[i % 5]), 1.2);
    }
    Text(p, QRectF(150, 30, 340, 46), QStringLiteral("Happy Birthday!"), 38, Hex(0xFF4F8B), Hex(0xFFFFFF), true, 3);
    const std::uint32_t balloons[] = {0xFF4F4F, 0x3FA9F5, 0xFFC107, 0x8BC34A, 0xE040FB};
    const QPointF left[] = {{38, 120}, {78, 92}, {30, 210}};
    const QPointF right[] = {{602, 120}, {562, 92}, {610, 210}};
    for (int i = 0; i < 3; ++i) Balloon(p, left[i], 26, Hex(balloons[i]));
    // Shifting the colour index by 2 gives the right side colours 2, 3 and 4 against 0, 1 and 2 on
    // the left, so the sides are not mirror images.
    for (int i = 0; i < 3; ++i) Balloon(p, right[i], 26, Hex(balloons[(i + 2) % 5]));
    // The cake, sitting on the bottom edge.
    FillOutlined(p, RoundWindow(250, 420, 140, 50, 8), Hex(0xF7C6D9), 2);
    // The upper tier starts at y = 384 and the window ends at 400, so tier and candles stand in
    // the opening. They stay whole because decoration is drawn after the cut. The tier overlaps
    // the lower one by 4, so no gap shows.
    FillOutlined(p, RoundWindow(270, 384, 100, 40, 8), Hex(0xFFF1F5), 2);
    p.setPen(QPen(Hex(0xE35D8F), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(256, 436), QPointF(384, 436));
    for (int i = 0; i < 3; ++i) Candle(p, QPointF(290 + i * 30, 384), 26);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
      p.setBrush(Hex(flags[i % 5]));
      p.drawEllipse(QPointF(262 + i * 23, 455), 4, 4);
    }
  };
  return d;
}

Design Bloom() {
  Design d;
  d.window = OvalWindow(320, 240, 248, 192);
  d.border = [](QPainter& p) {
    // The radius of 420 exceeds the 400 from the centre to a corner, so the shading is still
    // changing at the corners.
    QRadialGradient g(320, 240, 420);
    g.setColorAt(0, Hex(0xF4FFE8));
    g.setColorAt(1, Hex(0xB9E3A0));
    p.fillRect(QRectF(0, 0, 640, 480), g);
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0x7FBF6A), 5);
    // One generator serves both loops below. An extra draw in the first shifts every number in the
    // second, which changes the look of all the flowers.
    Rng rng(2);
    const std::uint32_t petals[] = {0xFF9EC4, 0xFFFFFF, 0xFFC48C, 0xF58AB0, 0xFFE3F0};
    for (int i = 0; i < 30; ++i) {
      // The leaves are 12 degrees apart, each moved by up to 0.05 radians (nearly 3 degrees) to
      // break the regularity. Their ellipse runs 10 units outside the window's in both directions.
      const double a = i * 2 * kPi / 30 + rng.Range(-0.05, 0.05);
      const QPointF at(320 + 258 * std::cos(a), 240 + 202 * std::sin(a));
      Leaf(p, at, a * 180 / kPi + rng.Range(-40, 40), 26, Hex(0x4E9F45));
    }
    for (int i = 0; i < 26; ++i) {
      // 26 flowers against 30 leaves, started 0.1 radians later, so the two rings do not line up
      // and leaves show between the blooms.
      const double a = i * 2 * kPi / 26 + 0.1;
      const QPointF at(320 + 262 * std::cos(a), 240 + 205 * std::sin(a));
      Flower(p, at, rng.Range(16, 24), Hex(petals[i % 5]), Hex(0xFFD23F), 5 + i % 2, rng.Range(0, 72));
    }
    for (const QPointF c : {QPointF(40, 40), QPointF(600, 40), QPointF(40, 440), QPointF(600, 440)})
      Flower(p, c, 34, Hex(0xFF7FAE), Hex(0xFFE066), 6, 15);
  };
  return d;
}

Design Childhood() {
  Design d;
  d.window = RoundWindow(64, 64, 512, 340, 26);
  d.border = [](QPainter& p) {
    Gradient(p, 0x8FD3FF, 0xC8F0FF);
    QLinearGradient g(0, 420, 0, 480);
    g.setColorAt(0, Hex(0x7ED957));
    g.setColorAt(1, Hex(0x4CAF50));
    // The grass begins 2 above the gradient's start at 420; there Qt simply continues the first
    // colour.
    p.fillRect(QRectF(0, 418, 640, 62), g);
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0xFFFFFF), 6);
    // The sun with a smile.
    p.setPen(QPen(Hex(0xFFB300), 5, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 12; ++i) {
      // Twelve rays, 30 degrees apart, run from 40 to 54 from the centre, which leaves a gap round
      // the face of radius 32.
      const double a = i * kPi / 6;
      p.drawLine(QPointF(56 + 40 * std::cos(a), 52 + 40 * std::sin(a)), QPointF(56 + 54 * std::cos(a), 52 + 54 * std::sin(a)));
    }
    Face(p, QPointF(56, 52), 32, Hex(0xFFD93B));
    Cloud(p, QPointF(250, 34), 90);
    Cloud(p, QPointF(430, 30), 70);
    // A kite with its tail.
    FillOutlined(p, PolyPath({{590, 10}, {628, 48}, {590, 104}, {552, 48}}), Hex(0xFF5A5A), 2);
    // Two opposite quarters are painted over the red kite, the upper right here and the lower left
    // next; the red of the other two is the shape beneath showing through.
    FillOutlined(p, PolyPath({{590, 10}, {628, 48}, {590, 48}}), Hex(0xFFD23F), 0);
    FillOutlined(p, PolyPath({{590, 48}, {552, 48}, {590, 104}}), Hex(0x3FA9F5), 0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Ink(), 1.5));
    QPainterPath tail;
    tail.moveTo(590, 104);
    tail.cubicTo(560, 140, 630, 170, 600, 210);
    p.drawPath(tail);
    for (int i = 0; i < 3; ++i) Bow(p, QPointF(596 - (i % 2) * 10, 128 + i * 28), 16, Hex(i % 2 ? 0xFFD23F : 0x7ED957));
    // Building blocks and a ball on the grass.
    const char* letters[] = {"A", "B", "C"};
    const std::uint32_t blockColours[] = {0xFF6B6B, 0x4DB6FF, 0xFFC83D};
    // The third block's x lies midway between the other two, and its y is 412 - 50, so it rests
    // exactly on their tops.
    const QPointF blocks[] = {{30, 412}, {84, 412}, {57, 362}};
    for (int i = 0; i < 3; ++i) {
      FillOutlined(p, RoundWindow(blocks[i].x(), blocks[i].y(), 50, 50, 6), Hex(blockColours[i]), 2);
      Text(p, QRectF(blocks[i].x(), blocks[i].y(), 50, 50), QString::fromLatin1(letters[i]), 34, Hex(0xFFFFFF), Ink(), true, 1.5);
    }
    QPainterPath ball;
    ball.addEllipse(QPointF(576, 424), 40, 40);
    FillOutlined(p, ball, Hex(0xFFFFFF), 2);
    p.save();
    // The clip keeps the wedges inside the ball. It has to be undone by the restore below, or
    // everything drawn later would be cut to the ball as well.
    p.setClipPath(ball);
    p.setPen(Qt::NoPen);
    p.setBrush(Hex(0xFF5A5A));
    // The wedges start at 90, 210 and 330 degrees and cover 60 each, which leaves three white ones
    // of the same size between them.
    p.drawPie(QRectF(536, 384, 80, 80), 90 * 16, 60 * 16);
    p.setBrush(Hex(0x3FA9F5));
    p.drawPie(QRectF(536, 384, 80, 80), 210 * 16, 60 * 16);
    p.setBrush(Hex(0xFFD23F));
    p.drawPie(QRectF(536, 384, 80, 80), 330 * 16, 60 * 16);
    p.restore();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Ink(), 2));
    // The wedges have painted over the inner half of the outline, so the circle is drawn again on
    // top.
    p.drawEllipse(QPointF(576, 424), 40, 40);
    for (int i = 0; i < 9; ++i) Flower(p, QPointF(160 + i * 42, 452 + (i % 2) * 10), 10, Hex(i % 2 ? 0xFFFFFF : 0xFF9EC4), Hex(0xFFD23F));
  };
  return d;
}

Design Contracted() {
  Design d;
  d.window = RoundWindow(150, 112, 340, 256, 6);
  d.border = [](QPainter& p) {
    // Wood outside, a cream mat inside: a small picture behind a wide frame.
    QLinearGradient wood(0, 0, 640, 480);
    wood.setColorAt(0, Hex(0x8A5530));
    wood.setColorAt(0.5, Hex(0xA86A3C));
    wood.setColorAt(1, Hex(0x6E4224));
    p.fillRect(QRectF(0, 0, 640, 480), wood);
    p.setPen(QPen(Hex(0x5A341A, 120), 1.2));
    // Forty lines at 12.5 apart reach y = 487.5, past the bottom edge. The sine and cosine of the
    // line number move the control points by up to 6, giving irregular grain that is the same on
    // each run without a generator.
    for (int i = 0; i < 40; ++i) {
      QPainterPath grain;
      const double y = i * 12.5;
      grain.moveTo(0, y);
      grain.cubicTo(200, y + 6 * std::sin(i), 420, y - 6 * std::cos(i), 640, y + 3);
      p.drawPath(grain);
    }
    QLinearGradient mat(0, 40, 0, 440);
    mat.setColorAt(0, Hex(0xFBF5E6));
    mat.setColorAt(1, Hex(0xEDE3CC));
    p.setPen(QPen(Hex(0x4A2A14), 2));
    p.setBrush(mat);
    p.drawRect(QRectF(44, 44, 552, 392));
    p.setPen(QPen(Hex(0xD4AF37), 4));
    p.setBrush(Qt::NoBrush);
    // The gold line is set 6 outside the mat on each side, so a strip of wood shows between the
    // two.
    p.drawRect(QRectF(38, 38, 564, 404));
  };
  d.decorate = [w = d.window](QPainter& p) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Hex(0xC9A227), 6));
    p.drawPath(w);
    p.setPen(QPen(Hex(0xFFF1B8), 1.5));
    // A thin highlight 6 outside the window on each side: 150 - 6 = 144, and 340 + 12 = 352. These
    // numbers are written out, so a change to the window has to be repeated here.
    p.drawRoundedRect(QRectF(144, 106, 352, 268), 9, 9);
    for (const QPointF c : {QPointF(96, 90), QPointF(544, 90), QPointF(96, 390), QPointF(544, 390)}) {
      Flower(p, c, 20, Hex(0xD4AF37), Hex(0xF5E08A), 4, 45, 1.0);
      Leaf(p, c + QPointF(16, 0), 0, 30, Hex(0xB8962E));
      Leaf(p, c + QPointF(-16, 0), 180, 30, Hex(0xB8962E));
    }
    Text(p, QRectF(220, 392, 200, 30), QStringLiteral("~ memories ~"), 20, Hex(0x9C7A2B), Hex(0xFFFFFF), false, 0);
  };
  return d;
}

Design Demon() {
  Design d;
  d.window = OvalWindow(320, 246, 250, 188);
  d.border = [](QPainter& p) {
    QRadialGradient g(320, 240, 420);
    g.setColorAt(0, Hex(0x7A1030));
    g.setColorAt(1, Hex(0x2A0620));
    p.fillRect(QRectF(0, 0, 640, 480), g);
    Dots(p, 5, 60, {0xFF9A3C, 0xFFD23F}, 1, 2.5);
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0x1A0010), 6);
    // Flames licking up from the bottom.
    for (int layer = 0; layer < 2; ++layer) {
      // The back layer comes first, taller, darker and outlined; the front one starts lower and
      // has no outline, so it reads as glow in front of the flames.
      QPainterPath fire;
      fire.moveTo(0, 480);
      const double base = layer == 0 ? 430 : 452;
      for (int i = 0; i <= 16; ++i) {
        const double x = i * 40.0;
        // The sine varies the tongues by up to 18, so the back layer is between 52 and 88 high.
        const double h = (layer == 0 ? 70 : 40) + 18 * std::sin(i * 1.7);
        // Each tongue climbs to its tip at x + 20 and falls back to the base at x + 40. With i up
        // to 16 the last one ends at x = 680, outside the picture, so the right edge has no gap.
        fire.quadTo(x + 8, base - h * 0.4, x + 20, base - h);
        fire.quadTo(x + 24, base - h * 0.3, x + 40, base);
      }
      fire.lineTo(640, 480);
      fire.closeSubpath();
      // The gradient starts at 340, just above the highest tip the back layer can have, 430 - 88 =
      // 342, so the tips take the lightest colour.
      QLinearGradient g(0, 340, 0, 480);
      g.setColorAt(0, Hex(layer == 0 ? 0xFFD23F : 0xFFF2A0));
      g.setColorAt(1, Hex(layer == 0 ? 0xE8361C : 0xFF8A00));
      FillOutlined(p, fire, g, layer == 0 ? 1.5 : 0);
    }
    // Horns over the window.
    for (int side : {-1, 1}) {
      QPainterPath horn;
      // All x values are measured from the centre line and multiplied by side, so one outline
      // gives both horns.
      horn.moveTo(320 + side * 60, 70);
      horn.cubicTo(320 + side * 70, 30, 320 + side * 110, 10, 320 + side * 150, 4);
      horn.cubicTo(320 + side * 125, 30, 320 + side * 130, 55, 320 + side * 125, 82);
      horn.closeSubpath();
      QLinearGradient g(320 + side * 60, 70, 320 + side * 150, 4);
      g.setColorAt(0, Hex(0xC8102E));
      g.setColorAt(1, Hex(0xFF5A5A));
      FillOutlined(p, horn, g, 2);
    }
    // Bats in the corners.
    for (const QPointF c : {QPointF(60, 50), QPointF(580, 60), QPointF(70, 330)}) {
      QPainterPath bat;
      // The outline runs over the left wing, across the belly and back over the right wing to c.
      // The right-hand offsets mirror the left-hand ones in reverse order, so a change to one wing
      // needs its twin. The span is 88.
      bat.moveTo(c);
      bat.cubicTo(c + QPointF(-10, -14), c + QPointF(-30, -14), c + QPointF(-44, -4));
      bat.cubicTo(c + QPointF(-34, -2), c + QPointF(-30, 6), c + QPointF(-28, 10));
      bat.cubicTo(c + QPointF(-20, 2), c + QPointF(-12, 4), c + QPointF(-8, 10));
      bat.lineTo(c + QPointF(8, 10));
      bat.cubicTo(c + QPointF(12, 4), c + QPointF(20, 2), c + QPointF(28, 10));
      bat.cubicTo(c + QPointF(30, 6), c + QPointF(34, -2), c + QPointF(44, -4));
      bat.cubicTo(c + QPointF(30, -14), c + QPointF(10, -14), c);
      FillOutlined(p, bat, Hex(0x140410), 1);
      p.setPen(Qt::NoPen);
      p.setBrush(Hex(0xFFD23F));
      p.drawEllipse(c + QPointF(-4, 2), 2, 2);
      p.drawEllipse(c + QPointF(4, 2), 2, 2);
    }
    // A pitchfork along the right side.
    p.setPen(QPen(Ink(), 9, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(604, 440), QPointF(604, 170));
    p.setPen(QPen(Hex(0xC8102E), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(604, 440), QPointF(604, 170));
    QPainterPath fork;
    // Prongs and crossbar are separate strokes in one path. That way the whole ink pass lies under
    // the whole red pass, and no dark line crosses where they meet.
    fork.moveTo(580, 170);
    fork.lineTo(580, 140);
    fork.moveTo(604, 170);
    fork.lineTo(604, 128);
    fork.moveTo(628, 170);
    fork.lineTo(628, 140);
    fork.moveTo(578, 172);
    fork.lineTo(630, 172);
    p.setPen(QPen(Ink(), 8, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(fork);
    p.setPen(QPen(Hex(0xC8102E), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(fork);
  };
  return d;
}

Design DormouseFrame() {
  Design d;
  d.window = RoundWindow(70, 60, 500, 344, 60);
  d.border = [](QPainter& p) {
    Gradient(p, 0xF6E3C3, 0xE2C293);
    Dots(p, 6, 90, {0xE8CFA8, 0xD7B17C}, 3, 8);
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0x9C6B3A), 6);
    Rng rng(7);
    const std::uint32_t leaves[] = {0xE3892B, 0xC9531E, 0xF0B43C, 0x7FA443};
    // 36 leaves follow the window's own rectangle, so about half of many of them may hang into the
    // opening; the small offset keeps the first off the exact corner.
    for (int i = 0; i < 36; ++i) {
      const QPointF at = AlongRect(QRectF(70, 60, 500, 344), i / 36.0 + 0.01);
      Leaf(p, at, rng.Range(0, 360), rng.Range(20, 30), Hex(leaves[i % 4]));
    }
    for (int i = 0; i < 7; ++i) Acorn(p, AlongRect(QRectF(70, 60, 500, 344), i / 7.0 + 0.06), 22);
    // Both animals are drawn after the leaves and acorns so that these do not cover them. The
    // larger one is awake at the bottom left; the sleeping one sits at the top right, beside its
    // "z z z".
    Dormouse(p, QPointF(78, 400), 95, false);
    Dormouse(p, QPointF(566, 70), 72, true);
    Text(p, QRectF(470, 106, 90, 30), QStringLiteral("z z z"), 20, Hex(0x6E4A24), Hex(0xFFFFFF), true, 2);
  };
  return d;
}

Design FlowerFrame() {
  Design d;
  d.window = RoundWindow(56, 56, 528, 368, 20);
  d.border = [](QPainter& p) {
    Gradient(p, 0xFFE3EE, 0xFFF6D9);
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0x8CCB6E), 5);
    Rng rng(8);
    const std::uint32_t petals[] = {0xFF6F91, 0xFFC75F, 0xB39CD0, 0x69C8F2, 0xFF9671, 0xFFFFFF};
    for (int i = 0; i < 40; ++i) {
      // The leaves run on a rectangle 16 outside the window and the flowers on one 20 outside, so
      // the garland lies mainly on the border rather than over the photo.
      const QPointF at = AlongRect(QRectF(40, 40, 560, 400), i / 40.0);
      Leaf(p, at, rng.Range(0, 360), 24, Hex(0x5BAE4B));
    }
    for (int i = 0; i < 34; ++i) {
      const QPointF at = AlongRect(QRectF(36, 36, 568, 408), i / 34.0 + 0.012);
      // Petal colour repeats every 6 flowers, centre and petal count every 3. As 3 divides 6, a
      // colour always comes with the same centre and count: the first colour has the orange centre
      // and 5 petals each time.
      Flower(p, at, rng.Range(17, 25), Hex(petals[i % 6]), Hex(i % 3 ? 0xFFD23F : 0xFF8A3D), 5 + i % 3, rng.Range(0, 60));
    }
  };
  return d;
}

Design Happy() {
  Design d;
  // The corner radius of 160 is nearly half the height of 330, which makes the ends almost
  // semicircles.
  d.window = RoundWindow(80, 66, 480, 330, 160);
  d.border = [](QPainter& p) {
    p.fillRect(QRectF(0, 0, 640, 480), Hex(0xFFD93B));
    p.setPen(Qt::NoPen);
    p.setBrush(Hex(0xFFC21A));
    // The square is centred on (320, 240) with a radius of 800, well beyond the corners, so the
    // rays never show an end. Stepping i by 2 draws twelve rays of 15 degrees with equal gaps in
    // the background colour.
    for (int i = 0; i < 24; i += 2) p.drawPie(QRectF(-480, -560, 1600, 1600), i * 15 * 16, 15 * 16);
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0xFF8A00), 7);
    Face(p, QPointF(50, 50), 38, Hex(0xFFE45C));
    Face(p, QPointF(590, 50), 38, Hex(0xFFE45C));
    Face(p, QPointF(46, 420), 34, Hex(0xFFB347));
    Face(p, QPointF(594, 420), 34, Hex(0xFFB347));
    const std::uint32_t stars[] = {0xFF5A5A, 0x3FA9F5, 0x7ED957, 0xB56BFF, 0xFFFFFF};
    Rng rng(9);
    for (int i = 0; i < 14; ++i) {
      const QPointF at = AlongRect(QRectF(30, 30, 580, 420), i / 14.0 + 0.035);
      Star(p, at, rng.Range(9, 14), Hex(stars[i % 5]), 1.2, rng.Range(0, 70));
    }
    Text(p, QRectF(200, 408, 240, 64), QStringLiteral("HAPPY!"), 48, Hex(0xFF4F4F), Hex(0xFFFFFF), true, 4);
  };
  return d;
}

Design HeartFrame() {
  Design d;
  d.window = HeartPath(QPointF(320, 252), 452);
  d.border = [](QPainter& p) {
    Gradient(p, 0xFFC2D6, 0xFF8FB4);
    Rng rng(10);
    // These hearts are part of the border, so those falling inside the window vanish with the cut
    // and need no test here.
    for (int i = 0; i < 70; ++i)
      Heart(p, QPointF(rng.Range(0, 640), rng.Range(0, 480)), rng.Range(10, 22), Hex(0xFFE0EA), 0);
  };
  d.decorate = [w = d.window](QPainter& p) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Hex(0xE0245E), 7));
    p.drawPath(w);
    // A thin white dashed line along the middle of the thick red one looks like a sewn seam; it
    // must come second to be seen.
    p.setPen(QPen(Hex(0xFFFFFF), 2, Qt::DashLine));
    p.drawPath(w);
    Heart(p, QPointF(52, 52), 60, Hex(0xE0245E));
    Heart(p, QPointF(590, 52), 60, Hex(0xE0245E));
    Heart(p, QPointF(56, 420), 50, Hex(0xFF4F8B));
    Heart(p, QPointF(586, 420), 50, Hex(0xFF4F8B));
    Bow(p, QPointF(320, 78), 70, Hex(0xE0245E));
  };
  return d;
}

Design Longing() {
  Design d;
  d.window = OvalWindow(320, 244, 244, 190);
  d.border = [](QPainter& p) {
    Gradient(p, 0x0B1A3F, 0x28407A);
    Rng rng(11);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 140; ++i) {
      // Alpha runs from 120 to 254, since Below(135) gives 0 to 134, so the stars differ in
      // brightness as well as in size.
      p.setBrush(QColor(255, 255, 230, 120 + rng.Below(135)));
      const double r = rng.Range(0.6, 1.8);
      p.drawEllipse(QPointF(rng.Range(0, 640), rng.Range(0, 480)), r, r);
    }
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0xBFD4FF, 200), 5);
    // A crescent moon.
    QPainterPath moon;
    moon.addEllipse(QPointF(570, 70), 48, 48);
    QPainterPath bite;
    // The disc cut away is 22 to the right and 16 up, so the crescent remains at the lower left;
    // the gradient's centre is placed on that side too.
    bite.addEllipse(QPointF(592, 54), 42, 42);
    QRadialGradient g(560, 80, 60);
    g.setColorAt(0, Hex(0xFFF8C8));
    g.setColorAt(1, Hex(0xFFE37A));
    FillOutlined(p, moon.subtracted(bite), g, 1.5);
    Rng rng(12);
    for (int i = 0; i < 16; ++i) {
      const QPointF at = AlongRect(QRectF(22, 22, 596, 436), i / 16.0 + 0.02);
      Sparkle(p, at, rng.Range(7, 13), Hex(0xFFF3A0));
    }
    // A shooting star over the top.
    QLinearGradient trail(60, 90, 200, 30);
    // The trail goes from fully transparent to fully opaque towards the star at its head. The
    // gradient is used as the pen's brush, since a line has no area to fill.
    trail.setColorAt(0, QColor(255, 255, 255, 0));
    trail.setColorAt(1, QColor(255, 250, 200, 255));
    p.setPen(QPen(QBrush(trail), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(60, 90), QPointF(200, 32));
    Star(p, QPointF(204, 30), 12, Hex(0xFFF3A0), 1, 15);
    Cloud(p, QPointF(90, 448), 110);
    Cloud(p, QPointF(540, 454), 120);
    Text(p, QRectF(210, 436, 220, 36), QStringLiteral("missing you"), 26, Hex(0xFFF3C4), Hex(0x0B1A3F), false, 2);
  };
  return d;
}

Design Love() {
  Design d;
  d.window = RoundWindow(72, 60, 496, 330, 40);
  d.border = [](QPainter& p) {
    Gradient(p, 0xD7264F, 0x9E1238);
    Rng rng(13);
    for (int i = 0; i < 60; ++i) Heart(p, QPointF(rng.Range(0, 640), rng.Range(0, 480)), rng.Range(8, 18), Hex(0xE8557A), 0);
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0xFFD1DC), 6);
    Rose(p, QPointF(64, 56), 40, Hex(0xFF3B5C));
    Rose(p, QPointF(578, 56), 40, Hex(0xFF3B5C));
    Rose(p, QPointF(60, 420), 36, Hex(0xFF6F91));
    Rose(p, QPointF(580, 420), 36, Hex(0xFF6F91));
    const char* letters[] = {"L", "O", "V", "E"};
    for (int i = 0; i < 4; ++i) {
      const QRectF box(224 + i * 50, 400, 46, 66);
      // A heart takes the place of the second letter. The "O" stays in the array so that the index
      // still matches the other letters and their boxes.
      if (i == 1)
        Heart(p, box.center() + QPointF(0, 4), 46, Hex(0xFFFFFF), 2);
      else
        Text(p, box, QString::fromLatin1(letters[i]), 52, Hex(0xFFFFFF), Hex(0x7A0E2A), true, 2.5);
    }
    for (int i = 0; i < 5; ++i) Heart(p, QPointF(170 + i * 75, 26), 22, Hex(0xFFFFFF), 1.2);
  };
  return d;
}

Design Mirror() {
  Design d;
  d.window = OvalWindow(320, 236, 196, 176);
  d.border = [](QPainter& p) {
    Gradient(p, 0x4F8A8B, 0x2E5E63);
    p.setPen(QPen(Hex(0x6FAEAD, 160), 1.5));
    p.setBrush(Qt::NoBrush);
    // The loops run up to and past the edges so that motifs cut off by the picture's border are
    // drawn as well; the small ones sit at the middle of each 60-unit cell.
    for (int y = 0; y < 520; y += 60)
      for (int x = 0; x < 680; x += 60) {
        p.drawEllipse(QPointF(x, y), 16, 24);
        p.drawEllipse(QPointF(x + 30, y + 30), 6, 6);
      }
  };
  // Nothing is captured, because the ring below writes out the window's centre and radii itself.
  // If the window changes, hole must follow, or a gap or overlap appears.
  d.decorate = [](QPainter& p) {
    // The silver frame of a standing mirror.
    QPainterPath ring;
    ring.addEllipse(QPointF(320, 236), 232, 212);
    QPainterPath hole;
    hole.addEllipse(QPointF(320, 236), 196, 176);
    QLinearGradient g(88, 24, 552, 448);
    g.setColorAt(0, Hex(0xF2F4F7));
    g.setColorAt(0.3, Hex(0xA9B0BA));
    g.setColorAt(0.55, Hex(0xFFFFFF));
    g.setColorAt(0.8, Hex(0x8C949E));
    g.setColorAt(1, Hex(0xDADFE5));
    // Subtracting the hole leaves a band 36 wide all round (232 - 196 and 212 - 176) and keeps the
    // opening free of silver.
    FillOutlined(p, ring.subtracted(hole), g, 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Hex(0x6C737D), 2));
    p.drawEllipse(QPointF(320, 236), 214, 194);
    for (int i = 0; i < 24; ++i) {
      // The beads are 15 degrees apart on the thin line at 214 x 194, which runs along the middle
      // of the band.
      const double a = i * kPi / 12;
      p.setPen(Qt::NoPen);
      p.setBrush(Hex(0xFFFFFF));
      p.drawEllipse(QPointF(320 + 214 * std::cos(a), 236 + 194 * std::sin(a)), 3.5, 3.5);
    }
    // Crest and foot.
    Flower(p, QPointF(320, 26), 26, Hex(0xD9DEE5), Hex(0x8FD3FF), 6, 0, 1.5);
    Leaf(p, QPointF(300, 28), 200, 60, Hex(0xC5CBD3));
    Leaf(p, QPointF(340, 28), -20, 60, Hex(0xC5CBD3));
    // Reuses the ring's gradient, which is set in picture coordinates, so the foot continues its
    // shading.
    FillOutlined(p, PolyPath({{290, 446}, {350, 446}, {380, 480}, {260, 480}}), g, 2);
    // A gleam on the glass edge.
    p.setPen(QPen(QColor(255, 255, 255, 170), 6, Qt::SolidLine, Qt::RoundCap));
    // The arc covers 120 to 150 degrees, at the upper left, and lies 16 inside the opening, so it
    // shows over the photo like a reflection.
    p.drawArc(QRectF(140, 76, 360, 320), 120 * 16, 30 * 16);
  };
  return d;
}

Design Monochrome() {
  Design d;
  d.window = RoundWindow(34, 72, 572, 336, 8);
  d.border = [](QPainter& p) {
    p.fillRect(QRectF(0, 0, 640, 480), Hex(0x141414));
    p.setPen(Qt::NoPen);
    p.setBrush(Hex(0xD8D8D8));
    // The holes repeat every 36; the last starts at 622 and loses 2 units at the right edge, as on
    // a strip that goes on. Both rows keep 20 units from the top and bottom edges.
    for (int x = 10; x < 640; x += 36) {
      p.drawRoundedRect(QRectF(x, 20, 20, 28), 4, 4);
      p.drawRoundedRect(QRectF(x, 432, 20, 28), 4, 4);
    }
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0x5A5A5A), 3);
    // The labels fit into the narrow strips between holes and window: here from the holes' end at
    // 48 to the window's top at 72.
    Text(p, QRectF(40, 52, 100, 18), QStringLiteral("24"), 14, Hex(0xB0B0B0), Hex(0), true, 0);
    Text(p, QRectF(500, 52, 100, 18), QStringLiteral("25A"), 14, Hex(0xB0B0B0), Hex(0), true, 0);
    Text(p, QRectF(220, 410, 200, 20), QStringLiteral("ZEL FILM 400"), 14, Hex(0xB0B0B0), Hex(0), true, 0);
    p.setPen(QPen(Hex(0xB0B0B0), 2));
    p.drawLine(QPointF(150, 61), QPointF(170, 61));
    p.drawLine(QPointF(164, 56), QPointF(170, 61));
    p.drawLine(QPointF(164, 66), QPointF(170, 61));
  };
  return d;
}

Design Romantic() {
  Design d;
  d.window = OvalWindow(320, 240, 230, 180);
  d.border = [](QPainter& p) {
    QRadialGradient g(320, 240, 430);
    g.setColorAt(0, Hex(0xFFE4EC));
    g.setColorAt(1, Hex(0xE9A3C0));
    p.fillRect(QRectF(0, 0, 640, 480), g);
  };
  d.decorate = [w = d.window](QPainter& p) {
    // Lace scallops around the oval.
    for (int i = 0; i < 48; ++i) {
      const double a = i * 2 * kPi / 48;
      // The discs sit 6 outside the window's edge with a radius of 16, so they overlap one another
      // and reach 10 into the opening.
      const QPointF at(320 + 236 * std::cos(a), 240 + 186 * std::sin(a));
      p.setPen(QPen(Hex(0xE7B8C9), 1));
      p.setBrush(Hex(0xFFFFFF));
      p.drawEllipse(at, 16, 16);
      p.setBrush(Hex(0xF6D9E4));
      p.drawEllipse(at + QPointF(6 * std::cos(a), 6 * std::sin(a)), 3, 3);
    }
    // Drawn after the lace so that the white line runs unbroken over the scallops.
    Rim(p, w, Hex(0xFFFFFF), 4);
    Rose(p, QPointF(70, 70), 42, Hex(0xF06292));
    Rose(p, QPointF(570, 410), 42, Hex(0xF06292));
    Rose(p, QPointF(110, 40), 26, Hex(0xFFFFFF));
    Rose(p, QPointF(530, 440), 26, Hex(0xFFFFFF));
    // Pairs of different heights with bases at different levels, placed in the two corners that
    // the roses leave free.
    Candle(p, QPointF(588, 120), 60);
    Candle(p, QPointF(612, 130), 46);
    Candle(p, QPointF(40, 440), 56);
    Candle(p, QPointF(66, 452), 42);
    Rng rng(14);
    for (int i = 0; i < 8; ++i) Heart(p, AlongRect(QRectF(20, 20, 600, 440), 0.1 + i / 8.0), rng.Range(14, 20), Hex(0xE91E63), 1);
  };
  return d;
}

Design Shoes() {
  Design d;
  d.window = RoundWindow(78, 64, 484, 340, 30);
  d.border = [](QPainter& p) {
    Gradient(p, 0xE6E0FA, 0xCFC6F2);
    Rng rng(15);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 26; ++i) {
      const QPointF at(rng.Range(0, 640), rng.Range(0, 480));
      p.setBrush(Hex(0xB9AEE6));
      p.drawEllipse(at, 7, 11);
      // Four toes at x -6, -2, 2 and 6, alternately 15 and 16 above the sole's centre, complete
      // each print.
      for (int t = 0; t < 4; ++t) p.drawEllipse(at + QPointF(-6 + t * 4, -15 - (t % 2)), 2, 2.5);
    }
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0x8E7CC3), 6);
    // The last two numbers are the kind and the turn in degrees; a negative turn is anticlockwise
    // on screen and here lifts the toe, which points right.
    Shoe(p, QPointF(70, 446), 110, Hex(0xFF5A5A), 0, -6);
    Shoe(p, QPointF(560, 440), 100, Hex(0xC2185B), 1, 0);
    Shoe(p, QPointF(46, 92), 72, Hex(0xFFC107), 2, 8);
    Shoe(p, QPointF(588, 92), 84, Hex(0x3FA9F5), 0, -14);
    Shoe(p, QPointF(320, 456), 80, Hex(0x7ED957), 2, 0);
    Shoe(p, QPointF(220, 30), 64, Hex(0xFF8A65), 1, 0);
    Shoe(p, QPointF(430, 30), 64, Hex(0xBA68C8), 0, 0);
  };
  return d;
}

Design SunflowerFrame() {
  Design d;
  d.window = RoundWindow(74, 52, 492, 330, 30);
  d.border = [](QPainter& p) {
    Gradient(p, 0x8ED0FF, 0x9BD770);
  };
  d.decorate = [w = d.window](QPainter& p) {
    Rim(p, w, Hex(0xFFFFFF), 5);
    Rng rng(16);
    for (int i = 0; i < 9; ++i) {
      const double x = 24 + i * 74;
      // The plant's height is drawn once and used for stem, leaves and bloom alike, so the parts
      // stay joined. It lies between 70 and 100, which puts the bloom's centre between y 380 and
      // 410, near the window's lower edge at 382.
      const double h = 70 + rng.Range(0, 30);
      Stem(p, QPointF(x, 480), QPointF(x + 6, 480 - h), 6, 10);
      Leaf(p, QPointF(x + 3, 480 - h * 0.4), -30, 30, Hex(0x3E9B35));
      Leaf(p, QPointF(x + 3, 480 - h * 0.55), 210, 28, Hex(0x3E9B35));
      // The bloom comes last in each plant so that it covers the end of the stem.
      Sunflower(p, QPointF(x + 6, 480 - h), 30 + rng.Range(0, 8), rng.Range(0, 30));
    }
    for (int i = 0; i < 4; ++i) {
      // Multiples of 11, 7 and 13 degrees turn each flower in a row a little differently without
      // using the generator, so the planted row above keeps its numbers.
      Sunflower(p, QPointF(32, 70 + i * 88), 26, i * 11.0);
      Sunflower(p, QPointF(608, 60 + i * 88), 26, i * 7.0);
    }
    for (int i = 0; i < 6; ++i) Sunflower(p, QPointF(120 + i * 80, 24), 20, i * 13.0);
  };
  return d;
}

Design MakeDesign(int index) {
  // The order must match kFrameNames. The default covers 15, and any number outside 0 to 15 also
  // gives the sunflower frame instead of an error.
  switch (index) {
    case 0: return Birthday();
    case 1: return Bloom();
    case 2: return Childhood();
    case 3: return Contracted();
    case 4: return Demon();
    case 5: return DormouseFrame();
    case 6: return FlowerFrame();
    case 7: return Happy();
    case 8: return HeartFrame();
    case 9: return Longing();
    case 10: return Love();
    case 11: return Mirror();
    case 12: return Monochrome();
    case 13: return Romantic();
    case 14: return Shoes();
    default: return SunflowerFrame();
  }
}

}  // namespace

QImage DrawFrame(int design, int width, int height, bool soft) {
  const Design d = MakeDesign(design);
  // The two scales are independent, so a size that is not 4:3 stretches the design to fill the
  // picture.
  const double sx = width / 640.0, sy = height / 480.0;
  QImage image = NewImage(width, height);
  {
    // The painter lives in its own block so that it has finished with the image before the pixels
    // are changed directly below.
    QPainter p(&image);
    Prepare(p);
    p.scale(sx, sy);
    d.border(p);
  }
  // Cut the window: the border's alpha falls to zero inside it.
  QImage window(width, height, QImage::Format_Grayscale8);
  // A new QImage has undefined contents, so the mask has to be cleared before the window is
  // painted into it.
  window.fill(0);
  {
    QPainter p(&window);
    Prepare(p);
    p.scale(sx, sy);
    // White marks what is cut. The same scale as for the border keeps the two in register, and
    // anti-aliasing leaves in-between values along the edge.
    p.fillPath(d.window, Qt::white);
  }
  // The blur grows with the width: radius 4 at 640 pixels, 2 at 320. The lower limit of 1 keeps a
  // soft edge on small pictures, where the product would round down to 0.
  if (soft) BlurPlane(window, std::max(1, static_cast<int>(4 * sx)));
  for (int y = 0; y < height; ++y) {
    auto* px = reinterpret_cast<QRgb*>(image.scanLine(y));
    const uchar* cut = window.constScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Inside the window cut is 255 and keep is 0, so the pixel becomes fully transparent;
      // outside it is unchanged.
      const int keep = 255 - cut[x];
      const QRgb c = px[x];
      // Colour is scaled together with alpha, as premultiplied pixels need. At cut = 128, keep is
      // 127: a red of 200 becomes 99 and an alpha of 255 becomes 127.
      px[x] = qRgba(qRed(c) * keep / 255, qGreen(c) * keep / 255, qBlue(c) * keep / 255, qAlpha(c) * keep / 255);
    }
  }
  {
    // A new painter starts with default settings, so quality and scale have to be set again.
    // Decoration drawn now is not touched by the cut, which lets it overhang the opening.
    QPainter p(&image);
    Prepare(p);
    p.scale(sx, sy);
    d.decorate(p);
  }
  return image;
}

}  // namespace art
