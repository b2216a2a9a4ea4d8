#include "platform/media/devicenotify.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/devices.h"
#include "platform/media/internal/udevevent.h"

namespace zel::media {
namespace fs = std::filesystem;

namespace {

// Records of posted broadcasts live here, so a message still queued when its
// registration ends never points at freed memory.
constexpr std::size_t kKeptRecords = 256;

std::mutex& RecordsLock() {
  static std::mutex lock;
  return lock;
}

std::deque<std::unique_ptr<DEV_BROADCAST_DEVICEINTERFACE>>& Records() {
  static std::deque<std::unique_ptr<DEV_BROADCAST_DEVICEINTERFACE>> records;
  return records;
}

DEV_BROADCAST_HDR* KeepRecord(const std::u16string& devicePath) {
  auto record = std::make_unique<DEV_BROADCAST_DEVICEINTERFACE>();
  record->dbch_size = static_cast<DWORD>(sizeof(DEV_BROADCAST_DEVICEINTERFACE));
  record->dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record->dbcc_classguid = KSCATEGORY_CAPTURE;
  record->dbcc_name = devicePath;
  DEV_BROADCAST_HDR* header = record.get();
  std::lock_guard lock(RecordsLock());
  auto& records = Records();
  records.push_back(std::move(record));
  if (records.size() > kKeptRecords) records.pop_front();
  return header;
}

// Cameras and microphones alike: both are capture devices, and both are
// listed in the Device menu that the broadcasts keep current.
std::vector<std::u16string> CaptureDevicePaths() {
  std::vector<std::u16string> paths;
  for (const GUID& category : {CLSID_VideoInputDeviceCategory, CLSID_AudioInputDeviceCategory})
    for (const DeviceEntry& entry : ListDevices(category))
      if (!entry.devicePath.empty()) paths.push_back(entry.devicePath);
  return paths;
}

bool Contains(const std::vector<std::u16string>& list, const std::u16string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Where udev tells of plugged devices: the udev monitor, or in tests a
// datagram socket of its own in $ZEL_UDEV_SOCKET_DIR that receives property
// blocks. Without either (no netlink in a container) the registration lives
// on inotify alone.
class UdevSource {
 public:
  static std::unique_ptr<UdevSource> Open() {
    auto source = std::make_unique<UdevSource>();
    const char* dir = std::getenv("ZEL_UDEV_SOCKET_DIR");
    const bool ok = dir && *dir ? source->BindTestSocket(dir) : source->OpenMonitor();
    return ok ? std::move(source) : nullptr;
  }
  UdevSource() = default;
  ~UdevSource() {
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
    if (m_socket >= 0) {
      close(m_socket);
      std::error_code ignored;
      fs::remove(m_socketPath, ignored);
    }
  }
  UdevSource(const UdevSource&) = delete;
  UdevSource& operator=(const UdevSource&) = delete;

  int fd() const { return m_monitor ? udev_monitor_get_fd(m_monitor) : m_socket; }

  // Reads every waiting event; true when one of them concerns capture devices.
  bool Drain() {
    bool concerns = false;
    if (m_monitor) {
      while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        concerns |= ConcernsCaptureDevices(EventOf(device));
        udev_device_unref(device);
      }
      return concerns;
    }
    char block[kMaxUdevBlock];
    for (;;) {
      const ssize_t n = recv(m_socket, block, sizeof block, MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return concerns;
      // A datagram longer than the buffer was cut: it is not read at all.
      if (static_cast<std::size_t>(n) > sizeof block) continue;
      if (auto event = ParseUdevProperties(std::span<const char>(block, static_cast<std::size_t>(n))))
        concerns |= ConcernsCaptureDevices(*event);
    }
  }

 private:
  static UdevEvent EventOf(udev_device* device) {
    UdevEvent event;
    if (const char* action = udev_device_get_action(device)) event.action = action;
    if (const char* subsystem = udev_device_get_subsystem(device)) event.subsystem = subsystem;
    if (const char* node = udev_device_get_devnode(device)) event.devnode = node;
    return event;
  }

  bool OpenMonitor() {
    m_udev = udev_new();
    if (!m_udev) return false;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor) return false;
    return udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "video4linux", nullptr) >= 0 &&
           udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "sound", nullptr) >= 0 &&
           udev_monitor_enable_receiving(m_monitor) >= 0;
  }

  bool BindTestSocket(const fs::path& dir) {
    static std::atomic<unsigned> next{0};
    m_socketPath = dir / ("notify-" + std::to_string(getpid()) + "-" + std::to_string(next++));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = m_socketPath.string();
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_socket < 0) return false;
    return bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  int m_socket = -1;
  fs::path m_socketPath;
};

}  // namespace

