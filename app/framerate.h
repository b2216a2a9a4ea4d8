// The status pane's frame-rate text. The format comes from a language file,
// so it is applied safely: one floating-point conversion (%f, %e, %g with
// flags, width and precision) takes the value, "%%" is a percent sign, and
// anything else is shown as written, never read as an argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::u16string FormatFrameRate(std::u16string_view format, double framesPerSecond);

// The frame-rate counters: the time of the last tick (milliseconds of a
// clock that wraps) and the frame count read then. A start clears them, and
// the first tick after it only starts them: neither the count of frames
// before the start nor the clock's time since boot belongs to this run.
struct FrameRateCounters {
  bool started = false;
  std::uint32_t lastTick = 0;
  long lastFrames = 0;

  void Reset() { *this = FrameRateCounters{}; }
  // Frames per second since the last tick; empty at the first tick after a
  // Reset. 0 when no time has passed since the last tick.
  std::optional<double> Tick(long frames, std::uint32_t now);
};
