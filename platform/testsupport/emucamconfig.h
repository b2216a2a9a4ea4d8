// Rewriting the emulated camera's configuration in a running test, and
// knowing when it applies. The emulator looks at its config file at most
// every 50 ms, on any call it intercepts; each time it has read the file
// again it writes the config's `generation=` into its state file
// ($ZEL_EMUCAM_CONFIG.state, section [emulator], with the pid of the process
// that wrote it). WriteEmucamConfig numbers each text it writes and waits
// for that number there.
//
// When the wait ends:
// - the state file shows the new generation: the process that answers for
//   the emulator (the last to open a camera) has applied it;
// - there is no state file, or its writer has exited: no process holds a
//   camera, and the next open of one reads the file anyway;
// - else, after `timeout` (a hang guard): false. A process that has the
//   emulator loaded acknowledges only on its next intercepted call, so the
//   camera's user must be running (streaming, polling, or the test itself:
//   the helper's own reads of the state file are such calls when the
//   emulator is in this process).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace zel::test {

namespace emucam_detail {

// The whole file through open/read, the calls the emulator intercepts;
// false when it is not there.
inline bool ReadWithOpen(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  text.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// `key`'s number in the lines before the first section of `text` (a
// config), or in section `section` (a state file); false when it has none.
inline bool NumberIn(std::string_view text, std::string_view section, std::string_view key, uint64_t& value) {
  bool inside = section.empty();
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.front() == '[') {
      inside = line.size() == section.size() + 2 && line.substr(1, section.size()) == section;
      continue;
    }
    if (inside && line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      uint64_t number = 0;
      for (const char c : line.substr(key.size() + 1)) {
        if (c < '0' || c > '9') {
          return false;
        }
        number = number * 10 + static_cast<uint64_t>(c - '0');
      }
      value = number;
      return true;
    }
  }
  return false;
}

}  // namespace emucam_detail

// Writes `text` as the emulator's config file `config` (replaced atomically,
// numbered one past the generation written or applied last) and waits as
// described above; true once it applies or no process holds a camera.
inline bool WriteEmucamConfig(const std::filesystem::path& config, const std::string& text,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  using emucam_detail::NumberIn;
  using emucam_detail::ReadWithOpen;
  const std::string state_path = config.string() + ".state";
  std::string old_config, state;
  uint64_t written = 0, applied = 0;
  if (ReadWithOpen(config.string(), old_config)) {
    NumberIn(old_config, "", "generation", written);
  }
  if (ReadWithOpen(state_path, state)) {
    NumberIn(state, "emulator", "generation", applied);
  }
  const uint64_t generation = std::max(written, applied) + 1;
  const std::filesystem::path temp = config.string() + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "generation=" << generation << '\n' << text;
    out.flush();
    if (!out) {
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, config, ec);
  if (ec) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!ReadWithOpen(state_path, state)) {
      return true;
    }
    uint64_t seen = 0, pid = 0;
    if (NumberIn(state, "emulator", "generation", seen) && seen >= generation) {
      return true;
    }
    if (NumberIn(state, "emulator", "pid", pid) && static_cast<pid_t>(pid) != getpid() &&
        kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace zel::test
