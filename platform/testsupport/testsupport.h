// Helpers shared by the package's tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zel::test {

// How long a test waits for something before it calls the wait a hang. It is
// a guard only, never a measure of how long the thing takes: a test waits for
// the event itself, and a busy or sanitized machine may be many times slower.
inline constexpr std::chrono::milliseconds kHangGuard{30'000};

// Waits until `done` answers true; false only when `timeout` passed first.
// `done` is asked again at short, growing intervals (the poll interval is not
// a wait for anything: the answer is the predicate's).
template <typename Predicate>
bool WaitUntil(Predicate&& done, std::chrono::milliseconds timeout = kHangGuard) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::chrono::microseconds poll{50};
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(poll);
    poll = std::min<std::chrono::microseconds>(poll * 2, std::chrono::milliseconds(5));
  }
  return true;
}

// A fresh, empty platform root for the lifetime of the object: ZEL_ROOT points
// at it and is restored afterwards; the folder is removed.
class ScopedPlatformRoot {
 public:
  ScopedPlatformRoot();
  ~ScopedPlatformRoot();
  ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
  ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;

  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
  std::string m_previous;
  bool m_hadPrevious = false;
};

// A fresh temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// A small full disk for this process, for its lifetime: no file may grow
// beyond `bytes` (writes and allocations past it fail with EFBIG, which the
// writers take for a full disk; SIGXFSZ is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long m_savedSoft = 0;
  void (*m_savedHandler)(int) = nullptr;
};

// Sets environment variables (an empty optional removes one) for the
// lifetime of the object; the old values come back afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> changes);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_previous;
};

// A display ":<n>" (from :99 on) that no X server serves here: nothing
// answers on its local socket, in the file system or the abstract namespace.
// What a program meets with a stale DISPLAY.
std::string UnservedDisplay();

// Runs a program with arguments and waits; answers its exit status (-1 when it
// could not be started, 128 + signal when a signal ended it).
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

// RunProgram, with what the program wrote to standard error in `errors`.
int RunProgramCapturingErrors(const std::filesystem::path& program, const std::vector<std::string>& args,
                              std::string* errors);

// Starts a program and answers its process id without waiting (-1 on failure).
int StartProgram(const std::filesystem::path& program, const std::vector<std::string>& args);
// Waits for a started program; same answer as RunProgram.
int WaitProgram(int pid);

// This thread's id in the kernel.
int CurrentThreadId();
// Whether thread `id` of this process sleeps in the kernel (blocked in a wait),
// as a test shows a thread waits before it wakes it.
bool ThreadSleeps(int id);

// Full path of the folder that holds the running test executable.
std::filesystem::path TestProgramFolder();

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace zel::test