std::optional<UdevEvent> ParseUdevProperties(std::span<const char> block) {
  if (block.size() > kMaxUdevBlock) return std::nullopt;
  UdevEvent event;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = at;
    while (end < block.size() && block[end] != '\0') ++end;
    const std::string_view entry(block.data() + at, end - at);
    at = end + 1;
    // Blocks end with a NUL; an empty entry is that end, or padding.
    if (entry.empty()) continue;
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    const std::string_view key = entry.substr(0, equals), value = entry.substr(equals + 1);
    if (key == "ACTION")
      event.action = value;
    else if (key == "SUBSYSTEM")
      event.subsystem = value;
    else if (key == "DEVNAME")
      event.devnode = value.empty() || value.front() == '/' ? std::string(value) : "/dev/" + std::string(value);
  }
  if (event.action.empty() || event.subsystem.empty()) return std::nullopt;
  return event;
}

bool ConcernsCaptureDevices(const UdevEvent& event) {
  return event.subsystem == "video4linux" || event.subsystem == "sound";
}

class DeviceNotification {
 public:
  DeviceNotification(HWND window, bool broadcasts, fs::path root, int inotify, int stop)
      : m_window(window),
        m_broadcasts(broadcasts),
        m_root(std::move(root)),
        m_inotify(inotify),
        m_stop(stop),
        m_udev(UdevSource::Open()) {}
  ~DeviceNotification() {
    if (m_thread.joinable()) {
      const std::uint64_t one = 1;
      while (write(m_stop, &one, sizeof one) < 0 && errno == EINTR) {
      }
      m_thread.join();
    }
    close(m_inotify);
    close(m_stop);
  }
  DeviceNotification(const DeviceNotification&) = delete;
  DeviceNotification& operator=(const DeviceNotification&) = delete;

  void Start() {
    Watch();
    m_known = CaptureDevicePaths();
    m_thread = std::thread([this] { Run(); });
  }

 private:
  // Watches every folder whose change can change the list. Adding a watch
  // again is harmless, so this runs after every change: a folder created
  // since gets its watch then.
  void Watch() {
    constexpr std::uint32_t kFolder = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
    inotify_add_watch(m_inotify, m_root.c_str(), kFolder);
    inotify_add_watch(m_inotify, (m_root / "devices").c_str(), kFolder);
    inotify_add_watch(m_inotify, (m_root / "devices" / "virtual").c_str(), kFolder | IN_CLOSE_WRITE);
    // udev creates the node, then gives it its permissions.
    inotify_add_watch(m_inotify, "/dev", IN_CREATE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR);
    // Sound cards' nodes; the folder comes with the first card.
    inotify_add_watch(m_inotify, "/dev/snd", IN_CREATE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR);
  }

  void Run() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      // poll skips the negative descriptor of a missing udev.
      pollfd p[3] = {{m_inotify, POLLIN, 0}, {m_stop, POLLIN, 0}, {m_udev ? m_udev->fd() : -1, POLLIN, 0}};
      if (poll(p, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      // The events only say that something changed; the list says what.
      bool changed = false;
      if (p[0].revents) {
        while (read(m_inotify, buffer, sizeof buffer) < 0 && errno == EINTR) {
        }
        Watch();
        changed = true;
      }
      if (p[2].revents & POLLNVAL) {
        m_udev.reset();
      } else if (p[2].revents) {
        // An error is an overflow of the monitor's queue: events were lost.
        if (m_udev->Drain() || (p[2].revents & POLLERR)) changed = true;
      }
      if (changed) Compare();
    }
  }

  void Compare() {
    std::vector<std::u16string> now = CaptureDevicePaths();
    if (m_broadcasts) {
      for (const auto& path : m_known)
        if (!Contains(now, path)) Post(DBT_DEVICEREMOVECOMPLETE, path);
      for (const auto& path : now)
        if (!Contains(m_known, path)) Post(DBT_DEVICEARRIVAL, path);
    }
    m_known = std::move(now);
  }

  void Post(WPARAM event, const std::u16string& path) {
    PostMessage(m_window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(KeepRecord(path)));
  }

  HWND m_window;
  bool m_broadcasts;
  fs::path m_root;
  int m_inotify;
  int m_stop;
  std::unique_ptr<UdevSource> m_udev;
  std::vector<std::u16string> m_known;
  std::thread m_thread;
};

HDEVNOTIFY RegisterDeviceNotification(HWND window, const GUID& interfaceClass) {
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const fs::path root = PlatformRoot();
  if (root.empty()) return nullptr;
  const int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  const int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    SetLastErrorFromErrno();
    close(inotify);
    return nullptr;
  }
  auto* notification =
      new (std::nothrow) DeviceNotification(window, interfaceClass == KSCATEGORY_CAPTURE, root, inotify, stop);
  if (!notification) {
    close(inotify);
    close(stop);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  notification->Start();
  SetLastError(ERROR_SUCCESS);
  return notification;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) {
  if (!notification) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete notification;
  return TRUE;
}

}  // namespace zel::media
