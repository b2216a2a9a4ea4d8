// The main of a test program whose tests run against the emulated camera:
// the program runs itself again as a child with the emulator preloaded and a
// configuration file of its own ($ZEL_EMUCAM_CONFIG, in a folder removed
// after the child, however it ended), and the child runs the tests, which
// change the camera with WriteEmucamConfig.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testsupport/emucam/environment.h"
#include "platform/testsupport/emucamconfig.h"
#include "platform/testsupport/testsupport.h"

namespace zel::test {

// `library` is the emulator's file; `name` names the configuration's folder.
inline int RunTestsWithEmulatedCamera(int argc, char** argv, const char* library, const char* name) {
  namespace fs = std::filesystem;
  if (EmulatedCameraPreloaded()) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  PreloadEmulatedCamera(library);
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
