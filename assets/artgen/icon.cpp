// The program's icon: a round desk camera on a small stand, looked at from
// the front (white shell, dark bezel, blue lens with a highlight, red light).
// One list of shapes on a 256-unit square is both painted at every icon size
// and written out as SVG, so the two never drift apart.
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <string>

#include "assets/artgen/art.h"
#include "assets/artgen/draw.h"

namespace art {
namespace {

constexpr double kCanvas = 256;

struct Shape {
  bool round;                 // a circle centred in its box, else a rounded box
  double x, y, w, h, corner;  // the box, in canvas units
  std::uint32_t rgb;
  int alpha;
  double outline;  // in canvas units; 0: none
};

// Back to front.
constexpr Shape kShapes[] = {
    {false, 76, 206, 104, 32, 14, 0x464C5C, 255, 7},   // foot
    {false, 112, 170, 32, 46, 8, 0x5A6174, 255, 7},    // neck
    {true, 24, 8, 208, 208, 0, 0xECF0F5, 255, 8},      // shell
    {true, 52, 44, 152, 152, 0, 0x2A3042, 255, 6},     // bezel
    {true, 74, 66, 108, 108, 0, 0x2F74D6, 255, 4},     // lens glass
    {true, 100, 92, 56, 56, 0, 0x0F1B36, 255, 0},      // pupil
    {true, 90, 80, 32, 32, 0, 0xFFFFFF, 220, 0},       // highlight
    {true, 144, 136, 12, 12, 0, 0xFFFFFF, 150, 0},     // second highlight
    {true, 120, 18, 16, 16, 0, 0xE5484D, 255, 3},      // light
};

QPainterPath PathOf(const Shape& s) {
  QPainterPath path;
  if (s.round)
    path.addEllipse(QRectF(s.x, s.y, s.w, s.h));
  else
    path.addRoundedRect(QRectF(s.x, s.y, s.w, s.h), s.corner, s.corner);
  return path;
}

std::string Colour(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return text;
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

QImage DrawCameraIcon(int size) {
  QImage image = NewImage(size, size);
  QPainter p(&image);
  Prepare(p);
  p.scale(size / kCanvas, size / kCanvas);
  for (const Shape& s : kShapes) FillOutlined(p, PathOf(s), Hex(s.rgb, s.alpha), s.outline);
  return image;
}

std::string CameraIconSvg() {
  const std::string ink = Colour(Ink().rgb());
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
  for (const Shape& s : kShapes) {
    std::string paint = " fill=\"" + Colour(s.rgb) + "\"";
    if (s.alpha != 255) paint += " fill-opacity=\"" + Number(s.alpha / 255.0) + "\"";
    if (s.outline > 0)
      paint += " stroke=\"" + ink + "\" stroke-width=\"" + Number(s.outline) + "\" stroke-linejoin=\"round\"";
    if (s.round)
      svg += "  <circle cx=\"" + Number(s.x + s.w / 2) + "\" cy=\"" + Number(s.y + s.h / 2) + "\" r=\"" +
             Number(s.w / 2) + "\"" + paint + "/>\n";
    else
      svg += "  <rect x=\"" + Number(s.x) + "\" y=\"" + Number(s.y) + "\" width=\"" + Number(s.w) + "\" height=\"" +
             Number(s.h) + "\" rx=\"" + Number(s.corner) + "\"" + paint + "/>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace art
