// Sticker placement and full-frame overlays on YUY2 frames.
//
// Stickers are keyed pictures stored bottom row first; overlays carry a mask
// byte per pixel. Both passes only copy two-byte pixels, so they are written
// to move 8 or 16 pixels per step and keep memory traffic near a frame copy.
// Sets of sparse stickers are walked only over each row's drawn stretch.
#include "kernel/framepictures/internal/compositor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

#include "platform/base/cpu.h"

// Defined by the assembler file that pulls in the generated data.
extern "C" const std::uint8_t zel_framepictures_stickers[zel::framepictures::kStickerBlockBytes];
extern "C" const std::uint8_t zel_framepictures_overlays[zel::framepictures::kOverlayBlockBytes];

namespace zel::framepictures {
namespace {

constexpr StickerAnimation MakeAnimation(int set) {
  const StickerSetInfo& info = kStickerSets[set];
  StickerAnimation a{};
  const std::size_t base = StickerSetOffset(set);
  for (int i = 0; i < info.pictures; ++i)
    a.pictures[i] = zel_framepictures_stickers + base + AlignedPictureBytes(info) * static_cast<std::size_t>(i);
  a.count = info.pictures;
  a.delay = info.delay;
  return a;
}

template <std::size_t... I>
constexpr std::array<StickerAnimation, sizeof...(I)> MakeAnimations(std::index_sequence<I...>) {
  return {MakeAnimation(static_cast<int>(I))...};
}

constexpr bool PlacementsInside() {
  for (const StickerCommand& c : kStickerCommands) {
    const StickerSetInfo& s = kStickerSets[c.set];
    for (int i = 0; i < c.count; ++i) {
      if (c.large[i].x < 0 || c.large[i].y < 0 || c.large[i].x + s.width > 640 || c.large[i].y + s.height > 480)
        return false;
      if (c.small[i].x < 0 || c.small[i].y < 0 || c.small[i].x + s.width > 320 || c.small[i].y + s.height > 240)
        return false;
    }
  }
  return true;
}
static_assert(PlacementsInside(), "every sticker placement lies inside its frame");

constexpr bool CycleFitsEveryCount() {
  for (const StickerSetInfo& s : kStickerSets)
    if (s.pictures < 1 || s.pictures > kMaxPictures || kAnimationCycle % s.pictures != 0) return false;
  return true;
}
static_assert(CycleFitsEveryCount(), "the animation cycle is a multiple of every picture count");

// Index into kStickerCommands by command number; -1 where none.
constexpr std::array<int, kLastCommand + 1> MakeCommandIndex() {
  std::array<int, kLastCommand + 1> index{};
  for (int& i : index) i = -1;
  for (int i = 0; i < kStickerCommandCount; ++i) index[kStickerCommands[i].command] = i;
  return index;
}
constexpr auto kCommandIndex = MakeCommandIndex();

inline bool Transparent(const std::uint8_t* p) {
  return p[0] == kKeyLuma && p[1] == kKeyChroma && p[3] == kKeyChroma;
}

// The pixels [begin, end) the widest loop walks for a drawn (non-empty) span:
// they start on the step grid of whole rows, and a stretch narrower than a
// step is widened to a step inside the row (the extra pixels are transparent
// and keep the frame's). The AVX-512 loop widens its spans the same way.
inline RowSpan StepStretch(RowSpan span, int w) {
  int b = span.begin & ~31, e = span.end;
  if (e - b < 32 && w >= 32) {
    b = std::min(b, w - 32);
    e = b + 32;
  }
  return {static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(e)};
}

// One picture row onto one frame row. The key test of a pixel reads the byte
// three places on, which for the row's last pixel lies in the next stored row
// (or past the picture, where the data block keeps readable bytes).
void StickerRowPlain(const std::uint8_t* src, std::uint8_t* dst, int w) {
  for (int i = 0; i < w; ++i) {
    if (!Transparent(src + 2 * i)) {
      dst[2 * i] = src[2 * i];
      dst[2 * i + 1] = src[2 * i + 1];
    }
  }
}

void OverlayPlain(const std::uint8_t* o, std::uint8_t* f, int pixels) {
  for (int i = 0; i < pixels; ++i, o += 3, f += 2) {
    if (o[2] == kOverlayOpaque) {
      f[0] = o[0];
      f[1] = o[1];
    }
  }
}

// A picture on the paths `allowed` permits (see DrawStickerPicture).
void DrawSticker([[maybe_unused]] std::uint32_t allowed, const std::uint8_t* picture, int w, int h,
                 std::uint8_t* frame, int width, int x, int y, const RowSpan* spans) {
  const std::size_t stride = static_cast<std::size_t>(width) * 2;
  const std::uint8_t* src = picture;
  // The first stored row is the lowest one drawn.
  std::uint8_t* dst = frame + static_cast<std::size_t>(y + h - 1) * stride + static_cast<std::size_t>(x) * 2;
  int (*vectorRow)(const std::uint8_t*, std::uint8_t*, int) = nullptr;
#if ZEL_SIMD_X86
  if (cpu::Has(allowed, cpu::kAvx512Bw)) return StickerRowsAvx512Bw(src, dst, w, h, stride, spans);
  if (cpu::Has(allowed, cpu::kSse2)) vectorRow = StickerRowSse2;
#endif
  for (int r = 0; r < h; ++r, src += static_cast<std::size_t>(w) * 2, dst -= stride) {
    const int b = spans ? spans[r].begin : 0, e = spans ? spans[r].end : w;
    const int done = vectorRow ? vectorRow(src + 2 * b, dst + 2 * b, e - b) : 0;
    StickerRowPlain(src + 2 * (b + done), dst + 2 * (b + done), e - b - done);
  }
}

}  // namespace

constinit const std::array<StickerAnimation, kStickerSetCount> kStickerAnimations =
    MakeAnimations(std::make_index_sequence<kStickerSetCount>());

const std::uint8_t* StickerBlock() { return zel_framepictures_stickers; }
const std::uint8_t* OverlayBlock() { return zel_framepictures_overlays; }

const std::uint8_t* OverlayPicture(int k, int width) {
  const std::uint8_t* overlay = zel_framepictures_overlays + kOverlayBytes * static_cast<std::size_t>(k);
  return width == 640 ? overlay + kOverlaySmallBytes : overlay;
}

int TakePicture(AnimationState& state, const StickerAnimation& set) {
  int picture = state.frame % set.count;
  if (picture < 0) picture += set.count;
  if (state.tick < set.delay) {
    ++state.tick;
  } else {
    state.frame = state.frame >= kAnimationCycle - 1 || state.frame < 0 ? 0 : state.frame + 1;
    state.tick = 0;
  }
  return picture;
}

void FindRowSpans(const std::uint8_t* picture, int w, int h, RowSpan* spans) {
  for (int r = 0; r < h; ++r) {
    const std::uint8_t* row = picture + static_cast<std::size_t>(r) * w * 2;
    int b = 0, e = w;
    while (b < w && Transparent(row + 2 * b)) ++b;
    while (e > b && Transparent(row + 2 * (e - 1))) --e;
    spans[r] = {static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(b == w ? b : e)};
  }
}

void DrawStickerPicture(const std::uint8_t* picture, int w, int h, std::uint8_t* frame, int width, int x, int y,
                        const RowSpan* spans) {
  DrawSticker(cpu::Flags(), picture, w, h, frame, width, x, y, spans);
}

void DrawOverlayPicture(const std::uint8_t* overlay, std::uint8_t* frame, int pixels) {
  int done = 0;
#if ZEL_SIMD_X86
  const std::uint32_t allowed = cpu::Flags();
  if ((allowed & (cpu::kAvx512Bw | cpu::kAvx512Vbmi)) == (cpu::kAvx512Bw | cpu::kAvx512Vbmi))
    done = OverlayAvx512Vbmi(overlay, frame, pixels);
  else if (cpu::Has(allowed, cpu::kSsse3))
    done = OverlaySsse3(overlay, frame, pixels);
#endif
  OverlayPlain(overlay + static_cast<std::size_t>(done) * 3, frame + static_cast<std::size_t>(done) * 2, pixels - done);
}

// The row spans of every embedded sticker picture, found the first time a
// set is drawn (each set once; a picture's rows follow one another).
constexpr std::size_t SetRowOffset(int set) {
  std::size_t rows = 0;
  for (int i = 0; i < set; ++i) rows += static_cast<std::size_t>(kStickerSets[i].height) * kStickerSets[i].pictures;
  return rows;
}

// Vector steps the widest loop takes over n pixels of a row (as the AVX-512
// row walks them).
int RowSteps(int n) {
  if (n < 32) return 1;
  const int whole = n >= 64 ? (n - 64) / 32 + 1 : 0;
  return whole + (n - 32 * whole == 32 ? 1 : 2);
}

// Walking spans costs a row a few steps' worth of branches that whole rows,
// all of one length, do not; sets whose drawn stretches are not much shorter
// than their rows are drawn whole.
bool SpansPay(const RowSpan* spans, std::size_t rows, int w) {
  std::size_t whole = 0, spanned = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    whole += static_cast<std::size_t>(RowSteps(w));
    if (spans[r].begin == spans[r].end) {
      spanned += 2;
      continue;
    }
    const auto [b, e] = StepStretch(spans[r], w);
    spanned += 2 + static_cast<std::size_t>(RowSteps(e - b));
  }
  return spanned < whole;
}

