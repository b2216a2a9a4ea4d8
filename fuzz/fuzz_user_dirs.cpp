// The desktop's user-dirs file reader on arbitrary text: an answer is always
// an absolute path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/picturesfolder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto folder = zel::ParseUserDirsPictures(text, "/home/user");
  if (folder && (folder->empty() || folder->front() != '/')) std::abort();
  return 0;
}
