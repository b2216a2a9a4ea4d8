// Writes every generated picture as PNG so a person can look at them:
//   artview <effects folder> <data folder> <output folder>
// Transparent parts show a grey checkerboard. Stickers and overlays are
// drawn by the compositor itself onto that checkerboard, so the sheets show
// exactly what a camera frame gets; "commands/" holds one finished 640 x 480
// frame per command over a test scene.
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/artfiles/artfiles.h"
#include "kernel/framepictures/internal/compositor.h"

namespace {

namespace fs = std::filesystem;
namespace fp = zel::framepictures;

// Each name serves twice, as the bitmap to read and as the PNG to write, so it must match the file
// name without its extension.
const char* const kFrameNames[] = {"birthday", "bloom", "childhood", "contracted", "demon", "dormouse",
                                   "flower", "happy", "heart", "longing", "love", "mirror",
                                   "monochrome", "romantic", "shoes", "sunflower"};
const char* const kMaskNames[] = {"mask_open_mouth", "mask_pink_lips", "mask_black_face", "mask_green_sunglasses"};

// Squares of 8 x 8 pixels: (0, 0) gives 150, (8, 0) gives 200 and (8, 8) gives 150 again.
int Checker(int x, int y) { return ((x / 8 + y / 8) % 2) ? 200 : 150; }

// A YUY2 canvas of grey checks (chroma neutral).
std::vector<std::uint8_t> CheckerYuy2(int w, int h) {
  std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Squeezes the grey from 0..255 into the video luma range 16..235, so that it shows as the
      // intended grey after conversion. 150 becomes 144 and 200 becomes 187.
      f[(static_cast<std::size_t>(y) * w + x) * 2] = static_cast<std::uint8_t>(16 + Checker(x, y) * 219 / 255);
      f[(static_cast<std::size_t>(y) * w + x) * 2 + 1] = 128;
    }
  return f;
}

// A test scene: a sky-to-grass gradient with a face-coloured disc in the middle.
std::vector<std::uint8_t> SceneYuy2(int w, int h) {
  std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int dx = x - w / 2, dy = y - h / 2;
      // The disc's radius is a quarter of the height, 120 pixels at 480. Comparing squares avoids
      // a root.
      const bool face = dx * dx + dy * dy < (h / 4) * (h / 4);
      const int luma = face ? 170 : 60 + 120 * y / h;
      const int u = face ? 110 : (y < h / 2 ? 150 : 100), v = face ? 160 : (y < h / 2 ? 110 : 120);
      std::uint8_t* p = &f[(static_cast<std::size_t>(y) * w + x) * 2];
      p[0] = static_cast<std::uint8_t>(luma);
      // In YUY2 two neighbouring pixels share one u and one v: the even pixel carries u and the
      // odd one v.
      p[1] = static_cast<std::uint8_t>(x % 2 == 0 ? u : v);
    }
  return f;
}

// The width must be even. With an odd one, the last pixel of a row would take its second chroma
// byte from the next row, or from past the end on the last row.
QImage Yuy2ToImage(const std::vector<std::uint8_t>& f, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rounds x down to the start of its pair, then picks the first or second luma. For x = 5 the
      // pair starts at pixel 4, the luma is byte 2, and the chroma is bytes 1 and 3 as for pixel
      // 4.
      const std::uint8_t* pair = &f[(static_cast<std::size_t>(y) * w + (x & ~1)) * 2];
      const auto c = zel::art::Yuy2ToRgb(pair[(x & 1) * 2], pair[1], pair[3]);
      image.setPixel(x, y, qRgb(c.r, c.g, c.b));
    }
  return image;
}

bool Save(const QImage& image, const fs::path& path) {
  if (image.save(QString::fromStdString(path.string()), "PNG")) return true;
  std::fprintf(stderr, "artview: cannot write %s\n", path.c_str());
  return false;
}

bool WriteFrames(const fs::path& effects, const fs::path& out) {
  for (const char* name : kFrameNames) {
    const auto file = zel::art::ReadWholeFile(effects / (std::string(name) + ".bmp"));
    // A missing file and a malformed one both end up as an empty optional, so one check below
    // covers them.
    const auto bmp = file ? zel::art::ParseBmp(*file) : std::nullopt;
    if (!bmp || bmp->bitsPerPixel != 32) {
      std::fprintf(stderr, "artview: %s.bmp is not a 32-bit picture\n", name);
      return false;
    }
    const int w = bmp->width, h = bmp->height;
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
      // Rows are stored bottom first, so the top row of the image is read from the last stored
      // row.
      const std::uint8_t* row = bmp->pixels.data() + bmp->rowBytes * static_cast<std::size_t>(h - 1 - y);
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = row + 4 * x;
        const int a = p[3], g = Checker(x, y);
        // Mixes the picture over the checks by its alpha; the bytes lie in the order blue, green,
        // red, alpha. A channel of 255 at alpha 128 over grey 150 gives (32640 + 19050) / 255 =
        // 202.
        image.setPixel(x, y, qRgb((p[2] * a + g * (255 - a)) / 255, (p[1] * a + g * (255 - a)) / 255,
                                  (p[0] * a + g * (255 - a)) / 255));
      }
    }
    if (!Save(image, out / (std::string(name) + ".png"))) return false;
  }
  return true;
}

