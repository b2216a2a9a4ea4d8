// The environment a process needs to run against the emulated camera: the
// emulator preloaded ahead of whatever is preloaded already.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace zel::test
