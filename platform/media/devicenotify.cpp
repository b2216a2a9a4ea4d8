#include "platform/media/devicenotify.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::vector<std::u16string> CaptureDevicePaths() {
  std::vector<std::u16string> paths;
  for (const DeviceEntry& entry : ListDevices(CLSID_VideoInputDeviceCategory))
    if (!entry.devicePath.empty()) paths.push_back(entry.devicePath);
  return paths;
}

bool Contains(const std::vector<std::u16string>& list, const std::u16string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

class DeviceNotification {
 public:
  DeviceNotification(HWND window, bool broadcasts, fs::path root, int inotify, int stop)
      : m_window(window), m_broadcasts(broadcasts), m_root(std::move(root)), m_inotify(inotify), m_stop(stop) {}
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
  }

  void Run() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      pollfd p[2] = {{m_inotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      // The events only say that something changed; the list says what.
      while (read(m_inotify, buffer, sizeof buffer) < 0 && errno == EINTR) {
      }
      Watch();
      Compare();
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
