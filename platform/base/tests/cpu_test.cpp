/*
 * Exercises feature tests on plain bit sets and on the running processor. The effective flags are
 * the detected ones cut down by a mask, which scoped objects replace and put back. Expectations on
 * real hardware are phrased relative to what was detected, so they hold on machines with different
 * features.
 */
#include "platform/base/cpu.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace cpu = zel::cpu;

TEST(CpuFeatures, FeaturesThatGoTogetherAreAllAskedFor) {
  EXPECT_TRUE(cpu::Has(cpu::kSse2 | cpu::kAvx2, cpu::kAvx2));
  // Needing nothing is met by any set.
  EXPECT_TRUE(cpu::Has(cpu::kAvx2, 0));
  // One of the pair is not enough for the byte-permute paths.
  EXPECT_FALSE(cpu::Has(cpu::kAvx512Bw, cpu::kAvx512Bw | cpu::kAvx512Vbmi));
  EXPECT_FALSE(cpu::Has(cpu::kAvx512Vbmi, cpu::kAvx512Bw | cpu::kAvx512Vbmi));
  EXPECT_FALSE(cpu::Has(0, cpu::kSse2));
}

TEST(CpuFeatures, MaskNarrowsWhatKernelsSeeAndScopedMaskRestores) {
  const std::uint32_t detected = cpu::Detected();
  {
    const cpu::ScopedMask none(0);
    EXPECT_EQ(cpu::Flags(), 0u);
    EXPECT_FALSE(cpu::Has(cpu::kSse2));
    EXPECT_TRUE(cpu::Has(0));  // the plain path needs nothing
    {
      // The inner mask replaces the outer 0 instead of being combined with it; otherwise no flag
      // could appear here. When it ends, the outer 0 must come back.
      const cpu::ScopedMask sse2(cpu::kSse2);
      EXPECT_EQ(cpu::Flags(), detected & cpu::kSse2);
    }
    EXPECT_EQ(cpu::Mask(), 0u);
  }
  EXPECT_EQ(cpu::Flags(), detected & cpu::Mask());
}

TEST(CpuFeatures, HasNeedsEveryFeatureAsked) {
  const cpu::ScopedMask only(cpu::kSse2);
  EXPECT_FALSE(cpu::Has(cpu::kSse2 | cpu::kSsse3));
  EXPECT_EQ(cpu::Has(cpu::kSse2), (cpu::Detected() & cpu::kSse2) != 0);
}

TEST(CpuFeatures, TiersGrowOneFeatureAtATimeFromThePlainPath) {
  EXPECT_EQ(cpu::kTiers[0].mask, 0u);
  for (std::size_t i = 1; i < std::size(cpu::kTiers); ++i) {
    SCOPED_TRACE(cpu::kTiers[i].name);
    const std::uint32_t added = cpu::kTiers[i].mask & ~cpu::kTiers[i - 1].mask;
    EXPECT_EQ(cpu::kTiers[i].mask & cpu::kTiers[i - 1].mask, cpu::kTiers[i - 1].mask);
    EXPECT_NE(added, 0u);
    // Clearing the lowest set bit leaves 0 when there was just one: 100 & 011 is 0, but 110 & 101
    // is 100. The check above rules out no bit at all.
    EXPECT_EQ(added & (added - 1), 0u) << "one feature per tier";
  }
}

TEST(CpuFeatures, DetectedFeaturesComeWithTheirPrerequisites) {
  const std::uint32_t d = cpu::Detected();
  const struct {
    std::uint32_t feature, needs;
  } kNeeds[] = {{cpu::kAvx512Vbmi, cpu::kAvx512Bw}, {cpu::kAvx512Bw, cpu::kAvx2}, {cpu::kAvx2, cpu::kSsse3},
                {cpu::kSsse3, cpu::kSse2}};
  // Reads as "feature implies needs"; a feature that is absent passes.
  for (const auto& n : kNeeds) EXPECT_TRUE(!(d & n.feature) || (d & n.needs)) << n.feature;
#if ZEL_SIMD_X86
  EXPECT_TRUE(d & cpu::kSse2) << "every x86-64 processor has SSE2";
#else
  EXPECT_EQ(d, 0u) << "a build without vector paths uses none";
#endif
}

// Run by CTest a second time with ZEL_CPU_MASK set (see CMakeLists.txt).
TEST(CpuEnvironment, StartingMaskComesFromTheEnvironment) {
  const char* text = std::getenv("ZEL_CPU_MASK");
  if (!text) GTEST_SKIP() << "ZEL_CPU_MASK is not set in this run";
  // Base 0 accepts decimal as well as 0x notation.
  EXPECT_EQ(cpu::Mask(), std::strtoul(text, nullptr, 0));
  EXPECT_EQ(cpu::Flags() & ~std::strtoul(text, nullptr, 0), 0u);
}
