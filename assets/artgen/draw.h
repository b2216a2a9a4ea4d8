// Drawing kit of the art generator: the shapes the pictures are made of, in a
// cartoon style (flat colours, dark outlines, a highlight), all vector-drawn
// with anti-aliasing so they scale to every picture size.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>

namespace art {

constexpr double kPi = 3.14159265358979323846;

QColor Hex(std::uint32_t rgb, int alpha = 255);
QColor Ink();  // the outline colour

// Deterministic numbers for scattered decoration (same on every build).
class Rng {
 public:
  explicit Rng(std::uint32_t seed) : m_state(seed * 2654435761u + 1u) {}
  double Next();  // [0, 1)
  double Range(double a, double b) { return a + (b - a) * Next(); }
  int Below(int n) { return static_cast<int>(Next() * n); }

 private:
  std::uint32_t m_state;
};

// A transparent picture ready for drawing, with anti-aliasing on.
QImage NewImage(int w, int h);
void Prepare(QPainter& p);

QPainterPath HeartPath(QPointF centre, double width);
QPainterPath StarPath(QPointF centre, double outer, double inner, int points = 5, double turnDeg = 0);
QPainterPath RoundWindow(double x, double y, double w, double h, double r);
QPainterPath PolyPath(std::initializer_list<QPointF> points);

void FillOutlined(QPainter& p, const QPainterPath& path, const QBrush& fill, double outline);
void Heart(QPainter& p, QPointF c, double width, QColor colour, double outline = 1.5);
void Star(QPainter& p, QPointF c, double r, QColor colour, double outline = 1.2, double turnDeg = 0);
void Sparkle(QPainter& p, QPointF c, double r, QColor colour);
void Flower(QPainter& p, QPointF c, double r, QColor petal, QColor centre, int petals = 5, double turnDeg = 0,
            double outline = 1.0);
void Sunflower(QPainter& p, QPointF c, double r, double turnDeg = 0);
void Leaf(QPainter& p, QPointF base, double angleDeg, double length, QColor colour);
void Stem(QPainter& p, QPointF from, QPointF to, double width, double bend = 0);
void Tree(QPainter& p, QPointF base, double height, QColor crown);
void Balloon(QPainter& p, QPointF c, double r, QColor colour);
void Bell(QPainter& p, QPointF top, double size);
void Bow(QPainter& p, QPointF c, double size, QColor colour);
void Bubble(QPainter& p, QPointF c, double r);
void Cloud(QPainter& p, QPointF c, double size);
void Face(QPainter& p, QPointF c, double r, QColor skin, bool smile = true);
// Text filled and outlined, centred in the box, from the package's own font.
void Text(QPainter& p, QRectF box, const QString& text, double pixelSize, QColor fill, QColor outline,
          bool bold = true, double outlineWidth = 2.0);

// Blurs an 8-bit plane in place (three box passes approximate a Gaussian).
void BlurPlane(QImage& plane, int radius);

}  // namespace art
