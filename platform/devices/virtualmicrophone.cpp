// The virtual microphone's tone. The phase of sample n is 440 * n / rate
// turns; taken modulo one turn in integers, it stays exact however long the
// stream runs, so consecutive calls join without a step.
#include "platform/devices/virtualmicrophone.h"

#include <algorithm>
#include <cmath>

namespace zel::media {

void VirtualMicrophone::FillTone(std::span<std::int16_t> samples, std::uint64_t firstSample, int sampleRate) {
  if (sampleRate < 1) {
    std::fill(samples.begin(), samples.end(), std::int16_t{0});
    return;
  }
  constexpr double kTwoPi = 6.283185307179586;
  const auto rate = static_cast<std::uint64_t>(sampleRate);
  std::uint64_t n = firstSample % rate;
  for (std::int16_t& s : samples) {
    const std::uint64_t turnPart = (kFrequency * n) % rate;  // phase * rate, in [0, rate)
    const double phase = kTwoPi * static_cast<double>(turnPart) / sampleRate;
    s = static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(phase)));
    if (++n == rate) n = 0;
  }
}

}  // namespace zel::media
