// Runs a test on each tier of vector paths: parameterise the suite with
// zel::cpu::kTiers and start each test with ZEL_USE_CPU_TIER(GetParam()).
// A tier this processor lacks is reported as skipped, never as passed.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/base/cpu.h"

#define ZEL_USE_CPU_TIER(tier)                                                       \
  if (((tier).mask & ::zel::cpu::Detected()) != (tier).mask) {                       \
    GTEST_SKIP() << "this processor (or build) has no " << (tier).name << " tier";  \
  }                                                                                  \
  const ::zel::cpu::ScopedMask zelCpuTierMask_((tier).mask)

namespace zel::cpu {

// Tiers print as their names in test listings, not as raw bytes.
inline void PrintTo(const Tier& tier, std::ostream* os) { *os << tier.name; }

}  // namespace zel::cpu

namespace zel::test {

// Names the parameterised cases after their tier.
inline std::string TierName(const ::testing::TestParamInfo<zel::cpu::Tier>& info) { return info.param.name; }

}  // namespace zel::test

// INSTANTIATE_TEST_SUITE_P(Tiers, Suite, ZEL_CPU_TIERS, zel::test::TierName);
#define ZEL_CPU_TIERS ::testing::ValuesIn(::zel::cpu::kTiers)
