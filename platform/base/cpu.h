// The processor features the vector paths may use: detected once, then
// narrowed by a mask that tests (and the ZEL_CPU_MASK environment variable)
// set to run the narrower paths on a processor that has wider ones.
//
// Every kernel with vector paths asks here, once per call or per plan, and
// takes the widest path whose features are all allowed; with no feature
// allowed it runs its plain C++ path. A build without vector paths (or on a
// processor other than x86-64) detects nothing.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace zel::cpu {

enum Feature : std::uint32_t {
  kSse2 = 1u << 0,
  kSsse3 = 1u << 1,  // with SSE4.1
  kAvx2 = 1u << 2,
  kAvx512Bw = 1u << 3,  // AVX-512 F, BW and VL
  kAvx512Vbmi = 1u << 4,
};

// Every feature: the mask that forbids nothing.
inline constexpr std::uint32_t kAllFeatures = ~std::uint32_t{0};

// The features this processor and its operating system offer (and this build
// has paths for), whatever the mask says.
ZEL_PLATFORM_API std::uint32_t Detected();

// Detected() narrowed by the mask: what the kernels may use now.
ZEL_PLATFORM_API std::uint32_t Flags();

// True when `allowed` (a Flags() taken once, so that every choice of one call
// sees the same mask) holds every feature in `features`: the one way a
// kernel asks, whether for one feature or several that go together.
constexpr bool Has(std::uint32_t allowed, std::uint32_t features) { return (allowed & features) == features; }

// True when every feature in `features` may be used now.
inline bool Has(std::uint32_t features) { return Has(Flags(), features); }

// Sets the mask of allowed features and answers the one before. The mask
// starts as ZEL_CPU_MASK (a number, 0x prefix for hexadecimal) when that is
// set, else kAllFeatures. Calls racing with running kernels are safe: a kernel
// sees the old or the new mask for a whole call.
ZEL_PLATFORM_API std::uint32_t SetMask(std::uint32_t allowed);
ZEL_PLATFORM_API std::uint32_t Mask();

// The mask for the lifetime of the object, then the one before it.
class ScopedMask {
 public:
  explicit ScopedMask(std::uint32_t allowed) : m_previous(SetMask(allowed)) {}
  ~ScopedMask() { SetMask(m_previous); }
  ScopedMask(const ScopedMask&) = delete;
  ScopedMask& operator=(const ScopedMask&) = delete;

 private:
  std::uint32_t m_previous;
};

// The tiers the kernels are built in, each allowing its own feature and
// every one below it; the plain tier allows none.
struct Tier {
  const char* name;
  std::uint32_t mask;
};
inline constexpr Tier kTiers[] = {
    {"Plain", 0},
    {"Sse2", kSse2},
    {"Ssse3", kSse2 | kSsse3},
    {"Avx2", kSse2 | kSsse3 | kAvx2},
    {"Avx512Bw", kSse2 | kSsse3 | kAvx2 | kAvx512Bw},
    {"Avx512Vbmi", kSse2 | kSsse3 | kAvx2 | kAvx512Bw | kAvx512Vbmi},
};

}  // namespace zel::cpu
