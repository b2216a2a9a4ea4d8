// The device-tree file, which any program of the machine may have written or
// damaged. A file that reads must write back to the same text and read again
// to the same tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/setupapi/internal/treefile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 262144) return 0;
  using namespace zel::devtree;
  ParseError error;
  const auto tree = ParseTree(std::string_view(reinterpret_cast<const char*>(data), size), error);
  if (!tree) {
    if (error.reason.empty()) __builtin_trap();
    return 0;
  }
  const std::string text = SerializeTree(*tree);
  const auto again = ParseTree(text, error);
  if (!again || SerializeTree(*again) != text) __builtin_trap();
  return 0;
}
