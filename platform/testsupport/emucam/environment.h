// The environment a process needs to run against the emulated camera: the
// emulator preloaded ahead of whatever is preloaded already.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zel::test {

// True when this process already runs with the emulator preloaded.
inline bool EmulatedCameraPreloaded() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "zel_emucam");
}

// Sets LD_PRELOAD (and the sanitizer's options) for a child or an exec of
// this program; `library` is the emulator's file.
inline void PreloadEmulatedCamera(const char* library) {
  const char* preload = std::getenv("LD_PRELOAD");
  std::string libraries = library;
  if (preload && *preload) {
    libraries += ':';
    libraries += preload;
  }
  setenv("LD_PRELOAD", libraries.c_str(), 1);
  // The sanitizer runtime comes after the emulator, which calls on through it.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  asan += asan.empty() ? "" : ":";
  asan += "verify_asan_link_order=0";
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
}

// This process's environment for a child that runs with the emulator
// preloaded: no ZEL_EMUCAM_ settings (the caller adds its own) and none of
// the `dropped` prefixes, LD_PRELOAD with the emulator first, and the
// sanitizer's options with `asanExtra` after them.
inline std::vector<std::string> EmulatedCameraEnvironment(const char* library, std::string_view asanExtra = "",
                                                          std::initializer_list<std::string_view> dropped = {}) {
  std::vector<std::string> env;
  std::string preload = std::string("LD_PRELOAD=") + library;
  // The sanitizer runtime comes after the emulator, which calls on through it.
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    bool drop = entry.rfind("ZEL_EMUCAM_", 0) == 0;
    for (std::string_view prefix : dropped) drop = drop || entry.rfind(prefix, 0) == 0;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      preload += ':';
      preload += entry.substr(11);
    } else if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan += ':';
      asan += entry.substr(13);
    } else if (!drop) {
      env.emplace_back(entry);
    }
  }
  env.push_back(std::move(preload));
  env.push_back(asan + std::string(asanExtra));
  return env;
}

}  // namespace zel::test
