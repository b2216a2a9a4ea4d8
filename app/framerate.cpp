/*
 * Scans a format once from left to right, rebuilding the conversion it accepts as a narrow pattern
 * for snprintf, and turns successive frame counts into a rate.
 */
#include "app/framerate.h"

#include <cstdio>

namespace {

bool IsFlag(char16_t c) { return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::u16string FormatFrameRate(std::u16string_view format, double framesPerSecond) {
  std::u16string out;
  bool used = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    // %[flags][width][.precision](f|e|g|E|G|F), widths and precisions of at most two digits.
    std::size_t j = i + 1;
    // The pattern is built only from characters checked here, so snprintf never meets a conversion
    // that wants anything but the one double.
    std::string pattern = "%";
    while (j < format.size() && IsFlag(format[j])) pattern += static_cast<char>(format[j++]);
    for (int n = 0; n < 2 && j < format.size() && IsDigit(format[j]); ++n) pattern += static_cast<char>(format[j++]);
    if (j < format.size() && format[j] == u'.') {
      pattern += '.';
      ++j;
      for (int n = 0; n < 2 && j < format.size() && IsDigit(format[j]); ++n) pattern += static_cast<char>(format[j++]);
    }
    if (j < format.size() && format[j] == u'l') ++j;  // "%lf" is a double too
    const char16_t conversion = j < format.size() ? format[j] : u'\0';
    const bool floating = conversion == u'f' || conversion == u'F' || conversion == u'e' || conversion == u'E' ||
                          conversion == u'g' || conversion == u'G';
    // Only the percent sign is written and i stays put, so the loop copies the rest as plain text:
    // a second "%f" shows as "%f".
    if (!floating || used) {
      out += u'%';  // shown as written
      continue;
    }
    pattern += static_cast<char>(conversion);
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, pattern.c_str(), framesPerSecond);
    // snprintf returns the length it wanted, which a huge value can push past the buffer, so k
    // stops at 127 characters; a negative n adds nothing.
    for (int k = 0; k < n && k < static_cast<int>(sizeof buffer) - 1; ++k) out += static_cast<char16_t>(buffer[k]);
    used = true;
    i = j;
  }
  return out;
}

std::optional<double> FrameRateCounters::Tick(long frames, std::uint32_t now) {
  const bool first = !started;
  const long counted = frames - lastFrames;
  const std::uint32_t elapsed = now - lastTick;  // unsigned: right across the clock's wrap
  started = true;
  lastFrames = frames;
  lastTick = now;
  if (first) return std::nullopt;
  // 15 frames in 500 ms give 15 / 500 * 1000 = 30.
  return elapsed ? static_cast<double>(counted) / elapsed * 1000.0 : 0.0;
}
