// Sticker placement and full-frame overlays on YUY2 frames.
//
// Stickers are keyed pictures stored bottom row first; overlays carry a mask
// byte per pixel. Both passes only copy two-byte pixels, so they are written
// to move 8 or 16 pixels per step and keep memory traffic near a frame copy.
// Sets of sparse stickers are walked only over each row's drawn stretch.
#include "kernel/framepictures/internal/compositor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

std::atomic<bool> g_widestAllowed{true};

// The pixels [begin, end) the widest loop walks for a drawn (non-empty) span:
// they start on the step grid of whole rows, and a stretch narrower than a
// step is widened to a step inside the row (the extra pixels are transparent
// and keep the frame's).
struct Stretch {
  int begin, end;
};
inline Stretch StepStretch(RowSpan span, int w) {
  int b = span.begin & ~31, e = span.end;
  if (e - b < 32 && w >= 32) {
    b = std::min(b, w - 32);
    e = b + 32;
  }
  return {b, e};
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZEL_STICKER_AVX512 1
// GCC 12 takes the undefined source of its own masked intrinsics for an
// uninitialised variable.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// Thirty-two pixels a step as 16-bit lanes (Y | C << 8), the lane one pixel on
// giving "the byte three places on". Masked stores are slow on some
// processors, so a step that draws anything blends with the frame and stores
// whole; a step with nothing drawn stores nothing.
struct StickerKey {
  __m512i key, high, keyHigh;
};

__attribute__((target("avx512f,avx512bw"), always_inline)) inline StickerKey MakeStickerKey() {
  return {_mm512_set1_epi16(static_cast<short>(kKeyLuma | kKeyChroma << 8)),
          _mm512_set1_epi16(static_cast<short>(0xFF00)), _mm512_set1_epi16(static_cast<short>(kKeyChroma << 8))};
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline __mmask32 ClearLanes(const StickerKey& k,
                                                                                     __m512i a, __m512i b) {
  return _mm512_cmpeq_epi16_mask(a, k.key) & _mm512_cmpeq_epi16_mask(_mm512_and_si512(b, k.high), k.keyHigh);
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline void StickerStep(const StickerKey& k,
                                                                                 const std::uint8_t* src,
                                                                                 std::uint8_t* dst) {
  const __m512i a = _mm512_loadu_si512(src);
  const __mmask32 clear = ClearLanes(k, a, _mm512_loadu_si512(src + 2));
  if (clear == 0xFFFFFFFFu) return;
  _mm512_storeu_si512(dst, _mm512_mask_mov_epi16(a, clear, _mm512_loadu_si512(dst)));
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline void StickerRowAvx512(const StickerKey& k,
                                                                                      const std::uint8_t* src,
                                                                                      std::uint8_t* dst, int w) {
  if (w < 32) {  // too short for a whole step: masked
    const __mmask32 lanes = (1u << w) - 1;
    const __m512i a = _mm512_maskz_loadu_epi16(lanes, src);
    const __mmask32 drawn = lanes & ~ClearLanes(k, a, _mm512_maskz_loadu_epi16(lanes, src + 2));
    if (drawn) _mm512_mask_storeu_epi16(dst, drawn, a);
    return;
  }
  int i = 0;
  for (; i + 64 <= w; i += 32) StickerStep(k, src + 2 * i, dst + 2 * i);
  if (i + 32 == w) return StickerStep(k, src + 2 * i, dst + 2 * i);
  // The end as two overlapping steps, the second ending at the row's end.
  // Both read the frame before either stores, so the shared pixels come out
  // the same from both (a load just after an overlapping store would stall).
  const int j = w - 32;
  const __m512i a1 = _mm512_loadu_si512(src + 2 * i), a2 = _mm512_loadu_si512(src + 2 * j);
  const __mmask32 c1 = ClearLanes(k, a1, _mm512_loadu_si512(src + 2 * i + 2));
  const __mmask32 c2 = ClearLanes(k, a2, _mm512_loadu_si512(src + 2 * j + 2));
  if ((c1 & c2) == 0xFFFFFFFFu) return;
  const __m512i d1 = _mm512_loadu_si512(dst + 2 * i), d2 = _mm512_loadu_si512(dst + 2 * j);
  _mm512_storeu_si512(dst + 2 * i, _mm512_mask_mov_epi16(a1, c1, d1));
  _mm512_storeu_si512(dst + 2 * j, _mm512_mask_mov_epi16(a2, c2, d2));
}

// A whole picture in one call, so that short rows cost no call each.
__attribute__((target("avx512f,avx512bw"))) void StickerPictureAvx512(const std::uint8_t* src, std::uint8_t* dst,
                                                                      int w, int h, std::size_t stride) {
  const StickerKey k = MakeStickerKey();
  for (int r = 0; r < h; ++r, src += static_cast<std::size_t>(w) * 2, dst -= stride) StickerRowAvx512(k, src, dst, w);
}

// The same over each row's drawn stretch (see StepStretch).
__attribute__((target("avx512f,avx512bw"))) void StickerSpansAvx512(const std::uint8_t* src, std::uint8_t* dst, int w,
                                                                    int h, std::size_t stride, const RowSpan* spans) {
  const StickerKey k = MakeStickerKey();
  for (int r = 0; r < h; ++r, src += static_cast<std::size_t>(w) * 2, dst -= stride) {
    if (spans[r].begin == spans[r].end) continue;
    const auto [b, e] = StepStretch(spans[r], w);
    StickerRowAvx512(k, src + 2 * b, dst + 2 * b, e - b);
  }
}

bool HasAvx512Bw() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has;
}
#endif

// One picture row onto one frame row. The key test of a pixel reads the byte
// three places on, which for the row's last pixel lies in the next stored row
// (or past the picture, where the data block keeps readable bytes).
void StickerRow(const std::uint8_t* src, std::uint8_t* dst, int w) {
  int i = 0;
#if defined(__SSE2__)
  // Pixel j as a 16-bit lane is Y | C << 8; the lane two bytes on holds the
  // next pixel, whose high byte is "the byte three places on".
  const __m128i key = _mm_set1_epi16(static_cast<short>(kKeyLuma | kKeyChroma << 8));
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i keyHigh = _mm_set1_epi16(static_cast<short>(kKeyChroma << 8));
  for (; i + 8 <= w; i += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 2));
    const __m128i clear =
        _mm_and_si128(_mm_cmpeq_epi16(a, key), _mm_cmpeq_epi16(_mm_and_si128(b, high), keyHigh));
    // Stickers are mostly key colour around a solid shape: skip or copy whole groups.
    const int keyed = _mm_movemask_epi8(clear);
    if (keyed == 0xFFFF) continue;
    if (keyed == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), a);
      continue;
    }
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 2 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i),
                     _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, a)));
  }
