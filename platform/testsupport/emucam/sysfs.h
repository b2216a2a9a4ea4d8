// A sysfs tree for emulated cameras, for tests that point $ZEL_SYSFS_ROOT at
// it: laid out as the kernel lays out a USB video interface, so code reading
// real sysfs finds the camera the same way.
//
//   <root>/class/video4linux/<node>/uevent   MAJOR, MINOR, DEVNAME=<node>
//   <root>/class/video4linux/<node>/name     the card name
//   <root>/class/video4linux/<node>/device -> ../../../devices/pci0000:00/0000:00:14.0/usb1/<port>/<port>:1.<interface>
//   <root>/devices/.../<port>/idVendor, idProduct, manufacturer, product
//   <root>/devices/.../<port>/<port>:1.<interface>/bInterfaceNumber, bInterfaceClass (0e, video)
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace zel {

struct EmucamSysfsDevice {
  std::string node = "video42";  // device node /dev/<node>
  std::string card = "USB2.0 Camera";
  std::string vendor = "5a4c";    // four lower-case hex digits
  std::string product = "0c31";
  std::string manufacturer = "Camera Maker";
  std::string port = "1-1";       // USB port path, one device per port
  int interface_number = 0;
  int minor = 42;
};

// Adds one camera under `root`; false if a file could not be written.
inline bool WriteEmucamSysfs(const std::filesystem::path& root, const EmucamSysfsDevice& device) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string number = (device.interface_number < 10 ? "0" : "") + std::to_string(device.interface_number);
  const fs::path usb = root / "devices/pci0000:00/0000:00:14.0/usb1" / device.port;
  const fs::path iface = usb / (device.port + ":1." + std::to_string(device.interface_number));
  const fs::path node = root / "class/video4linux" / device.node;
  fs::create_directories(iface, ec);
  fs::create_directories(node, ec);
  if (ec) {
    return false;
  }
  const auto write = [](const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
  };
  std::string uevent = "MAJOR=81\nMINOR=";
  uevent += std::to_string(device.minor);
  uevent += "\nDEVNAME=";
  uevent += device.node;
  uevent += '\n';
  bool ok = write(usb / "idVendor", device.vendor + "\n") && write(usb / "idProduct", device.product + "\n") &&
            write(usb / "manufacturer", device.manufacturer + "\n") && write(usb / "product", device.card + "\n") &&
            write(iface / "bInterfaceNumber", number + "\n") && write(iface / "bInterfaceClass", "0e\n") &&
            write(node / "uevent", uevent) && write(node / "name", device.card + "\n");
  fs::remove(node / "device", ec);
  fs::create_directory_symlink(fs::relative(iface, node, ec), node / "device", ec);
  return ok && !ec;
}

}  // namespace zel
