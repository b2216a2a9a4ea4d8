// What the virtual microphone hears: a quiet, steady 440 Hz tone, so that a
// recording has sound that a test (or a listener) can recognise.
#pragma once

#include <cstdint>
#include <span>

#include "platform/base/types.h"

namespace zel::media {

class ZEL_PLATFORM_API VirtualMicrophone {
 public:
  static constexpr int kFrequency = 440;
  // Peak amplitude: 32767 * 10^(-30/20), about -30 dBFS.
  static constexpr int kAmplitude = 1036;

  // Mono 16-bit samples `firstSample` .. firstSample + samples.size() - 1 of
  // the endless tone at `sampleRate` samples a second, so that calls for
  // consecutive ranges join without a click. Silence for a rate below 1.
  static void FillTone(std::span<std::int16_t> samples, std::uint64_t firstSample, int sampleRate);
};

}  // namespace zel::media
