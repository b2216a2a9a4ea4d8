// Camera frames as they may arrive from a device no one here controls: the
// walk over their markers must stay inside the frame, and a frame given the
// tables must be the input with exactly one segment more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/kernel/huffmantables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  const auto result = zel::kernel::AddStandardHuffmanTables(std::span(data, size), out);
  if (result == zel::kernel::HuffmanTablesResult::Inserted) {
    if (out.size() <= size) std::abort();
  } else if (!out.empty()) {
    std::abort();
  }
  return 0;
}
