// The compositor's working parts, shared by the exported entry point, its
// tests and its benchmark. The animation state is passed in so that tests can
// start it anywhere; the library keeps one process-wide instance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernel/framepictures/internal/catalog.h"

namespace zel::framepictures {

// Counts pictures shown and placements spent on the current picture, shared
// by every set and command.
struct AnimationState {
  std::int32_t frame = 0;  // AnimationFrame
  std::int32_t tick = 0;   // AnimationTick
};

// The frame counter runs modulo a common multiple of all picture counts
// (2^3 * 3^2 * 5^2 * 7 * 13), so the picture it selects is the one an endless
// counter would select, and it never overflows.
inline constexpr std::int32_t kAnimationCycle = 163800;

struct StickerAnimation {
  const std::uint8_t* pictures[kMaxPictures];  // unused entries null
  std::int32_t count;
  std::int32_t delay;
};

// One record per set of kStickerSets, pointing into the embedded data.
extern const std::array<StickerAnimation, kStickerSetCount> kStickerAnimations;

// The embedded data blocks, laid out as catalog.h describes.
const std::uint8_t* StickerBlock();
const std::uint8_t* OverlayBlock();

// Version of overlay `k` (0..14) for a frame `width` pixels wide (640 or 320).
const std::uint8_t* OverlayPicture(int k, int width);

// Number of the picture the next placement shows, then the step past it.
int TakePicture(AnimationState& state, const StickerAnimation& set);

// The whole entry point, on a given state.
void Compose(AnimationState& state, unsigned command, std::uint8_t* frame, int width);

// The drawn stretch of one picture row: pixels [begin, end) hold every pixel
// that is not transparent; begin == end when there is none.
struct RowSpan {
  std::uint16_t begin, end;
};
// The spans of the h rows of a w x h picture (w at most 65535).
void FindRowSpans(const std::uint8_t* picture, int w, int h, RowSpan* spans);

// The pixel passes, for the benchmark and the reference tests. With `spans`
// (the picture's, from FindRowSpans) only the drawn stretch of each row is
// walked; without, whole rows.
void DrawStickerPicture(const std::uint8_t* picture, int w, int h, std::uint8_t* frame, int width, int x, int y,
                        const RowSpan* spans = nullptr);
// Both take the widest path zel::cpu allows; the plain one is the reference.
void DrawOverlayPicture(const std::uint8_t* overlay, std::uint8_t* frame, int pixels);

// The vector kernels, one file per instruction set; call each only where
// zel::cpu::Has() allows its set. Those answering a count leave the pixels
// from there on to the plain loop.
// Sticker row of w pixels, 8 a step (SSE2): the pixels done.
int StickerRowSse2(const std::uint8_t* src, std::uint8_t* dst, int w);
// The h rows of a w-pixel picture, 32 pixels a step (AVX-512 BW), each next
// source row drawn `stride` bytes above the one before; with `spans`, only
// each row's drawn span, widened to the steps (a whole picture a call, so
// that short rows cost no call each).
void StickerRowsAvx512Bw(const std::uint8_t* src, std::uint8_t* dst, int w, int h, std::size_t stride,
                         const RowSpan* spans);
// Overlay, 16 pixels a step (SSSE3) or 32 (AVX-512 VBMI): the pixels done.
int OverlaySsse3(const std::uint8_t* overlay, std::uint8_t* frame, int pixels);
int OverlayAvx512Vbmi(const std::uint8_t* overlay, std::uint8_t* frame, int pixels);

}  // namespace zel::framepictures