// A set's spans, or null where they do not pay.
const RowSpan* SetSpans(int set) {
  static RowSpan spans[SetRowOffset(kStickerSetCount)];
  static bool pays[kStickerSetCount];
  static std::once_flag found[kStickerSetCount];
  RowSpan* first = spans + SetRowOffset(set);
  std::call_once(found[set], [&] {
    const StickerSetInfo& info = kStickerSets[set];
    const StickerAnimation& a = kStickerAnimations[static_cast<std::size_t>(set)];
    for (int i = 0; i < a.count; ++i)
      FindRowSpans(a.pictures[i], info.width, info.height, first + static_cast<std::size_t>(i) * info.height);
    pays[set] = SpansPay(first, static_cast<std::size_t>(info.height) * a.count, info.width);
  });
  return pays[set] ? first : nullptr;
}

void Compose(AnimationState& state, unsigned command, std::uint8_t* frame, int width) {
  if (width != 640 && width != 320) return;
  if (command > kLastCommand) return;
  if (command >= kFirstOverlayCommand) {
    const int pixels = width == 640 ? 640 * 480 : 320 * 240;
    DrawOverlayPicture(OverlayPicture(static_cast<int>(command - kFirstOverlayCommand), width), frame, pixels);
    return;
  }
  const int index = kCommandIndex[command];
  if (index < 0) return;  // 0..2 and 10 draw nothing
  const StickerCommand& c = kStickerCommands[index];
  const StickerAnimation& set = kStickerAnimations[static_cast<std::size_t>(c.set)];
  const StickerSetInfo& info = kStickerSets[c.set];
  const Placement* places = width == 640 ? c.large : c.small;
  const RowSpan* spans = SetSpans(c.set);
  const std::uint32_t allowed = cpu::Flags();
  for (int i = 0; i < c.count; ++i) {
    const int picture = TakePicture(state, set);
    DrawSticker(allowed, set.pictures[picture], info.width, info.height, frame, width, places[i].x, places[i].y,
                spans ? spans + static_cast<std::size_t>(picture) * info.height : nullptr);
  }
}

}  // namespace zel::framepictures
