// Checks on the pictures the build draws: the formats their readers expect,
// and that each shows what it must (a clear window, an opaque border, a
// sticker that is neither empty nor a full block).
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>

#include <array>
#include <cstdlib>
#include <set>
#include <cstring>
#include <filesystem>
#include <string>

#include "assets/artfiles/artfiles.h"
#include "kernel/framepictures/internal/catalog.h"

namespace {

namespace fs = std::filesystem;
namespace fp = zel::framepictures;
using zel::art::BmpPicture;

// Both folders are macros that must be defined when this file is compiled, so the tests read fixed
// paths and take no arguments.
const fs::path kEffects = ZEL_EFFECTS_DIR;
const fs::path kArt = ZEL_ART_DIR;

// A file that cannot be read is recorded as a failure but does not stop the test; the caller gets
// an empty vector. Callers that index into the bytes therefore assert the size first.
std::vector<std::uint8_t> Load(const fs::path& path) {
  auto bytes = zel::art::ReadWholeFile(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// Copies the bytes rather than casting the pointer, so the offset need not be aligned. The value
// comes out in the machine's own byte order, and the caller must make sure that four bytes exist
// at the offset.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// The rectangle every frame keeps clear, and the ring every frame covers.
bool InCentre(int x, int y, int w, int h) { return x >= w * 3 / 8 && x < w * 5 / 8 && y >= h * 3 / 8 && y < h * 5 / 8; }
// The ring is four pixels wide at every size, while the centre scales with the picture. At 640 x
// 480 the ring takes x 0 to 3 and 636 to 639, and the centre is x 240 to 399, y 180 to 299.
bool OnRing(int x, int y, int w, int h) { return x < 4 || y < 4 || x >= w - 4 || y >= h - 4; }

TEST(PictureFrames, AreTheSixteenBitmapsTheApplicationReads) {
  const char* names[] = {"birthday", "bloom",  "childhood", "contracted", "demon",      "dormouse", "flower", "happy",
                         "heart",    "longing", "love",     "mirror",     "monochrome", "romantic", "shoes",  "sunflower"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const auto file = Load(kEffects / (std::string(name) + ".bmp"));
    // Fatal on purpose: the header reads and the pixel loop below index straight into data of
    // exactly this size, 1,228,854 bytes.
    ASSERT_EQ(file.size(), 54u + 640 * 480 * 4);
    EXPECT_EQ(Le32(file, 2) - Le32(file, 10), 640u * 480 * 4);  // the reader's pixel count: size - offset
    EXPECT_EQ(Le32(file, 10), 54u);
    const auto bmp = zel::art::ParseBmp(file);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width, 640);
    EXPECT_EQ(bmp->height, 480);  // bottom row first, as the video frames
    EXPECT_EQ(bmp->bitsPerPixel, 32);
    int soft = 0;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        // Picture row y is stored as row 479 - y, and alpha is the fourth byte of each pixel. The
        // top left pixel's alpha is thus at byte 479 * 640 * 4 + 3 = 1,226,243 of the pixel data.
        const std::uint8_t alpha = bmp->pixels[(static_cast<std::size_t>(479 - y) * 640 + x) * 4 + 3];
        if (OnRing(x, y, 640, 480)) {
          ASSERT_EQ(alpha, 255) << x << "," << y;
        }
        if (InCentre(x, y, 640, 480)) {
          ASSERT_EQ(alpha, 0) << x << "," << y;
        }
        // Counts only partly transparent pixels. The ring and the centre can add none, since they
        // have just been held to 255 and 0, so the count measures the transition between them.
        soft += alpha > 0 && alpha < 255;
      }
    EXPECT_GT(soft, 500) << "the window's edge is feathered";
  }
}

TEST(FaceMasks, AreTwentyFourBitPicturesOfTheTrackersSizes) {
  struct Case {
    const char* name;
    int w, h;
  };
  const Case cases[] = {{"mask_open_mouth", 84, 83}, {"mask_pink_lips", 84, 88}, {"mask_black_face", 100, 93},
                        {"mask_green_sunglasses", 64, 65}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = Load(kArt / (std::string(c.name) + ".bmp"));
    // BMP rows are padded to four bytes, but these widths are all multiples of four, so the
    // padding is nil: 84 pixels make 252 bytes. A mask of another width would need a different sum
    // here and in the pixel index below.
    ASSERT_EQ(file.size(), 54u + static_cast<std::size_t>(c.w) * c.h * 3);  // rows of width x 3 bytes, no padding
    const auto bmp = zel::art::ParseBmp(file);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width, c.w);
    EXPECT_EQ(bmp->height, c.h);
    EXPECT_EQ(bmp->bitsPerPixel, 24);
    // A pixel counts as clear when all three channels are at least 250, so near-white is clear as
    // well as pure white. Rows are taken in stored order; the four corners and the total come out
    // the same whichever way up the picture is.
    auto keyed = [&](int x, int y) {
      const std::uint8_t* p = &bmp->pixels[(static_cast<std::size_t>(y) * c.w + x) * 3];
      return p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
    };
    int drawn = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) drawn += !keyed(x, y);
    EXPECT_TRUE(keyed(0, 0) && keyed(c.w - 1, 0) && keyed(0, c.h - 1) && keyed(c.w - 1, c.h - 1)) << "corners clear";
    // The middle third in each direction is about a ninth of the picture, so the limit of an
    // eighteenth asks for roughly half of it to be drawn. For 84 x 83 the block is 28 x 28 = 784
    // pixels and more than 387 must be drawn.
    int middle = 0;
    for (int y = c.h / 3; y < c.h * 2 / 3; ++y)
      for (int x = c.w / 3; x < c.w * 2 / 3; ++x) middle += !keyed(x, y);
    EXPECT_GT(middle, c.w * c.h / 18) << "the face is drawn";
    EXPECT_GT(drawn, c.w * c.h / 4);
    EXPECT_LT(drawn, c.w * c.h);
  }
}

