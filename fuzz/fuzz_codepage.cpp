// Bytes of outside text files in the code pages the package reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/wtext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One byte is needed to pick the code page; the text after it may be empty.
  if (size < 1 || size > 4096) return 0;
  static constexpr UINT kCodePages[] = {65001, 936, 932, 950, 949, 1252, 1251, 50220, 54936, 1200, 1201, 12000, 65000};
  // The remainder makes any first byte a valid index: 14 % 13 is 1, code page 936.
  const UINT cp = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::u16string wide;
  bool invalid = false;
  // Malformed input must still convert; a false return counts as a failure.
  if (!zel::MultiByteToWide(cp, bytes, wide, &invalid)) __builtin_trap();
  std::string back;
  bool lost = false;
  if (!zel::WideToMultiByte(cp, wide, back, &lost)) __builtin_trap();
  zel::WToI(wide);
  zel::Utf16ToUtf8(wide);
  return 0;
}
