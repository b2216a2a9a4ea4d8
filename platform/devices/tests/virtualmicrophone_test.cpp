/*
 * Checks the tone by its measured properties instead of sample by sample: level and pitch over one
 * second, equal output however a range is split between calls, and zeros for an unusable rate.
 */
#include "platform/devices/virtualmicrophone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using zel::media::VirtualMicrophone;

TEST(VirtualMicrophone, QuietTone) {
  std::vector<std::int16_t> s(48000);
  VirtualMicrophone::FillTone(s, 0, 48000);
  double sumSquares = 0;
  int peak = 0, crossings = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    sumSquares += double(s[i]) * s[i];
    peak = std::max(peak, std::abs(int(s[i])));
    // Zero counts as positive, so a sample that lands exactly on zero cannot add a second
    // crossing.
    if (i > 0 && (s[i - 1] < 0) != (s[i] < 0)) ++crossings;
  }
  const double peakDb = 20 * std::log10(peak / 32767.0);
  EXPECT_NEAR(peakDb, -30, 0.5);
  EXPECT_NEAR(std::sqrt(sumSquares / s.size()), VirtualMicrophone::kAmplitude / std::sqrt(2.0), 2);
  // 440 cycles a second cross zero twice each.
  EXPECT_NEAR(crossings, 880, 2);
}

TEST(VirtualMicrophone, ContinuousAcrossCalls) {
  for (int rate : {8000, 44100, 48000}) {
    SCOPED_TRACE(rate);
    std::vector<std::int16_t> whole(3000), parts(3000);
    const std::uint64_t start = 123456789012ull;
    VirtualMicrophone::FillTone(whole, start, rate);
    VirtualMicrophone::FillTone(std::span(parts).first(1234), start, rate);
    // The cut falls inside a cycle at all three rates (11.3 cycles in at 48000), so a phase
    // restarted here would show.
    VirtualMicrophone::FillTone(std::span(parts).subspan(1234), start + 1234, rate);
    EXPECT_EQ(whole, parts);
  }
}

TEST(VirtualMicrophone, SilenceForABadRate) {
  // Filled with 7 so that the zeros must come from the call.
  std::vector<std::int16_t> s(10, 7);
  VirtualMicrophone::FillTone(s, 0, 0);
  EXPECT_EQ(s, std::vector<std::int16_t>(10, 0));
}

}  // namespace
