// Base64 decoding of any text: the decoder must stay inside the room its size
// call announced, and what it decodes must come back through an encode and a
// second decode unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "utility/zelds.h"

namespace {

// Exactly `n` elements on the heap, so one element more is an overflow the
// sanitizer reports.
template <typename T>
std::unique_ptr<T[]> Exact(int n) {
  return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(n)]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 8192) return 0;
  // The first byte picks how the rest becomes wide text (one character per
  // byte, so Base64 text is near; or UTF-16 code units) and the line length.
  const bool wide = data[0] & 1;
  const int lineLength = 5 + (data[0] >> 1);
  std::u16string text;
  if (wide) {
    for (std::size_t i = 1; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  } else {
    for (std::size_t i = 1; i < size; ++i) text.push_back(static_cast<char16_t>(data[i]));
  }
  const int length = static_cast<int>(text.size());

  const int room = ZelDS::DecodeBase64(text.data(), length, nullptr);
  auto bytes = Exact<BYTE>(room);
  const int n = ZelDS::DecodeBase64(text.data(), length, bytes.get());
  if (n < 0 || n >= room || bytes[n] != 0) std::abort();

  const int textRoom = ZelDS::EncodeBase64(bytes.get(), n, nullptr, lineLength);
  auto encoded = Exact<WCHAR>(textRoom);
  const int m = ZelDS::EncodeBase64(bytes.get(), n, encoded.get(), lineLength);
  if (m < 0 || m >= textRoom || encoded[m] != 0) std::abort();

  const int againRoom = ZelDS::DecodeBase64(encoded.get(), m, nullptr);
  auto again = Exact<BYTE>(againRoom);
  if (ZelDS::DecodeBase64(encoded.get(), m, again.get()) != n || std::memcmp(again.get(), bytes.get(), n) != 0)
    std::abort();
  return 0;
}
