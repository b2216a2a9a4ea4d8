// The main of a test program whose tests run against the emulated camera:
// the program runs itself again as a child with the emulator preloaded and a
// configuration file of its own ($ZEL_EMUCAM_CONFIG, in a folder removed
// after the child, however it ended), and the child runs the tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"

namespace zel::test {

// `library` is the emulator's file; `name` names the configuration's folder.
inline int RunTestsWithEmulatedCamera(int argc, char** argv, const char* library, const char* name) {
  namespace fs = std::filesystem;
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload && std::strstr(preload, "zel_emucam")) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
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
  const fs::path folder = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
  fs::create_directories(folder);
  setenv("ZEL_EMUCAM_CONFIG", (folder / "camera.conf").c_str(), 1);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = RunProgram(fs::read_symlink("/proc/self/exe"), args);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return status;
}

}  // namespace zel::test
