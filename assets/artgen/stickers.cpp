// The eighteen animated sticker sets. Picture k of n is drawn at phase
// t = k / n, and each animation loops, so the last picture leads back to the
// first. Every picture keeps something on show: the compositor draws them
// over live video with a colour key, so an empty picture would flicker.
#include <QLinearGradient>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "assets/artgen/art.h"
#include "assets/artgen/draw.h"
#include "kernel/framepictures/internal/catalog.h"

namespace art {
namespace {

using Painter = void (*)(QPainter&, int k, int n, double w, double h);

// One full sine swing for each whole step of t, so Wave(0.25) is 1 and Wave(t + 1) equals Wave(t).
// Multiplying the picture phase by a whole number therefore still closes the loop, while adding a
// constant only staggers shapes. The absolute value, used for pulses, peaks twice per swing.
double Wave(double t) { return std::sin(2 * kPi * t); }

// A flower on a stem that has grown `grow` (0..1) of its height.
void GrowingFlower(QPainter& p, QPointF base, double height, double grow, QColor petal, double sway) {
  if (grow <= 0) return;
  // The tip climbs and leans in proportion to grow: with height 60, sway 4 and grow 0.5 it stands
  // 30 up and 2 aside. The leaf and the blossom are placed from this point, so they ride along
  // with the stem.
  const QPointF top = base + QPointF(sway * grow, -height * grow);
  Stem(p, base, top, 2.2, sway * 0.5);
  if (grow > 0.35) Leaf(p, base + (top - base) * 0.45, -35, 10 * grow, Hex(0x3E9B35));
  Flower(p, top, 4 + 7 * grow, petal, Hex(0xFF9F1C), 5, grow * 90, 0.8);
}

void MeadowGlitter(QPainter& p, int k, int n, double w, double h) {
  const double t = double(k) / n;
  // The meadow strip along the bottom.
  QPainterPath grass;
  grass.moveTo(0, h);
  // Even points lie 16 above the bottom and odd ones 22, which gives the jagged grass edge. The
  // steps are a fixed 10 units, ending at x = 100 whatever w is.
  for (int i = 0; i <= 10; ++i) grass.lineTo(i * 10.0, h - 16 - (i % 2) * 6);
  grass.lineTo(w, h);
  grass.closeSubpath();
  FillOutlined(p, grass, Hex(0x5DBB4A), 1);
  // Each picture is painted from scratch, so the fixed seed is what gives a flower the same height
  // in all of them. One number is taken per flower, in order; an extra draw in between would
  // change the heights of the flowers after it.
  Rng rng(100);
  for (int i = 0; i < 5; ++i) {
    const double x = 10 + i * 20;
    // The offset of 0.23 keeps the flowers from growing in step. Growth is 1.6 times the phase,
    // capped at 1, so a flower is full at phase 0.625, stands for the rest, and starts again from
    // nothing when the phase wraps.
    const double phase = std::fmod(t + i * 0.23, 1.0);
    GrowingFlower(p, QPointF(x, h - 14), 40 + 30 * rng.Next(), std::min(1.0, phase * 1.6), Hex(i % 2 ? 0xFFE14D : 0xFFF176),
                  4 * Wave(t + i * 0.1));
  }
  for (int i = 0; i < 7; ++i) Flower(p, QPointF(7 + i * 14.5, h - 10), 6, Hex(0xFFD21F), Hex(0xFF8F00), 5, i * 20.0, 0.8);
  // Glints drifting up and twinkling.
  for (int i = 0; i < 6; ++i) {
    // Doubling t gives two climbs per loop, with the six glints spread evenly over a climb. A
    // glint rises from h - 30 to 10, and its radius goes between 3 and 7, so it shrinks but does
    // not vanish.
    const double phase = std::fmod(t * 2 + i / 6.0, 1.0);
    const double r = 3 + 4 * std::fabs(Wave(phase));
    Sparkle(p, QPointF(12 + i * 15 + 6 * Wave(phase + i), h - 30 - phase * (h - 40)), r, Hex(i % 2 ? 0xFFF59D : 0xFFFFFF));
  }
}

void GardenBanner(QPainter& p, int k, int, double w, double h) {
  QPainterPath ground;
  ground.addRoundedRect(QRectF(0, h - 12, w, 12), 5, 5);
  FillOutlined(p, ground, Hex(0x6CC24A), 1);
  for (int i = 0; i < 5; ++i) Tree(p, QPointF(18 + i * 72, h - 8), 40 + (i % 2) * 6, Hex(i % 2 ? 0x4CAF50 : 0x2E8B57));
  const std::uint32_t petals[] = {0xFF6F91, 0xFFC75F, 0xFFFFFF, 0xB39CD0};
  for (int i = 0; i < 9; ++i) {
    // Neighbouring flowers lean opposite ways and swap in the next picture. Since this depends on
    // whether i + k is odd, the set needs an even number of pictures to loop without a stutter.
    // The stem's tip and the blossom share the value so they stay joined.
    const double sway = ((i + k) % 2 ? 1 : -1) * 2.0;
    Stem(p, QPointF(46 + i * 32, h - 8), QPointF(46 + i * 32 + sway, h - 22), 1.6);
    Flower(p, QPointF(46 + i * 32 + sway, h - 24), 6, Hex(petals[i % 4]), Hex(0xFF9F1C), 5, k * 18.0, 0.7);
  }
  // Two small figures hopping in turn.
  for (int f = 0; f < 2; ++f) {
    // The figures take turns: at k = 0 the second is 5 units up, at k = 1 the first. Body and face
    // are both placed from c, so they hop as one.
    const double hop = ((k + f) % 2) * 5.0;
    const QPointF c(100 + f * 150, h - 26 - hop);
    FillOutlined(p, RoundWindow(c.x() - 6, c.y() + 4, 12, 14, 4), Hex(f ? 0x3FA9F5 : 0xFF5A5A), 1);
    Face(p, c, 8, Hex(0xFFD7B5));
  }
}

// dx and dy are 1 or -1 and point from the corner into the picture. Both arms form one path
// through the corner, so the stroke's mitre join makes it sharp.
QPainterPath Bracket(QPointF corner, double dx, double dy, double len) {
  QPainterPath path;
  path.moveTo(corner + QPointF(dx * len, 0));
  path.lineTo(corner);
  path.lineTo(corner + QPointF(0, dy * len));
  return path;
}

void Viewfinder(QPainter& p, int k, int n, double w, double h) {
  const double t = double(k) / n;
  const QColor white(250, 250, 250);
  // Strokes a path twice, first dark and 2.5 wider, then white, which leaves a dark rim of 1.25 on
  // either side. That keeps the white lines readable over bright video.
  auto stroke = [&](const QPainterPath& path, double width) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Hex(0x202020), width + 2.5, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(path);
    p.setPen(QPen(white, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(path);
  };
  // The margin goes from 6 to 8 and back twice per loop. All four corners use it, so the frame
  // breathes evenly.
  const double m = 6 + 2 * std::fabs(Wave(t));  // the corners breathe in and out
  stroke(Bracket(QPointF(m, m), 1, 1, 18), 2.5);
  stroke(Bracket(QPointF(w - m, m), -1, 1, 18), 2.5);
  stroke(Bracket(QPointF(m, h - m), 1, -1, 18), 2.5);
  stroke(Bracket(QPointF(w - m, h - m), -1, -1, 18), 2.5);
  QPainterPath cross;
  cross.moveTo(w / 2 - 10, h / 2);
  cross.lineTo(w / 2 + 10, h / 2);
  cross.moveTo(w / 2, h / 2 - 10);
  cross.lineTo(w / 2, h / 2 + 10);
  stroke(cross, 1.5);
  QPainterPath ring;
  ring.addEllipse(QPointF(w / 2, h / 2), 14, 14);
  // The ring, like the recording dot further down, shows in even pictures only. Corners, cross and
  // lettering are drawn in all of them, so the blinking does not empty the picture.
  if (k % 2 == 0) stroke(ring, 1.2);
  // Battery sign filling up bar by bar.
  QPainterPath battery;
  battery.addRect(QRectF(w - 34, 14, 20, 10));
  battery.addRect(QRectF(w - 14, 17, 2, 4));
  stroke(battery, 1.2);
  p.setPen(Qt::NoPen);
  // The count runs 1, 2, 3 and starts over, so it joins up at the end of the loop only if the
  // number of pictures is a multiple of three. A single bar is red, more are green. Three bars end
  // at w - 15, just inside the battery's case.
  const int bars = 1 + k % 3;
  for (int b = 0; b < bars; ++b) {
    p.setBrush(bars == 1 ? Hex(0xFF5A3C) : Hex(0x7CFC7C));
    p.drawRect(QRectF(w - 32 + b * 6, 16, 5, 6));
  }
  // Recording dot blinking, and the date.
  if (k % 2 == 0) {
    p.setBrush(Hex(0xFF2020));
    p.setPen(QPen(Hex(0x202020), 1));
    p.drawEllipse(QPointF(18, 19), 4.5, 4.5);
  }
  Text(p, QRectF(22, 12, 30, 14), QStringLiteral("REC"), 10, white, Hex(0x202020), true, 1.2);
  Text(p, QRectF(10, h - 28, w - 20, 14), QStringLiteral("2008.08.08"), 10, Hex(0xFFB84D), Hex(0x202020), true, 1.2);
}

// s scales the robe, head, hair and halo, but not the wings or the distances between the parts. A
// value other than 1 would pull the figure apart unless those offsets are scaled too.
void Angel(QPainter& p, QPointF c, double s) {
  // Wings, robe, head with a halo, holding a banner below.
  for (int side : {-1, 1}) {
    QPainterPath wing;
    wing.moveTo(c + QPointF(side * 4, 6));
    wing.cubicTo(c + QPointF(side * 30, -12), c + QPointF(side * 34, 14), c + QPointF(side * 22, 28));
    wing.cubicTo(c + QPointF(side * 16, 20), c + QPointF(side * 10, 20), c + QPointF(side * 4, 16));
    wing.closeSubpath();
    FillOutlined(p, wing, Hex(0xF2F6FF), 1.2);
  }
  FillOutlined(p, PolyPath({c + QPointF(0, 4), c + QPointF(-14 * s, 40 * s), c + QPointF(14 * s, 40 * s)}), Hex(0x9ED8FF), 1.2);
  Face(p, c + QPointF(0, -6), 10 * s, Hex(0xFFD7B5));
  QPainterPath hair;
  hair.addEllipse(c + QPointF(0, -14), 9 * s, 4 * s);
  FillOutlined(p, hair, Hex(0xFFCF40), 1);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Hex(0xFFC400), 2));
  p.drawEllipse(c + QPointF(0, -22), 8 * s, 2.5 * s);
}

void HangingAngel(QPainter& p, int k, int n, double w, double h) {
  const double t = double(k) / n;
  Bow(p, QPointF(w / 2, 12), 30, Hex(0xE53957));
  Bell(p, QPointF(w / 2, 16), 26);
  p.save();
  // The pivot of the swing. Everything up to the restore is measured from here and turns as one
  // piece, up to 7 degrees each way, while the bow and bell above were painted before and stay
  // still. At rest the angel's centre at 56 is therefore 94 down the picture.
  p.translate(w / 2, 38);
  p.rotate(7 * Wave(t));
  p.setPen(QPen(Hex(0x8A6A2A), 2.5));  // wide enough to keep its own colour in 4:2:2
  p.drawLine(QPointF(0, 0), QPointF(0, 34));
  Angel(p, QPointF(0, 56), 1.0);
  // The banner she holds, with its greeting written downwards.
  QPainterPath banner;
  banner.addRoundedRect(QRectF(-16, 96, 32, 58), 4, 4);
  FillOutlined(p, banner, Hex(0xFFF7D6), 1.2);
  // The swallow tail: its notch at 154 meets the lower edge of the banner, 96 + 58, and its points
  // hang 8 units below that.
  FillOutlined(p, PolyPath({{-16, 150}, {16, 150}, {16, 162}, {0, 154}, {-16, 162}}), Hex(0xFFF7D6), 1.2);
  const char* word[] = {"J", "O", "Y"};
  // The rows start at 98, 115 and 132 and are 17 high, so the last ends at 149, just above the
  // tail.
  for (int i = 0; i < 3; ++i)
    Text(p, QRectF(-16, 98 + i * 17, 32, 17), QString::fromLatin1(word[i]), 14, Hex(0xD81B60), Hex(0xFFFFFF), true, 0);
  p.setPen(QPen(Ink(), 1));
  p.drawLine(QPointF(-8, 84), QPointF(-12, 96));
  p.drawLine(QPointF(8, 84), QPointF(12, 96));
  p.restore();
  (void)h;
}

void ShootingStar(QPainter& p, QPointF head, double len, QColor colour, double r) {
  // The gradient runs between the same two points as the line drawn with it, so it is opaque at
  // the star and clear at the far end. The last stop keeps the star's own colour with zero alpha,
  // which makes the trail fade without turning dark.
  QLinearGradient trail(head, head + QPointF(-len, -len * 0.6));
  trail.setColorAt(0, colour);
  trail.setColorAt(1, QColor(colour.red(), colour.green(), colour.blue(), 0));
  p.setPen(QPen(QBrush(trail), r * 0.8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(head, head + QPointF(-len, -len * 0.6));
  // The last argument follows the head's x, so the star changes its angle as it travels.
  Star(p, head, r, colour, 1.0, head.x() * 3);
}

void TwinklingStars(QPainter& p, int k, int n, double w, double) {
  const double t = double(k) / n;
  const std::uint32_t colours[] = {0xFFE14D, 0xFF6FB5, 0x6FD3FF, 0x9CFF6F, 0xFFA14D};
  for (int i = 0; i < 5; ++i) {
    const double phase = std::fmod(t + i / 5.0, 1.0);
    const QPointF head(-10 + phase * (w + 20) + i * 7, 14 + i * 22 + phase * 30);
    // Folds x back into the range from -10 to w + 10, so a star that leaves on the right comes in
    // on the left. Adding w first keeps the value positive, as fmod would keep a minus sign. With
    // w = 100, the first star starts at 80 and wraps at phase 0.25.
    ShootingStar(p, QPointF(std::fmod(head.x() + w, w + 20) - 10, head.y()), 22, Hex(colours[i]), 6);
  }
  // These four stay in place, alternately at heights 105 and 25, and their radius of 3 to 6 does
  // not reach zero. They keep something on show while shooting stars cross the edges.
  for (int i = 0; i < 4; ++i)
    Sparkle(p, QPointF(15 + i * 25, 105 - (i % 2) * 80), 3 + 3 * std::fabs(Wave(t + i * 0.2)), Hex(0xFFFFFF));
}

void HeartSign(QPainter& p, int k, int n, double w, double h) {
  // Pins at the top; the sign slides down on its strings, then swings.
  const double drop = std::min(1.0, double(k) / 6.0);
  // The slide ends at k = 6, and one full swing is spread over the pictures after it. It starts
  // from zero, so there is no jerk between the two, and the division is reached only when k is
  // above 6, which means n is too.
  const double swing = k > 6 ? 6 * Wave(double(k - 6) / (n - 6)) : 0;
  for (const double x : {22.0, w - 22}) {
    QPainterPath pin;
    pin.addEllipse(QPointF(x, 8), 5, 5);
    FillOutlined(p, pin, Hex(0xE53935), 1);
  }
  // The sign's top edge moves from 14 to 50; halfway down, at k = 3, it is at 32.
  const double y = 14 + drop * 36;
  p.save();
  p.translate(w / 2, y);
  p.rotate(swing);
  p.setPen(QPen(Ink(), 1));
  // The origin now lies at the sign's top middle, so the pin centres are converted: x = 22 becomes
  // 22 - w / 2, and y = 8 becomes 8 - y. The strings get longer as the sign drops because y grows.
  p.drawLine(QPointF(-28 + 0, 0), QPointF(-(w / 2 - 22), 8 - y));
  p.drawLine(QPointF(28, 0), QPointF(w / 2 - 22, 8 - y));
  QPainterPath board;
  board.addRoundedRect(QRectF(-38, 0, 76, 42), 8, 8);
  FillOutlined(p, board, Hex(0xFFF4E6), 1.6);
  Heart(p, QPointF(0, 15), 18, Hex(0xE0245E), 1);
  Text(p, QRectF(-36, 26, 72, 14), QStringLiteral("I LOVE YOU"), 9, Hex(0xC2185B), Hex(0xFFFFFF), true, 0);
  p.restore();
  // Framing hearts appear around the sign.
  const int shown = std::max(0, k - 3);
  const QPointF spots[] = {{12, 40}, {88, 40}, {10, 80}, {90, 80}, {30, 108}, {70, 108}, {50, 112}, {50, 96}, {14, 60}, {86, 60}};
  for (int i = 0; i < std::min(shown, 10); ++i) Heart(p, spots[i], 12 + (i % 3) * 2, Hex(i % 2 ? 0xFF4F8B : 0xE0245E), 1);
  (void)h;
}

void FlowerVine(QPainter& p, int k, int n, double w, double h) {
  const double t = double(k) / n;
  QPainterPath vine;
  vine.moveTo(w / 2, 0);
  const double s = 6 * Wave(t);
  // The top end stays fixed, the control points move by s and the lower end by one and a half
  // times s. The vine thus hangs from its top, and its tip swings up to 9 units either way.
  vine.cubicTo(w / 2 + 30 + s, h * 0.3, w / 2 - 30 + s, h * 0.6, w / 2 + s * 1.5, h - 6);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Hex(0x2F7A2A), 3.5, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(vine);
  for (int i = 0; i < 9; ++i) {
    // Runs from 0.06 to 0.94, inside the 0 to 1 that pointAtPercent accepts. Taking the places
    // from the path makes leaves and flowers follow the vine as it bends; a tenth flower at this
    // spacing would go past 1.
    const double u = 0.06 + i * 0.11;
    const QPointF at = vine.pointAtPercent(u);
    const double side = i % 2 ? 1 : -1;
    // -20 and 200 degrees are mirror images about the upright. Adding s to both tilts all the
    // leaves the same way as the vine sways.
    Leaf(p, at, side > 0 ? -20 + s : 200 + s, 16, Hex(0x4CAF50));
    // Between 0.6 and 1, so a flower's size stays between 8.6 and 13. The offset per flower makes
    // the blooming wander along the vine.
    const double bloom = 0.6 + 0.4 * std::fabs(Wave(t + i * 0.13));
    Flower(p, at + QPointF(side * 14, 4), 11 * bloom + 2, Hex(i % 3 == 0 ? 0xFF8FB8 : 0xF06292), Hex(0xFFF176), 5, k * 9.0 + i * 30,
           0.9);
  }
}

void TreeFrame(QPainter& p, int k, int n, double w, double h) {
  const double t = double(k) / n;
  // Two trunks and the branch that joins them over the open centre.
  for (const double x : {28.0, w - 28}) {
    QPainterPath trunk = PolyPath({{x - 14, h}, {x - 8, 60}, {x + 8, 60}, {x + 14, h}});
    FillOutlined(p, trunk, Hex(0x8B5A2B), 1.5);
  }
  QPainterPath branch;
  branch.moveTo(24, 70);
  branch.cubicTo(80, 30, w - 80, 30, w - 24, 70);
  p.setBrush(Qt::NoBrush);
  // The branch is an open curve, so it gets its outline by being stroked twice: 9 units of brown
  // over 12 of ink leave a rim of 1.5. The crowns come later in order to cover its ends and the
  // tops of the trunks.
  p.setPen(QPen(Ink(), 12, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(branch);
  p.setPen(QPen(Hex(0x8B5A2B), 9, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(branch);
  for (const QPointF c : {QPointF(30, 54), QPointF(w - 30, 54), QPointF(w / 2, 36)}) {
    QPainterPath crown;
    crown.addEllipse(c, 34, 26);
    crown.addEllipse(c + QPointF(-22, 8), 22, 18);
    crown.addEllipse(c + QPointF(22, 8), 22, 18);
    // The three ellipses overlap, and under the default odd-even rule the shared areas would
    // become holes. The winding rule must be set before simplified(), which uses it to merge them
    // into one shape, so that no outlines show inside the crown.
    crown.setFillRule(Qt::WindingFill);
    FillOutlined(p, crown.simplified(), Hex(0x43A047), 1.5);
  }
  for (int i = 0; i < 6; ++i) {
    const QPointF at = branch.pointAtPercent(0.1 + i * 0.16);
    Leaf(p, at, i % 2 ? 60 : 120, 14, Hex(0x66BB6A));
  }
  // Fruit figures bobbing on the trees and the branch.
  const QPointF fruits[] = {{30, 96}, {w - 30, 96}, {26, 150}, {w - 26, 150}, {w / 2 - 50, 66}, {w / 2 + 50, 66}};
  const std::uint32_t colours[] = {0xE53935, 0xFFB300, 0xFF7043, 0x8BC34A, 0xE53935, 0xFFB300};
  for (int i = 0; i < 6; ++i) {
    // Each fruit bobs by 3 units at its own phase. The face and its leaf are both placed from c,
    // so they move together.
    const QPointF c = fruits[i] + QPointF(0, 3 * Wave(t + i * 0.17));
    Face(p, c, 11, Hex(colours[i]));
    Leaf(p, c + QPointF(0, -11), -60, 8, Hex(0x388E3C));
  }
  QPainterPath grass;
  grass.addRoundedRect(QRectF(0, h - 10, w, 10), 4, 4);
  FillOutlined(p, grass, Hex(0x7CB342), 1);
}

void HangingBell(QPainter& p, int k, int n, double w, double h) {
  Bow(p, QPointF(w / 2, 14), 40, Hex(0xD81B60));
  const double swing = 5 * Wave(double(k) / n);
  p.save();
  p.translate(w / 2, 20);
  p.rotate(swing);
  Bell(p, QPointF(0, 0), 44);
  // The banner unrolls from under the bell, then hangs open.
  const double open = std::min(1.0, (k + 1) / 10.0);
  // Everything below hangs on len, the opened part. Because open starts from k + 1, a tenth of the
  // banner already shows in the first picture, and it is fully open from k = 9.
  const double top = 42, full = h - 70;
  const double len = full * open;
  QPainterPath banner;
  banner.addRect(QRectF(-20, top, 40, len));
  FillOutlined(p, banner, Hex(0xFFF1F6), 1.4);
  const char* letters[] = {"H", "A", "P", "P", "Y", "", "D", "A", "Y"};
  for (int i = 0; i < 9; ++i) {
    const double y = top + 6 + i * 18;
    // A letter appears only once 16 units of its 18-unit row are unrolled. With len = 60 the edge
    // is at 102: the third letter ends at 100 and shows, the fourth would end at 118 and stops the
    // loop.
    if (y + 16 > top + len) break;
    // The gap between the two words gets a heart. It goes on to the next row instead of ending the
    // loop, so the second word can still follow.
    if (*letters[i] == 0) {
      Heart(p, QPointF(0, y + 8), 12, Hex(0xE0245E), 0.8);
      continue;
    }
    Text(p, QRectF(-20, y, 40, 18), QString::fromLatin1(letters[i]), 15, Hex(0xD81B60), Hex(0xFFFFFF), true, 0);
  }
  // The roll overlaps the banner's lower edge by 4 units and moves with len, so it hides the cut
  // edge throughout the unrolling.
  QPainterPath roll;
  roll.addRoundedRect(QRectF(-24, top + len - 4, 48, 10), 5, 5);
  FillOutlined(p, roll, Hex(0xF48FB1), 1.4);
  p.restore();
}

void HeartVineBanner(QPainter& p, int k, int, double, double h) {
  QPainterPath vine;
  vine.moveTo(0, h / 2);
  // Each piece is an S, 40 wide, that starts and ends at mid-height. It leaves and arrives along
  // the same direction, 13 across and 14 up, so the pieces join without a kink. Eight of them make
  // 320 units, independent of w.
  for (int i = 0; i < 8; ++i) vine.cubicTo(i * 40 + 13, h / 2 - 14, i * 40 + 27, h / 2 + 14, i * 40 + 40, h / 2);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Hex(0x2F7A2A), 3, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(vine);
  for (int i = 0; i < 8; ++i) {
    const double x = i * 40 + 20;
    Leaf(p, QPointF(x - 6, h / 2), 200, 11, Hex(0x4CAF50));
    // Hearts and flowers swap places in each picture, so an even number of pictures is needed for
    // a seamless loop.
    const bool heart = (i + k) % 2 == 0;
    if (heart)
      Heart(p, QPointF(x, h / 2 - 2), 20, Hex(i % 4 < 2 ? 0xE0245E : 0xFF4F8B), 1.2);
    else
      Flower(p, QPointF(x, h / 2 - 2), 10, Hex(0xFFB3CF), Hex(0xFFF176), 5, i * 20.0, 0.9);
    Sparkle(p, QPointF(x + 20, 10 + ((i + k) % 2) * 30), 4, Hex(0xFFF59D));
  }
}

void FallingBlossoms(QPainter& p, int k, int n, double w, double h) {
  const double t = double(k) / n;
  Rng rng(110);
  for (int i = 0; i < 9; ++i) {
    // The seed is fixed, so a blossom gets the same start, column and size in every picture and
    // only t moves it. The three numbers are drawn in this order for each blossom; changing the
    // order or adding a draw would rearrange them all.
    const double x0 = rng.Range(8, w - 8), y0 = rng.Range(0, h), r = rng.Range(6, 10);
    // Keeps y between -10 and h + 10, so a blossom sinks past the lower edge before it is moved
    // above the upper one. With h = 100, a start of 90 and t = 0.5 give 140, which wraps to 20 and
    // ends up as 10.
    const double y = std::fmod(y0 + t * h, h + 20) - 10;
    const double x = x0 + 5 * Wave(t * 2 + i * 0.3);
    Flower(p, QPointF(x, y), r, Hex(i % 3 ? 0xFFB7D0 : 0xFF8FB8), Hex(0xFFE082), 5, t * 360 + i * 40, 0.8);
  }
}

void HeartIsland(QPainter& p, int k, int n, double w, double h) {
  const double t = double(k) / n;
  // The island: a heart of grass on a sandy base.
  QPainterPath sea;
  sea.addEllipse(QPointF(w / 2, h - 14), w / 2 - 2, 12);
  FillOutlined(p, sea, Hex(0x4FC3F7), 1.2);
  QPainterPath island = HeartPath(QPointF(w / 2, h - 34), 62);
  FillOutlined(p, island, Hex(0xFFE0A3), 1.4);
  // Smaller and 4 units higher than the sand below it, so a sandy rim remains, widest at the
  // bottom.
  FillOutlined(p, HeartPath(QPointF(w / 2, h - 38), 50), Hex(0x66BB6A), 1.0);
  Flower(p, QPointF(w / 2 - 10, h - 44), 5, Hex(0xFFFFFF), Hex(0xFFD23F));
  Flower(p, QPointF(w / 2 + 12, h - 40), 5, Hex(0xFF8FB8), Hex(0xFFD23F));
  // Hearts rising from it.
  for (int i = 0; i < 5; ++i) {
    // The hearts are a fifth of the climb apart. Each rises from h - 60 to 16 and doubles in size
    // from 10 to 20 on the way.
    const double phase = std::fmod(t + i / 5.0, 1.0);
    const double y = h - 60 - phase * (h - 76);
    // 10 * i is taken first and then its remainder by 22, so the five hearts stand 8, 18, 28, 16
    // and 26 units from the middle, odd ones to the right and even ones to the left. The wave is
    // added on top.
    const double x = w / 2 + (i % 2 ? 1 : -1) * (8 + 10 * i % 22) + 5 * Wave(phase + i * 0.3);
    Heart(p, QPointF(x, y), 10 + 10 * phase, Hex(i % 2 ? 0xE53935 : 0xFF1744), 1.2);
  }
}

void Burst(QPainter& p, QPointF c, double radius, double fade, QColor colour) {
  for (int i = 0; i < 12; ++i) {
    const double a = i * kPi / 6;
    const QPointF tip = c + QPointF(radius * std::cos(a), radius * std::sin(a));
    QLinearGradient g(c, tip);
    g.setColorAt(0, QColor(colour.red(), colour.green(), colour.blue(), 0));
    g.setColorAt(1, colour);
    p.setPen(QPen(QBrush(g), 2.2, Qt::SolidLine, Qt::RoundCap));
    // The ray starts 40 percent of the way out, which leaves the centre free for the sparkle.
    p.drawLine(c + (tip - c) * 0.4, tip);
    p.setPen(Qt::NoPen);
    p.setBrush(colour.lighter(130));
    // fade runs from 1 towards 0 and shrinks the dots from 3 to 0.8, so they stay visible to the
    // end. The rays keep their strength and only move outwards with radius.
    p.drawEllipse(tip, 2.2 * fade + 0.8, 2.2 * fade + 0.8);
  }
  Sparkle(p, c, 4 + 4 * fade, Hex(0xFFFFFF));
}

void Fireworks(QPainter& p, int k, int n, double, double h) {
  // Three rockets at staggered phases: each rises, bursts, and fades.
  const std::uint32_t colours[] = {0xFF5252, 0xFFD740, 0x69F0AE};
  for (int r = 0; r < 3; ++r) {
    // The rockets run the same cycle five pictures apart. With n = 15 and k = 0 their steps are 0,
    // 5 and 10: one takes off, one has just burst and one is well spread. Steps 0 to 4 are the
    // climb, the rest the burst.
    const int step = (k + r * 5) % n;
    const double x = 20 + r * 30 + (r == 1 ? 12 : 0);
    const QPointF top(x, 28 + r * 14);
    if (step < 5) {
      const double u = step / 5.0;
      // Reaches 0.8 at most, so the rocket is still short of its top when the next picture opens
      // the burst there.
      const QPointF at(x, h - 6 - u * (h - 6 - top.y()));
      p.setPen(QPen(Hex(0xFFB74D), 2, Qt::DotLine));
      p.drawLine(at, QPointF(x, h - 4));
      FillOutlined(p, PolyPath({at + QPointF(0, -8), at + QPointF(3.5, 2), at + QPointF(-3.5, 2)}), Hex(colours[r]), 1);
      Sparkle(p, at + QPointF(0, 5), 3, Hex(0xFFE57F));
    } else {
      // The division is sound because this branch needs a step of at least 5, and step is below n.
      // u starts at 0 and stays under 1, so the radius grows from 8 towards 34.
      const double u = (step - 5) / double(n - 5);
      Burst(p, top, 8 + 26 * u, 1 - u, Hex(colours[r]));
    }
  }
}

void SunflowerBanner(QPainter& p, int k, int, double w, double h) {
  QPainterPath ground;
  ground.addRoundedRect(QRectF(0, h - 8, w, 8), 4, 4);
  FillOutlined(p, ground, Hex(0x7CB342), 1);
  for (int i = 0; i < 8; ++i) {
    const double x = 20 + i * 40;
    // Takes the values -2.25, -0.75, 0.75 and 2.25 in turn, shifted by one per flower, so the lean
    // runs along the row. It repeats every four pictures. Stem and flower head share it, or the
    // head would leave its stem.
    const double sway = ((i + k) % 4 - 1.5) * 1.5;
    Stem(p, QPointF(x, h - 6), QPointF(x + sway, h - 26), 3);
    Leaf(p, QPointF(x, h - 14), i % 2 ? -30 : 210, 12, Hex(0x43A047));
    Sunflower(p, QPointF(x + sway, h - 30), 16, k * 12.0 + i * 9);
  }
}

void RisingBubbles(QPainter& p, int k, int n, double w, double h) {
  const double t = double(k) / n;
  Rng rng(120);
  for (int i = 0; i < 8; ++i) {
    const double x0 = rng.Range(10, w - 10), y0 = rng.Range(0, h), r = rng.Range(5, 11);
    // The distance travelled is subtracted from h, so y falls from h + 12 to -12 and the shapes
    // rise, passing beyond both edges before they wrap.
    const double y = h - std::fmod(y0 + t * h, h + 24) + 12;
    const double x = x0 + 4 * Wave(t * 2 + i * 0.25);
    // Of the eight shapes, the third and the sixth are flowers, one in each colour, and the others
    // are bubbles.
    if (i % 3 == 2)
      Flower(p, QPointF(x, y), r, Hex(i % 2 ? 0xFFCDD2 : 0xFFF59D), Hex(0xFF9800), 5, t * 200 + i * 30, 0.8);
    else
      Bubble(p, QPointF(x, y), r);
  }
}

// Points spaced around a heart, for rings of small shapes.
QPointF OnHeart(QPointF c, double width, double u) {
  // The rings ask for up to 18 points on the same heart, so the last path is kept and rebuilt only
  // when width or centre changes. The starting width of -1 matches no real heart and forces the
  // first build. Each thread has its own copy, so no lock is needed.
  static thread_local QPainterPath cache;
  static thread_local double cachedWidth = -1;
  static thread_local QPointF cachedCentre;
  if (cachedWidth != width || cachedCentre != c) {
    cache = HeartPath(c, width);
    cachedWidth = width;
    cachedCentre = c;
  }
  // pointAtPercent accepts 0 to 1 only, while the rings begin at 0.5 and run beyond 1. The 16th of
  // 16 points asks for 1.4375 and gets 0.4375. u must not be negative, as fmod would leave it so.
  return cache.pointAtPercent(std::fmod(u, 1.0));
}

void HeartRing(QPainter& p, int k, int n, double w, double h) {
  const QPointF c(w / 2, h / 2 + 4);
  const int grow = 9;
  // For the first nine pictures there is just one heart, growing from 12 to 68; the return keeps
  // the ring out of them.
  if (k < grow) {
    Heart(p, c, 12 + k * 7.0, Hex(0xE53935), 1.4);
    return;
  }
  // The big heart breaks into a ring of small ones that fills up and twinkles.
  const int total = 16;
  // The ring opens with four hearts at k = 9 and gains two per picture, until it is complete with
  // 16 at k = 15.
  const int shown = std::min(total, 4 + (k - grow) * 2);
  for (int i = 0; i < shown; ++i) {
    const QPointF at = OnHeart(c, 84, i / double(total) + 0.5);
    // Every third heart is a quarter larger, and the choice moves on by one with each picture, so
    // the twinkle travels round the ring.
    const double pulse = (i + k) % 3 == 0 ? 1.25 : 1.0;
    Heart(p, at, 13 * pulse, Hex(i % 2 ? 0xFF4F8B : 0xE53935), 1);
  }
  if (k >= n - 4) Sparkle(p, c, 7, Hex(0xFFF59D));
}

void StarHeart(QPainter& p, int k, int n, double w, double h) {
  const QPointF c(w / 2, h / 2 + 4);
  const std::uint32_t colours[] = {0xFFD740, 0xFF5252, 0x40C4FF, 0x69F0AE, 0xE040FB, 0xFFAB40};
  const int grow = 6;
  if (k < grow) {
    Star(p, c, 6 + k * 5.0, Hex(0xFFD740), 1.3, k * 12.0);
    return;
  }
  const int total = 18;
  // The six pictures before this show a single growing star. The ring then begins with two at k =
  // 6 and is full with 18 at k = 14, when the six colours have gone round three times.
  const int shown = std::min(total, (k - grow + 1) * 2);
  for (int i = 0; i < shown; ++i) {
    const QPointF at = OnHeart(c, 84, i / double(total) + 0.5);
    Star(p, at, 6.5, Hex(colours[i % 6]), 1, (i + k) * 15.0);
  }
  Star(p, c, 10, Hex(0xFFD740), 1.2, k * 10.0);
  (void)n;
}

void Fairy(QPainter& p, QPointF c, double flap, QColor dress) {
  for (int side : {-1, 1}) {
    QPainterPath wing;
    // flap raises the wing's centre and adds the same amount to its half-height, so the lower edge
    // stays 7 below c and only the top moves: from 15 above at flap 0 to 19 above at flap 2.
    wing.addEllipse(c + QPointF(side * 9, -4 - flap), 8, 11 + flap);
    p.setPen(QPen(Hex(0x7E57C2), 1));
    p.setBrush(QColor(200, 230, 255, 230));
    p.drawPath(wing);
  }
  FillOutlined(p, PolyPath({c + QPointF(0, -2), c + QPointF(-8, 16), c + QPointF(8, 16)}), dress, 1);
  Face(p, c + QPointF(0, -8), 6, Hex(0xFFD7B5));
  QPainterPath hair;
  hair.addEllipse(c + QPointF(0, -13), 6, 3);
  FillOutlined(p, hair, Hex(0xFFB300), 0.8);
  p.setPen(QPen(Hex(0xFFD740), 1.2));
  p.drawLine(c + QPointF(7, 2), c + QPointF(16, -8));
  Sparkle(p, c + QPointF(17, -9), 3.5, Hex(0xFFF59D));
}

void Fairies(QPainter& p, int k, int n, double w, double h) {
  const double t = double(k) / n;
  const QPointF c(w / 2, 44);
  // The heart outline draws itself, then stays and shines.
  const double part = std::min(1.0, 0.08 + k / 16.0);
  // part starts at 0.08, so the first picture already has a piece of line, and reaches 1 at k =
  // 15. The heart grows with it, from a width of about 24 to 76.
  const QPainterPath heart = HeartPath(c, 20 + 56 * part);
  QPainterPath drawn;
  const int steps = 60;
  // The outline is followed in 60 straight steps, as far as part allows. At k = 0 the limit is
  // 4.8, giving five points; at part = 1 the 61st point, at the end of the path, closes the heart.
  for (int i = 0; i <= steps * part; ++i) {
    const QPointF q = heart.pointAtPercent(std::min(1.0, i / double(steps)));
    if (i == 0)
      drawn.moveTo(q);
    else
      drawn.lineTo(q);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Ink(), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(drawn);
  p.setPen(QPen(Hex(0xFF4F8B), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(drawn);
  // Four waves with their sign removed make eight wing beats per loop, between 0 and 2. The second
  // fairy gets 2 - flap, so her wings are up while the first one's are down.
  const double flap = 2 * std::fabs(Wave(t * 4));
  Fairy(p, QPointF(26 + 6 * Wave(t), 96 + 4 * Wave(t * 2)), flap, Hex(0xF48FB1));
  Fairy(p, QPointF(w - 30 + 6 * Wave(t + 0.5), 92 + 4 * Wave(t * 2 + 0.3)), 2 - flap, Hex(0x81D4FA));
  if (part >= 1.0) Sparkle(p, c + QPointF(0, -4), 5 + 3 * std::fabs(Wave(t * 3)), Hex(0xFFF59D));
  (void)h;
}

// DrawSticker uses one index for this table and for kStickerSets, so the order must match the
// catalog; otherwise a painter gets another set's size and picture count. A missing entry would
// compile and leave a null pointer at the end, while one too many is a compile error.
const Painter kPainters[zel::framepictures::kStickerSetCount] = {
    MeadowGlitter, GardenBanner, Viewfinder,      HangingAngel, TwinklingStars, HeartSign,
    FlowerVine,    TreeFrame,    HangingBell,     HeartVineBanner, FallingBlossoms, HeartIsland,
    Fireworks,     SunflowerBanner, RisingBubbles, HeartRing,    StarHeart,      Fairies};

}  // namespace

// Both indexes are used unchecked: set must be below kStickerSetCount, and picture must run from 0
// to one less than the set's picture count, so that k / n stays below 1. Pictures do not build on
// one another and can be drawn in any order; WriteStickers fixes the order in the block.
QImage DrawSticker(int set, int picture) {
  const auto& info = zel::framepictures::kStickerSets[set];
  QImage image = NewImage(info.width, info.height);
  QPainter p(&image);
  Prepare(p);
  kPainters[set](p, picture, info.pictures, info.width, info.height);
  return image;
}

}  // namespace art
