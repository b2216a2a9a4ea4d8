// The fixed shape of the compositor's picture data: sticker sets (size,
// picture count, delay), the placements of every command and the layout of
// the two data blocks. The art generator lays its output out by these same
// numbers, so the data and the code that walks it cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::framepictures {

struct StickerSetInfo {
  const char* name;  // file-name friendly, for previews
  int width;
  int height;
  int pictures;  // 1..32
  int delay;     // extra placements a picture stays
};

inline constexpr int kStickerSetCount = 18;
inline constexpr StickerSetInfo kStickerSets[kStickerSetCount] = {
    {"meadow_glitter", 100, 120, 20, 5},   {"garden_banner", 320, 50, 4, 5},
    {"viewfinder_corners", 100, 120, 13, 5}, {"hanging_angel", 68, 199, 10, 5},
    {"twinkling_stars", 100, 120, 14, 8},  {"heart_sign", 100, 120, 14, 5},
    {"flower_vine", 90, 200, 8, 5},        {"tree_frame", 230, 230, 8, 5},
    {"hanging_bell", 72, 240, 15, 5},      {"heart_vine_banner", 320, 50, 2, 5},
    {"falling_blossoms", 100, 120, 18, 10}, {"heart_island", 83, 160, 8, 5},
    {"fireworks", 100, 120, 14, 8},        {"sunflower_banner", 320, 50, 4, 5},
    {"rising_bubbles", 100, 120, 18, 5},   {"heart_ring", 100, 120, 25, 5},
    {"star_heart", 100, 120, 18, 5},       {"fairies", 100, 120, 26, 5},
};

inline constexpr int kMaxPictures = 32;

// Every sticker picture starts on a 16-byte boundary. The key test of a
// picture's last pixel looks two bytes past the picture; padding and the next
// picture are readable, and the block ends with kStickerTail bytes of 0x80 so
// the last picture's look stays inside the block too.
inline constexpr std::size_t kPictureAlign = 16;
inline constexpr std::size_t kStickerTail = 16;

constexpr std::size_t PictureBytes(const StickerSetInfo& s) {
  return static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height) * 2;
}
constexpr std::size_t AlignedPictureBytes(const StickerSetInfo& s) {
  return (PictureBytes(s) + kPictureAlign - 1) / kPictureAlign * kPictureAlign;
}
// Offset of set `set`'s first picture in the sticker block; the sets follow
// one another in table order, pictures in order within a set.
constexpr std::size_t StickerSetOffset(int set) {
  std::size_t offset = 0;
  for (int i = 0; i < set; ++i) offset += AlignedPictureBytes(kStickerSets[i]) * kStickerSets[i].pictures;
  return offset;
}
inline constexpr std::size_t kStickerBlockBytes = StickerSetOffset(kStickerSetCount) + kStickerTail;

// Full-frame overlays: each a 320 x 240 version then a 640 x 480 version,
// three bytes per pixel (two YUY2 bytes and a mask byte), top line first.
inline constexpr int kOverlayCount = 15;
inline constexpr std::size_t kOverlaySmallBytes = 320 * 240 * 3;
inline constexpr std::size_t kOverlayLargeBytes = 640 * 480 * 3;
inline constexpr std::size_t kOverlayBytes = kOverlaySmallBytes + kOverlayLargeBytes;
inline constexpr std::size_t kOverlayBlockBytes = kOverlayBytes * kOverlayCount;
inline constexpr std::uint8_t kOverlayOpaque = 0xFF;

// The transparent colour of sticker pictures: Y 255, U 128, V 128.
inline constexpr std::uint8_t kKeyLuma = 0xFF;
inline constexpr std::uint8_t kKeyChroma = 0x80;

struct Placement {
  int x;
  int y;
};

// One sticker command: its set and where its copies go on each frame size.
struct StickerCommand {
  unsigned command;
  int set;
  int count;
  Placement large[6];  // 640 x 480
  Placement small[6];  // 320 x 240
};

inline constexpr int kStickerCommandCount = 18;
inline constexpr StickerCommand kStickerCommands[kStickerCommandCount] = {
    {3, 0, 3, {{20, 240}, {220, 240}, {420, 240}}, {{10, 120}, {110, 120}, {210, 120}}},
    {4, 1, 1, {{0, 380}}, {{0, 190}}},
    {5, 2, 1, {{220, 120}}, {{110, 60}}},
    {6, 3, 1, {{152, 0}}, {{126, 0}}},
    {7, 4, 6, {{20, 0}, {220, 0}, {420, 0}, {20, 240}, {220, 240}, {420, 240}},
     {{10, 0}, {110, 0}, {210, 0}, {10, 120}, {110, 120}, {210, 120}}},
    {8, 5, 1, {{220, 120}}, {{110, 60}}},
    {9, 6, 2, {{0, 40}, {460, 40}}, {{0, 20}, {230, 20}}},
    {11, 7, 1, {{92, 8}}, {{46, 4}}},
    {12, 8, 1, {{0, 0}}, {{0, 0}}},
    {13, 9, 1, {{0, 380}}, {{0, 190}}},
    {14, 10, 6, {{20, 0}, {220, 0}, {420, 0}, {20, 240}, {220, 240}, {420, 240}},
     {{10, 0}, {110, 0}, {210, 0}, {10, 120}, {110, 120}, {210, 120}}},
    {15, 11, 1, {{472, 158}}, {{236, 79}}},
    {16, 12, 3, {{20, 0}, {220, 0}, {420, 0}}, {{10, 0}, {110, 0}, {210, 0}}},
    {17, 13, 1, {{0, 380}}, {{0, 190}}},
    {18, 14, 3, {{20, 240}, {220, 240}, {420, 240}}, {{10, 120}, {110, 120}, {210, 120}}},
    {19, 15, 1, {{220, 120}}, {{110, 60}}},
    {20, 16, 1, {{220, 120}}, {{110, 60}}},
    {21, 17, 1, {{220, 240}}, {{110, 120}}},
};

inline constexpr unsigned kFirstOverlayCommand = 22;
inline constexpr unsigned kLastCommand = 36;

}  // namespace zel::framepictures