#endif
  for (; i < w; ++i) {
    if (!Transparent(src + 2 * i)) {
      dst[2 * i] = src[2 * i];
      dst[2 * i + 1] = src[2 * i + 1];
    }
  }
}

void OverlayScalar(const std::uint8_t* o, std::uint8_t* f, int pixels) {
  for (int i = 0; i < pixels; ++i, o += 3, f += 2) {
    if (o[2] == kOverlayOpaque) {
      f[0] = o[0];
      f[1] = o[1];
    }
  }
}

#if defined(__x86_64__)
// Sixteen overlay pixels (48 bytes) against sixteen frame pixels (32 bytes):
// gather the two picture bytes and spread the mask byte over both, per half.
__attribute__((target("ssse3"))) int OverlaySsse3(const std::uint8_t* o, std::uint8_t* f, int pixels) {
  const __m128i bytes0a = _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, -1, -1, -1, -1, -1);
  const __m128i bytes0b = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 2, 3, 5, 6);
  const __m128i mask0a = _mm_setr_epi8(2, 2, 5, 5, 8, 8, 11, 11, 14, 14, -1, -1, -1, -1, -1, -1);
  const __m128i mask0b = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 4, 4, 7, 7);
  const __m128i bytes1b = _mm_setr_epi8(8, 9, 11, 12, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i bytes1c = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 1, 2, 4, 5, 7, 8, 10, 11, 13, 14);
  const __m128i mask1b = _mm_setr_epi8(10, 10, 13, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i mask1c = _mm_setr_epi8(-1, -1, -1, -1, 0, 0, 3, 3, 6, 6, 9, 9, 12, 12, 15, 15);
  const __m128i opaque = _mm_set1_epi8(static_cast<char>(kOverlayOpaque));
  int i = 0;
  for (; i + 16 <= pixels; i += 16, o += 48, f += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + 32));
    // No byte at all is 0xFF inside a picture's window (colours stay below
    // it), so most of the window is passed over before any shuffling.
    const __m128i anyFF = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, opaque), _mm_cmpeq_epi8(b, opaque)),
                                       _mm_cmpeq_epi8(c, opaque));
    if (_mm_movemask_epi8(anyFF) == 0) continue;
    const __m128i m0 = _mm_cmpeq_epi8(_mm_or_si128(_mm_shuffle_epi8(a, mask0a), _mm_shuffle_epi8(b, mask0b)), opaque);
    const __m128i m1 = _mm_cmpeq_epi8(_mm_or_si128(_mm_shuffle_epi8(b, mask1b), _mm_shuffle_epi8(c, mask1c)), opaque);
    const int any = _mm_movemask_epi8(_mm_or_si128(m0, m1));
    if (any == 0) continue;  // the picture's window: the frame stays
    const __m128i p0 = _mm_or_si128(_mm_shuffle_epi8(a, bytes0a), _mm_shuffle_epi8(b, bytes0b));
    const __m128i p1 = _mm_or_si128(_mm_shuffle_epi8(b, bytes1b), _mm_shuffle_epi8(c, bytes1c));
    __m128i* out = reinterpret_cast<__m128i*>(f);
    if ((_mm_movemask_epi8(_mm_and_si128(m0, m1)) & 0xFFFF) == 0xFFFF) {  // the picture's border
      _mm_storeu_si128(out, p0);
      _mm_storeu_si128(out + 1, p1);
      continue;
    }
    const __m128i f0 = _mm_loadu_si128(out), f1 = _mm_loadu_si128(out + 1);
    _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(m0, p0), _mm_andnot_si128(m0, f0)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_and_si128(m1, p1), _mm_andnot_si128(m1, f1)));
  }
  return i;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

