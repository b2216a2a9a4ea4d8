// The desktop's user-dirs.dirs file, which the user edits by hand. The
// pictures folder found in it is absolute or nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/shell/specialfolders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto folder = zel::PicturesFolderFromUserDirs(text, "/home/user");
  if (folder && (folder->empty() || folder->front() != '/')) __builtin_trap();
  return 0;
}
