// Other people's V4L2 clients against the emulated camera: a compliance
// checker with its streaming tests, ffmpeg and GStreamer each capturing 90
// MJPEG frames and decoding them (the frames carry no Huffman tables, as a
// USB camera's). Each program runs with the emulator preloaded; a client
// that is not installed skips its test, unless ZEL_REQUIRE_V4L2_CLIENTS is
// set (CI installs them all).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

#include "platform/testsupport/emucam/environment.h"

namespace zel::emucam::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNode = "/dev/video42";

// The program's full path from PATH, or empty.
fs::path FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

// `program` found from PATH as `name`; the test skips without it, or fails
// where the clients are required.
#define ZEL_FIND_CLIENT(program, name)                                                \
  const fs::path program = FindProgram(name);                                        \
  if (program.empty()) {                                                             \
    if (std::getenv("ZEL_REQUIRE_V4L2_CLIENTS") != nullptr) FAIL() << name << " is not installed"; \
    GTEST_SKIP() << "no " << name;                                                   \
  }

struct ClientRun {
  int status = -1;  // exit status; 128 + signal; -1 when it did not start
  std::string output;  // standard output and error together
};

class EmulatedCameraV4l2Clients : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "emucam-clients-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    config_ = dir_ / "camera.conf";
    std::ofstream(config_) << "[" << kNode << "]\ncard=Zel USB2.0 Camera\nbus=usb-0000:00:14.0-1\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Runs `program` with the emulator preloaded and waits for it.
  ClientRun RunWithEmulator(const fs::path& program, const std::vector<std::string>& args) {
    // The clients' own leaks are not this package's to report.
    std::vector<std::string> env = zel::test::EmulatedCameraEnvironment(ZEL_EMUCAM_LIBRARY, ":detect_leaks=0", {"GST_"});
    env.push_back("ZEL_EMUCAM_CONFIG=" + config_.string());
    // A registry of its own: GStreamer scans its plugins into it once.
    env.push_back("GST_REGISTRY=" + (dir_ / "gst-registry.bin").string());
    std::vector<char*> envp;
    for (std::string& entry : env) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = {program.string()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_strings) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const fs::path output = dir_ / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ClientRun run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
      return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    run.output = text.str();
    return run;
  }

  fs::path dir_;
  fs::path config_;
};

TEST_F(EmulatedCameraV4l2Clients, ComplianceCheckerPassesWithStreaming) {
  ZEL_FIND_CLIENT(program, "v4l2-compliance");
  const ClientRun run = RunWithEmulator(program, {"-d", kNode, "-s"});
  // "Total for uvcvideo device /dev/video42: 54, Succeeded: 54, Failed: 0, Warnings: 1"
  const size_t totals = run.output.rfind("Total for ");
  ASSERT_NE(totals, std::string::npos) << run.output;
  const size_t numbers = run.output.find(": ", totals);
  ASSERT_NE(numbers, std::string::npos) << run.output;
  int total = -1, succeeded = -1, failed = -1, warnings = -1;
  ASSERT_EQ(std::sscanf(run.output.c_str() + numbers, ": %d, Succeeded: %d, Failed: %d, Warnings: %d", &total,
                        &succeeded, &failed, &warnings),
            4)
      << run.output;
  EXPECT_GT(total, 40) << "the streaming tests ran too: " << run.output;
  EXPECT_EQ(failed, 0) << run.output;
  EXPECT_EQ(succeeded, total) << run.output;
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(EmulatedCameraV4l2Clients, FfmpegCapturesAndDecodes90Frames) {
  ZEL_FIND_CLIENT(program, "ffmpeg");
  const ClientRun run = RunWithEmulator(program, {"-nostdin", "-hide_banner", "-f", "v4l2", "-input_format", "mjpeg",
                                            "-video_size", "640x480", "-i", kNode, "-frames:v", "90", "-f", "null",
                                            "-"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Video: mjpeg"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("640x480"), std::string::npos) << run.output;
  // The last progress report counts the frames decoded and passed on.
  const size_t last = run.output.rfind("frame=");
  ASSERT_NE(last, std::string::npos) << run.output;
  EXPECT_EQ(std::stoi(run.output.substr(last + 6)), 90) << run.output;
  EXPECT_EQ(run.output.find("Error while decoding"), std::string::npos) << run.output;
}

TEST_F(EmulatedCameraV4l2Clients, GstreamerCapturesAndDecodes90Frames) {
  ZEL_FIND_CLIENT(program, "gst-launch-1.0");
  const ClientRun run = RunWithEmulator(program, {"-v", "v4l2src", std::string("device=") + kNode, "num-buffers=90", "!",
                                            "image/jpeg,width=640,height=480", "!", "jpegdec", "!", "fakesink",
                                            "silent=false"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("Got EOS"), std::string::npos) << run.output;
  // One line a buffer that reached the sink: a decoded 640x480 picture (jpegdec hands out I420).
  int decoded = 0;
  for (size_t at = run.output.find("last-message = chain"); at != std::string::npos;
       at = run.output.find("last-message = chain", at + 1)) {
    const size_t end = run.output.find('\n', at);
    EXPECT_NE(run.output.substr(at, end - at).find("(460800 bytes"), std::string::npos)
        << run.output.substr(at, end - at);
    ++decoded;
  }
  EXPECT_EQ(decoded, 90) << run.output.substr(0, 4000);
}

}  // namespace
}  // namespace zel::emucam::test
