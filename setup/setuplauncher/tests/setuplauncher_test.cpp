// SetupLauncher run as the user runs it, from a package folder with the setup
// programs in "pro" (test programs that log when they started), on machines
// of each system version with and without the camera.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/testsupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kNoCamera[] = "Error: Please insert the USB Camera before setup!\n";
const char* const kRuntimeFiles[] = {"mfc90u.dll", "msvcp90.dll", "msvcr90.dll"};

struct Start {
  std::string program;  // file name
  long long ms = 0;
  pid_t pid = 0;
};

struct Outcome {
  int status = -1;
  std::string out, err;
};

// A package folder (blanks in its path) with SetupLauncher and "pro".
class Package {
 public:
  Package() : m_path(m_temp.path() / "Setup Medium" / "Zel Camera"), m_log(m_temp.path() / "starts.log") {
    fs::create_directories(m_path / "pro");
    fs::copy_file(ZEL_SETUPLAUNCHER_PROGRAM, m_path / "SetupLauncher");
    fs::copy_file(ZEL_SETUP_PROGRAM_DOUBLE, m_path / "pro" / "Reg.exe");
    fs::copy_file(ZEL_SETUP_PROGRAM_DOUBLE, m_path / "pro" / "pro.exe");
    for (const char* file : kRuntimeFiles) zel::test::WriteFile(m_path / "pro" / file, std::string("runtime ") + file);
  }
  ~Package() {
    for (const Start& s : Starts()) kill(s.pid, SIGKILL);
  }

  // Runs the launcher with the environment changed as `env` says (an empty
  // value removes the variable).
  Outcome Run(const std::map<std::string, std::string>& env) const {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    all["ZEL_SETUP_LOG"] = m_log.string();
    for (const auto& [k, v] : env) {
      if (v.empty())
        all.erase(k);
      else
        all[k] = v;
    }
    std::vector<std::string> entries;
    for (const auto& [k, v] : all) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const fs::path out = m_temp.path() / "stdout", err = m_temp.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string program = (m_path / "SetupLauncher").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    Outcome outcome;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = zel::test::ReadFile(out);
    outcome.err = zel::test::ReadFile(err);
    return outcome;
  }

  // The starts logged so far, in the order they happened.
  std::vector<Start> Starts() const {
    std::vector<Start> starts;
    std::istringstream lines(zel::test::ReadFile(m_log));
    std::string line;
    // The path holds blanks; the two numbers come last.
    while (std::getline(lines, line)) {
      const auto pidAt = line.rfind(' ');
      const auto msAt = pidAt == std::string::npos ? std::string::npos : line.rfind(' ', pidAt - 1);
      if (msAt == std::string::npos) break;
      Start s;
      s.program = fs::path(line.substr(0, msAt)).filename().string();
      s.ms = std::stoll(line.substr(msAt + 1, pidAt - msAt - 1));
      s.pid = static_cast<pid_t>(std::stol(line.substr(pidAt + 1)));
      starts.push_back(s);
    }
    return starts;
  }
  // Waits until `n` starts are logged; a start happens after the launcher
  // spawned it, so a few may still be on their way.
  std::vector<Start> WaitForStarts(std::size_t n) const {
    zel::test::WaitUntil([&] { return Starts().size() >= n; });
    return Starts();
  }

  const fs::path& path() const { return m_path; }

 private:
  zel::test::TempFolder m_temp;
  fs::path m_path;
  fs::path m_log;
};

// While alive, what the launcher started and left behind becomes a child of
// this process when the launcher ends; once Reap has waited for every one of
// them, every program started has ended, so the log of starts is final.
class Descendants {
 public:
  Descendants() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Descendants() {
    Reap();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  Descendants(const Descendants&) = delete;
  Descendants& operator=(const Descendants&) = delete;
  void Reap() {
    int status = 0;
    while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
  }
};

// The machine's virtual devices: one device file per entry (none: no camera).
void SetCameras(const fs::path& root, const std::vector<std::string>& files) {
  const fs::path folder = root / "devices" / "virtual";
  fs::create_directories(folder);
  for (std::size_t i = 0; i < files.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "cam%03zu.ini", i);
    zel::test::WriteFile(folder / name, files[i]);
  }
}

std::string Camera(const std::string& vendor, const std::string& product) {
  return "kind=camera\nvendor=" + vendor + "\nproduct=" + product + "\n";
}

fs::path RuntimeTarget(const fs::path& root, const char* file) { return root / "drive/C/WINNT/SYSTEM32" / file; }

