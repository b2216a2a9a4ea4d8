// A check shared by the decoder's test files.
#pragma once

#include <gtest/gtest.h>

#include "kernel/decoder/internal/decoderstate.h"
#include "kernel/decoder/streamdecoder.h"

namespace zel::decoder::testing {

// Reads a begun frame that gives no picture to its end: every one of its
// `height` lines comes out null, and the last answer says the frame is done.
inline void ExpectOnlyNullLines(DecoderState& s, int height) {
  int lines = 0, answer;
  const BYTE* line = nullptr;
  while ((answer = NextLine(s, &line)) == 0) {
    EXPECT_EQ(line, nullptr);
    ++lines;
  }
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(lines, height);
}

}  // namespace zel::decoder::testing