bool WriteMasks(const fs::path& data, const fs::path& out) {
  for (const char* name : kMaskNames) {
    const auto file = zel::art::ReadWholeFile(data / (std::string(name) + ".bmp"));
    const auto bmp = file ? zel::art::ParseBmp(*file) : std::nullopt;
    if (!bmp || bmp->bitsPerPixel != 24) return false;
    const int w = bmp->width, h = bmp->height;
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)  // stored top row first, as the tracker draws them
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = bmp->pixels.data() + bmp->rowBytes * static_cast<std::size_t>(y) + 3 * x;
        // The same near-white limit as in the mask tests; both must change together, or the sheets
        // would show something other than what is tested.
        const bool key = p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
        const int g = Checker(x, y);
        image.setPixel(x, y, key ? qRgb(g, g, g) : qRgb(p[2], p[1], p[0]));
      }
    // Enlarged three times with Qt's default fast scaling, which repeats pixels and does not blur
    // them, so single pixels stay visible.
    if (!Save(image.scaled(w * 3, h * 3), out / (std::string(name) + ".png"))) return false;
  }
  return true;
}

// One sheet per set: every picture side by side, drawn by the compositor.
bool WriteStickers(const fs::path& out) {
  for (int set = 0; set < fp::kStickerSetCount; ++set) {
    const auto& info = fp::kStickerSets[set];
    // The cell is the width plus a gap of at least 4, rounded to even: 60 gives 64 and 61 gives
    // 66. Even cells keep every picture starting on a whole YUY2 pair and the canvas width even,
    // as Yuy2ToImage needs. The lower limit of 1 covers cells wider than 1000.
    const int cell = (info.width + 5) & ~1, perRow = std::max(1, 1000 / cell);
    // Division rounded up, so a part-filled last row still gets its space: 20 pictures at 15 per
    // row make 2 rows.
    const int rows = (info.pictures + perRow - 1) / perRow;
    const int w = cell * std::min(perRow, info.pictures) + 4, h = rows * (info.height + 4) + 4;
    auto canvas = CheckerYuy2(w, h);
    // Pictures fill the sheet row by row. With 15 per row and cells of 64, picture 17 goes to
    // column 2 of the second row, at x = 132. The animation table and the set table are read with
    // the same index, so their order must agree.
    for (int k = 0; k < info.pictures; ++k)
      fp::DrawStickerPicture(fp::kStickerAnimations[set].pictures[k], info.width, info.height, canvas.data(), w,
                             4 + (k % perRow) * cell, 4 + (k / perRow) * (info.height + 4));
    if (!Save(Yuy2ToImage(canvas, w, h).scaled(w * 2, h * 2), out / (std::string(info.name) + ".png"))) return false;
  }
  return true;
}

bool WriteOverlays(const fs::path& out) {
  for (int k = 0; k < fp::kOverlayCount; ++k)
    for (const int width : {320, 640}) {
      const int height = width * 3 / 4;
      auto canvas = CheckerYuy2(width, height);
      // The last argument is a count of pixels, not bytes: 76,800 for the small size, whose canvas
      // is twice as many bytes.
      fp::DrawOverlayPicture(fp::OverlayPicture(k, width), canvas.data(), width * height);
      char name[40];
      std::snprintf(name, sizeof name, "overlay_%02d_%d.png", k, width);
      if (!Save(Yuy2ToImage(canvas, width, height), out / name)) return false;
    }
  return true;
}

bool WriteCommands(const fs::path& out) {
  for (unsigned command = 3; command <= fp::kLastCommand; ++command) {
    // Command 10 gets no picture, so the numbering of the output files has a gap there.
    if (command == 10) continue;
    // A new state for each command, so that no animation carries on from where the previous
    // command left off.
    fp::AnimationState state;
    auto frame = SceneYuy2(640, 480);
    // All 24 calls work on the same buffer, and the scene is not redrawn between them, so each
    // call starts from what the last one left.
    for (int i = 0; i < 24; ++i) fp::Compose(state, command, frame.data(), 640);  // some way into the animation
    char name[32];
    std::snprintf(name, sizeof name, "command_%02u.png", command);
    if (!Save(Yuy2ToImage(frame, 640, 480), out / name)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: artview <effects folder> <data folder> <output folder>\n");
    return 2;
  }
  const fs::path effects = argv[1], data = argv[2], out = argv[3];
  // The folders must exist before any picture is saved, because QImage does not create them.
  // Existing ones are kept, and files of the same name in them are overwritten.
  for (const char* sub : {"frames", "masks", "stickers", "overlays", "commands"}) fs::create_directories(out / sub);
  // The steps run in this order and stop at the first failure, so later folders may stay empty.
  // The exit code is then 1, while 2 is kept for wrong arguments.
  const bool ok = WriteFrames(effects, out / "frames") && WriteMasks(data, out / "masks") &&
                  WriteStickers(out / "stickers") && WriteOverlays(out / "overlays") && WriteCommands(out / "commands");
  return ok ? 0 : 1;
}
