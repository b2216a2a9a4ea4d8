/*
 * Detects the processor's vector features once and keeps a process-wide mask that Flags() applies
 * on each call. Both values are function-local statics, so they are set up on first use, even from
 * another static initializer.
 */
#include "platform/base/cpu.h"

#include <atomic>
#include <cstdlib>

namespace zel::cpu {
namespace {

std::uint32_t Detect() {
#if ZEL_SIMD_X86
  __builtin_cpu_init();
  std::uint32_t f = 0;
  if (__builtin_cpu_supports("sse2")) f |= kSse2;
  if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1")) f |= kSsse3;
  if (__builtin_cpu_supports("avx2")) f |= kAvx2;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    f |= kAvx512Bw;
  // VBMI counts only together with the F, BW and VL set, so a kernel that finds kAvx512Vbmi has
  // kAvx512Bw too, unless the mask removes it.
  if ((f & kAvx512Bw) && __builtin_cpu_supports("avx512vbmi")) f |= kAvx512Vbmi;
  return f;
#else
  return 0;
#endif
}

std::uint32_t InitialMask() {
  const char* text = std::getenv("ZEL_CPU_MASK");
  if (!text || !*text) return kAllFeatures;
  char* end = nullptr;
  // Base 0 takes the number's prefix into account: "0x3" leaves SSE2 and SSSE3, and "010" is octal
  // 8.
  const unsigned long v = std::strtoul(text, &end, 0);
  // A mask that cannot be read forbids nothing rather than guessing.
  return *end == '\0' ? static_cast<std::uint32_t>(v) : kAllFeatures;
}

std::atomic<std::uint32_t>& MaskCell() {
  static std::atomic<std::uint32_t> mask{InitialMask()};
  return mask;
}

}  // namespace

std::uint32_t Detected() {
  static const std::uint32_t detected = Detect();
  return detected;
}

std::uint32_t Flags() { return Detected() & MaskCell().load(std::memory_order_relaxed); }

std::uint32_t SetMask(std::uint32_t allowed) { return MaskCell().exchange(allowed); }

std::uint32_t Mask() { return MaskCell().load(); }

}  // namespace zel::cpu