TEST(StickerData, HoldsEveryPictureOfEverySetKeyedOverAShape) {
  const auto block = Load(kArt / "stickers.bin");
  ASSERT_EQ(block.size(), fp::kStickerBlockBytes);
  for (std::size_t i = block.size() - fp::kStickerTail; i < block.size(); ++i) EXPECT_EQ(block[i], fp::kKeyChroma);
  for (int set = 0; set < fp::kStickerSetCount; ++set) {
    const auto& info = fp::kStickerSets[set];
    for (int k = 0; k < info.pictures; ++k) {
      SCOPED_TRACE(std::string(info.name) + " picture " + std::to_string(k));
      // Pictures of a set follow each other at the aligned size, not at width * height * 2, so any
      // padding between them is stepped over here and never counted as pixels.
      const std::size_t start = fp::StickerSetOffset(set) + fp::AlignedPictureBytes(info) * k;
      ASSERT_EQ(start % fp::kPictureAlign, 0u);
      const std::uint8_t* p = block.data() + start;
      int clear = 0, drawn = 0;
      for (std::size_t s = 0; s < static_cast<std::size_t>(info.width) * info.height; ++s) {
        // A key pixel needs its luma and two neighbouring chroma bytes, its own and the next
        // pixel's. For the last pixel the second chroma byte lies just past the picture, so
        // whatever follows a picture that ends in the key colour must carry 0x80 there too.
        const bool key = p[2 * s] == 0xFF && p[2 * s + 1] == 0x80 && p[2 * s + 3] == 0x80;
        (key ? clear : drawn) += 1;
        if (p[2 * s] == 0xFF) {
          ASSERT_TRUE(key) << "a luma of 255 is only ever the key colour, at " << s;
        }
      }
      EXPECT_GT(clear, 0);
      EXPECT_GT(drawn, 0);
    }
  }
}

TEST(OverlayData, HoldsFifteenFramesInBothSizesWithOpaqueBordersAndClearWindows) {
  const auto block = Load(kArt / "overlays.bin");
  ASSERT_EQ(block.size(), fp::kOverlayBlockBytes);
  for (int k = 0; k < fp::kOverlayCount; ++k) {
    for (const int width : {320, 640}) {
      SCOPED_TRACE("overlay " + std::to_string(k) + " at " + std::to_string(width));
      const int height = width * 3 / 4;
      // Each overlay's block holds the 320-wide picture first and the 640-wide one after it.
      const std::uint8_t* o = block.data() + fp::kOverlayBytes * k + (width == 640 ? fp::kOverlaySmallBytes : 0);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // Three bytes per pixel, the mask being the third: pixel (1, 0) has its mask at byte 5.
          // Unlike the frame bitmaps, the mask is all or nothing, with no soft edge.
          const std::uint8_t mask = o[(static_cast<std::size_t>(y) * width + x) * 3 + 2];
          ASSERT_TRUE(mask == 0 || mask == 0xFF);
          if (OnRing(x, y, width, height)) {
            ASSERT_EQ(mask, 0xFF) << x << "," << y;
          }
          if (InCentre(x, y, width, height)) {
            ASSERT_NE(mask, 0xFF) << x << "," << y;
          }
        }
    }
  }
}

