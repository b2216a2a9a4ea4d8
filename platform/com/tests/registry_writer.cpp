// Test helper: writes values into the registry from another process.
//   registry_writer <key> <prefix> <count>   sets <prefix><i> = i for i in [0, count)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/wtext.h"
#include "platform/com/registry.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: registry_writer <key> <prefix> <count>\n");
    return 2;
  }
  const std::u16string key = zel::Utf8ToUtf16(argv[1]);
  const std::u16string prefix = zel::Utf8ToUtf16(argv[2]);
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    const LONG r = zel::Registry::SetValue(zel::Hive::LocalMachine, key, prefix + zel::Format(u"%d", i),
                                           static_cast<DWORD>(i));
    if (r != ERROR_SUCCESS) {
      std::fprintf(stderr, "registry_writer: SetValue failed with %d\n", static_cast<int>(r));
      return 1;
    }
  }
  return 0;
}
