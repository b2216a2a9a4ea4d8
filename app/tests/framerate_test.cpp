// The frame-rate counters of the status pane, driven with a clock of the
// test's own: what each tick after a start reads.
#include "app/framerate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

struct Step {
  bool reset;  // the timer starts again before this tick
  long frames;
  std::uint32_t now;
  std::optional<double> rate;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

TEST(FrameRateCounters, EachRunIsCountedFromItsFirstTick) {
  const Case cases[] = {
      {"a run long after boot",
       {{true, 0, 3'600'000, std::nullopt}, {false, 15, 3'600'500, 30.0}, {false, 30, 3'601'000, 30.0}}},
      {"frames the camera counted in an earlier run",
       {{true, 9000, 50'000, std::nullopt}, {false, 9012, 50'500, 24.0}}},
      {"the clock wraps between two ticks",
       {{true, 100, 0xFFFF'FF00u, std::nullopt}, {false, 115, 0x0000'00F4u, 30.0}}},
      {"no time passed", {{true, 10, 700, std::nullopt}, {false, 12, 700, 0.0}}},
      {"a second start starts again",
       {{true, 0, 1000, std::nullopt},
        {false, 15, 1500, 30.0},
        {true, 40, 90'000, std::nullopt},
        {false, 50, 90'500, 20.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRateCounters counters;
    counters.lastTick = 12345;  // whatever an earlier run left
    counters.lastFrames = 678;
    counters.started = true;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      if (step.reset) counters.Reset();
      const std::optional<double> rate = counters.Tick(step.frames, step.now);
      ASSERT_EQ(rate.has_value(), step.rate.has_value());
      if (rate) {
        EXPECT_DOUBLE_EQ(*rate, *step.rate);
      }
    }
  }
}

}  // namespace
