// udev events for tests of device broadcasts: with ZEL_UDEV_SOCKET_DIR set,
// every registration listens on a datagram socket of its own in that folder,
// and an event sent here reaches all of them as the udev monitor's would.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace zel::test {

// Sends `block` as it stands to every socket in `dir`; answers how many took it.
inline int SendUdevBlock(const std::filesystem::path& dir, std::string_view block) {
  int sent = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (!entry.is_socket(error)) continue;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = entry.path().string();
    if (path.size() >= sizeof address.sun_path) continue;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (sendto(fd, block.data(), block.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        static_cast<ssize_t>(block.size()))
      ++sent;
    close(fd);
  }
  return sent;
}

// A udev event as the monitor words it: "ACTION=...\0SUBSYSTEM=...\0DEVNAME=...\0".
inline int SendUdevEvent(const std::filesystem::path& dir, std::string_view action, std::string_view subsystem,
                         std::string_view devname) {
  std::string block;
  block += "ACTION=";
  block += action;
  block += '\0';
  block += "SUBSYSTEM=";
  block += subsystem;
  block += '\0';
  block += "DEVNAME=";
  block += devname;
  block += '\0';
  block += "SEQNUM=1";
  block += '\0';
  return SendUdevBlock(dir, block);
}

}  // namespace zel::test