// The program's icon at every size, as PNG and gathered in one icon file:
// each decodes at its size and shows a drawing (opaque and clear pixels,
// more than two colours), and the icon file reads back picture for picture.
TEST(ProgramIcon, EverySizeDecodesAndIsDrawn) {
  constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};
  // The icon file must hold its pictures in the order of kSizes, because the same index k picks
  // the PNG and the image inside the icon.
  QImageReader icoReader(QString::fromStdString((kArt / "zelcamera.ico").string()), "ico");
  ASSERT_EQ(icoReader.imageCount(), static_cast<int>(std::size(kSizes)));
  for (std::size_t k = 0; k < std::size(kSizes); ++k) {
    const int size = kSizes[k];
    SCOPED_TRACE(size);
    const QString png = QString::fromStdString((kArt / ("zelcamera-" + std::to_string(size) + ".png")).string());
    // ARGB32 keeps colours unmultiplied by alpha, so both sources can be compared channel by
    // channel. A PNG that fails to load becomes a null image of size 0 x 0 and stops at the size
    // check.
    const QImage picture = QImage(png).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(picture.size(), QSize(size, size));
    int opaque = 0, clear = 0;
    std::set<QRgb> colours;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const QRgb pixel = picture.pixel(x, y);
        opaque += qAlpha(pixel) == 255;
        clear += qAlpha(pixel) == 0;
        // Only opaque pixels give colours, so the blended shades along a soft edge cannot make a
        // plain shape look richly coloured. At least five are needed.
        if (qAlpha(pixel) == 255) colours.insert(pixel);
      }
    // At the smallest size, 16 x 16, this means more than 85 opaque and more than 12 clear pixels.
    EXPECT_GT(opaque, size * size / 3);
    EXPECT_GT(clear, size * size / 20);
    EXPECT_GT(colours.size(), 4u);

    ASSERT_TRUE(icoReader.jumpToImage(static_cast<int>(k)));
    const QImage fromIcon = icoReader.read().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(fromIcon.size(), QSize(size, size));
    // Alpha survives exactly; colours to within the rounding of unpremultiplying.
    int off = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const QRgb a = picture.pixel(x, y), b = fromIcon.pixel(x, y);
        // Partly transparent pixels are compared by alpha alone, since their colours lose the most
        // in rounding. Opaque ones may differ by up to 2 in each channel.
        off += qAlpha(a) != qAlpha(b) || (qAlpha(a) == 255 && (std::abs(qRed(a) - qRed(b)) > 2 ||
                                                                std::abs(qGreen(a) - qGreen(b)) > 2 ||
                                                                std::abs(qBlue(a) - qBlue(b)) > 2));
      }
    EXPECT_EQ(off, 0);
  }
  // The drawing is only searched as text and not rendered. An unreadable file gives an empty
  // string, and all three searches then fail.
  const auto svg = Load(kArt / "zelcamera.svg");
  const std::string text(svg.begin(), svg.end());
  EXPECT_NE(text.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  EXPECT_NE(text.find("<circle"), std::string::npos);
  EXPECT_NE(text.find("</svg>"), std::string::npos);
}

TEST(BmpReader, RefusesFilesWhoseRowsDoNotFit) {
  // A smallest useful picture: 54 bytes of headers and 4 x 4 pixels of three bytes, whose 12-byte
  // rows need no padding.
  std::vector<std::uint8_t> bmp(54 + 4 * 4 * 3, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  put(10, 54);
  put(14, 40);
  put(18, 4);
  put(22, 4);
  bmp[28] = 24;
  // The unbroken picture must parse, or the refusals below would prove nothing about the field
  // each one changes.
  EXPECT_TRUE(zel::art::ParseBmp(bmp));
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  };
  // Five rows need 60 bytes where 48 exist. Read as signed, 0xFFFFFFFF is -1 and 0x80000000 is the
  // lowest 32-bit value, which cannot be negated without overflow.
  const Case cases[] = {{"taller than the data", 22, 5},     {"negative width", 18, 0xFFFFFFFFu},
                        {"huge height", 22, 0x80000000u},     {"offset past the end", 10, 1000},
                        {"compressed", 30, 1},                 {"offset inside the headers", 10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so exactly one field is wrong at a time.
    auto broken = bmp;
    std::memcpy(&broken[c.at], &c.value, 4);
    EXPECT_FALSE(zel::art::ParseBmp(broken));
  }
  // One byte short of the 54 bytes of headers.
  EXPECT_FALSE(zel::art::ParseBmp(std::span(bmp).first(53)));
}

}  // namespace