#if defined(__GNUC__) && !defined(__clang__)
#define ZEL_OVERLAY_VBMI 1

// Thirty-two overlay pixels (96 bytes) a step: byte permutes over the two
// loaded halves pick the two picture bytes and the mask byte of each frame
// byte, and a masked store writes the opaque ones. The frame is never read.
// Frame byte j takes overlay byte 3 (j / 2) + j % 2 and its mask byte 3 (j / 2) + 2.
constexpr auto kOverlayPicks = [] {
  struct Picks {
    alignas(64) std::uint8_t bytes[64];
    alignas(64) std::uint8_t mask[64];
  } p{};
  for (int j = 0; j < 64; ++j) {
    p.bytes[j] = static_cast<std::uint8_t>(3 * (j / 2) + j % 2);
    p.mask[j] = static_cast<std::uint8_t>(3 * (j / 2) + 2);
  }
  return p;
}();

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int OverlayVbmi(const std::uint8_t* o, std::uint8_t* f,
                                                                       int pixels) {
  const __m512i bytesIndex = _mm512_load_si512(kOverlayPicks.bytes), maskIndex = _mm512_load_si512(kOverlayPicks.mask);
  const __m512i opaque = _mm512_set1_epi8(static_cast<char>(kOverlayOpaque));
  int i = 0;
  for (; i + 32 <= pixels; i += 32, o += 96, f += 64) {
    const __m512i low = _mm512_loadu_si512(o);
    // Only the first 32 bytes of the upper half are picked from.
    const __m512i high = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(o + 64)));
    const __mmask64 drawn =
        _mm512_cmpeq_epi8_mask(_mm512_permutex2var_epi8(low, maskIndex, high), opaque);
    if (drawn) _mm512_mask_storeu_epi8(f, drawn, _mm512_permutex2var_epi8(low, bytesIndex, high));
  }
  return i;
}

bool HasVbmi() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}
#endif
#endif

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
  const std::size_t stride = static_cast<std::size_t>(width) * 2;
  const std::uint8_t* src = picture;
  // The first stored row is the lowest one drawn.
  std::uint8_t* dst = frame + static_cast<std::size_t>(y + h - 1) * stride + static_cast<std::size_t>(x) * 2;
#if ZEL_STICKER_AVX512
  if (HasAvx512Bw() && g_widestAllowed.load(std::memory_order_relaxed))
    return spans ? StickerSpansAvx512(src, dst, w, h, stride, spans) : StickerPictureAvx512(src, dst, w, h, stride);
#endif
  for (int r = 0; r < h; ++r, src += static_cast<std::size_t>(w) * 2, dst -= stride) {
    const int b = spans ? spans[r].begin : 0, e = spans ? spans[r].end : w;
    StickerRow(src + 2 * b, dst + 2 * b, e - b);
  }
}

void AllowWidestPaths(bool allowed) { g_widestAllowed.store(allowed); }

void DrawOverlayPicture(const std::uint8_t* overlay, std::uint8_t* frame, int pixels) {
  int done = 0;
#if defined(__x86_64__)
#if ZEL_OVERLAY_VBMI
  if (HasVbmi() && g_widestAllowed.load(std::memory_order_relaxed))
    done = OverlayVbmi(overlay, frame, pixels);
  else
#endif
  if (HasSsse3()) done = OverlaySsse3(overlay, frame, pixels);
#endif
  OverlayScalar(overlay + static_cast<std::size_t>(done) * 3, frame + static_cast<std::size_t>(done) * 2,
                pixels - done);
}

// The row spans of every embedded sticker picture, found the first time a
// set is drawn (each set once; a picture's rows follow one another).
constexpr std::size_t SetRowOffset(int set) {
  std::size_t rows = 0;
  for (int i = 0; i < set; ++i) rows += static_cast<std::size_t>(kStickerSets[i].height) * kStickerSets[i].pictures;
  return rows;
}

// Vector steps the widest loop takes over n pixels of a row (as
// StickerRowAvx512 walks them).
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
  for (int i = 0; i < c.count; ++i) {
    const int picture = TakePicture(state, set);
    DrawStickerPicture(set.pictures[picture], info.width, info.height, frame, width, places[i].x, places[i].y,
                       spans ? spans + static_cast<std::size_t>(picture) * info.height : nullptr);
  }
}

}  // namespace zel::framepictures
