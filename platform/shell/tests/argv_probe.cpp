// Test program: writes its arguments, each followed by a NUL byte, to the file
// named by ZEL_PROBE_OUT, then does what its first argument asks:
// "exit=<n>" exits with n, "signal=<n>" raises signal n, "block" waits for a
// signal; anything else exits with 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
  if (const char* out = std::getenv("ZEL_PROBE_OUT")) {
    if (FILE* f = std::fopen(out, "wb")) {
      for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, f);
      std::fclose(f);
    }
  }
  if (argc < 2) return 0;
  if (std::strncmp(argv[1], "exit=", 5) == 0) return std::atoi(argv[1] + 5);
  if (std::strncmp(argv[1], "signal=", 7) == 0) {
    std::signal(std::atoi(argv[1] + 7), SIG_DFL);
    std::raise(std::atoi(argv[1] + 7));
  }
  if (std::strcmp(argv[1], "block") == 0) {
    for (;;) pause();
  }
  return 0;
}