TEST(SetupLauncher, StartsTheSetupProgramsOrSaysTheCameraIsMissingAsTheVersionAndTheCamerasSay) {
  struct Case {
    const char* what;
    const char* version;  // "" for what Linux reports
    std::vector<std::string> cameras;
    bool defaultMachine;  // no device folder at all: the built-in camera of product A
    bool starts;
    bool copies;
  };
  const std::string vendor = CAMERA_VENDOR_ID;
  std::string upperVendor = vendor;
  for (char& c : upperVendor) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"Windows 2000 without camera", "5.0", {}, false, true, true},
      {"Windows 2000 with a service pack", "5.0.4", {}, false, true, true},
      {"XP SP1 without camera", "5.1.1", {}, false, true, false},
      {"XP SP2 without camera", "5.1.2", {}, false, false, false},
      {"XP without service pack", "5.1", {}, false, false, false},
      {"a later version without camera", "6.1.1", {}, false, false, false},
      {"Linux without camera", "", {}, false, false, false},
      {"Linux, the built-in camera", "", {}, true, true, false},
      {"product B only", "", {Camera(vendor, CAMERA_PRODUCT_ID_B)}, false, true, false},
      {"product A only", "", {Camera(vendor, CAMERA_PRODUCT_ID_A)}, false, true, false},
      {"upper-case vendor", "", {Camera(upperVendor, CAMERA_PRODUCT_ID_A)}, false, false, false},
      {"another product of the vendor", "", {Camera(vendor, "fff0")}, false, false, false},
      {"the product of another vendor", "", {Camera("0001", CAMERA_PRODUCT_ID_A)}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zel::test::ScopedPlatformRoot root;
    if (!c.defaultMachine) SetCameras(root.path(), c.cameras);
    // An old copy on the target is replaced.
    fs::create_directories(RuntimeTarget(root.path(), "").parent_path());
    zel::test::WriteFile(RuntimeTarget(root.path(), "msvcp90.dll"), "old");
    Package package;
    Descendants started;
    const Outcome outcome = package.Run({{"ZEL_OS_VERSION", c.version}});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.starts ? "" : kNoCamera);
    if (c.starts) {
      const auto starts = package.WaitForStarts(3);
      ASSERT_EQ(starts.size(), 3u);
      EXPECT_EQ(starts[0].program, "Reg.exe");
      EXPECT_EQ(starts[1].program, "pro.exe");
      EXPECT_EQ(starts[2].program, "Reg.exe");
    } else {
      started.Reap();
      EXPECT_TRUE(package.Starts().empty());
    }
    for (const char* file : kRuntimeFiles) {
      SCOPED_TRACE(file);
      const std::string target = zel::test::ReadFile(RuntimeTarget(root.path(), file));
      const std::string old = std::string(file) == "msvcp90.dll" ? "old" : "";
      EXPECT_EQ(target, c.copies ? std::string("runtime ") + file : old);
    }
  }
}

TEST(SetupLauncher, StartsRegOneSecondBeforeAndAfterTheMainSetupWithoutWaitingForThem) {
  zel::test::ScopedPlatformRoot root;
  Package package;
  // The programs stay running: the launcher must end without them.
  const Outcome outcome = package.Run({{"ZEL_SETUP_HOLD", "1"}});
  EXPECT_EQ(outcome.status, 0);
  const auto starts = package.WaitForStarts(3);
  ASSERT_EQ(starts.size(), 3u);
  for (const Start& s : starts) EXPECT_EQ(kill(s.pid, 0), 0) << s.program << " should still run";
  EXPECT_EQ(starts[0].program, "Reg.exe");
  EXPECT_EQ(starts[1].program, "pro.exe");
  EXPECT_EQ(starts[2].program, "Reg.exe");
  // A second apart, give or take how long each took to come up.
  EXPECT_GE(starts[1].ms - starts[0].ms, 900);
  EXPECT_GE(starts[2].ms - starts[1].ms, 900);
}

TEST(SetupLauncher, LooksAtNoMoreThanTwentySixCaptureInterfaces) {
  for (const std::size_t others : {25u, 26u}) {
    SCOPED_TRACE(others);
    zel::test::ScopedPlatformRoot root;
    std::vector<std::string> cameras(others, Camera("1111", "2222"));
    cameras.push_back(Camera(CAMERA_VENDOR_ID, CAMERA_PRODUCT_ID_B));
    SetCameras(root.path(), cameras);
    Package package;
    const Outcome outcome = package.Run({});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, others < 26 ? "" : kNoCamera);
  }
}

TEST(SetupLauncher, SaysSoOnStandardOutputWhenTheUserInterfaceCannotStart) {
  zel::test::ScopedPlatformRoot root;
  Package package;
  Descendants started;
  // A display that nobody serves.
  const Outcome outcome =
      package.Run({{"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":59871"}, {"ZEL_OS_VERSION", "5.1.1"}});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "Fatal Error: MFC initialization failed\n");
  started.Reap();
  EXPECT_TRUE(package.Starts().empty());
}

}  // namespace
