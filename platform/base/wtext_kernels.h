// The vector kernels of the UTF-8 to UTF-16 conversion, one file per
// instruction set; wtext.cpp picks one per call.
#pragma once

#include <cstddef>

namespace zel::wtext {

// Widens the leading ASCII bytes of in[0, n) to out and answers how many
// there were. May write up to n units of out whatever it answers (the units
// past the answer are scratch), never more.
std::size_t WidenAsciiSse2(const unsigned char* in, std::size_t n, char16_t* out);
std::size_t WidenAsciiAvx2(const unsigned char* in, std::size_t n, char16_t* out);

}  // namespace zel::wtext
