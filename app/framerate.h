// The status pane's frame-rate text. The format comes from a language file,
// so it is applied safely: one floating-point conversion (%f, %e, %g with
// flags, width and precision) takes the value, "%%" is a percent sign, and
// anything else is shown as written, never read as an argument.
#pragma once

#include <string>
#include <string_view>

std::u16string FormatFrameRate(std::u16string_view format, double framesPerSecond);
