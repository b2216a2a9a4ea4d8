// A recorded sysfs tree of USB cameras, laid out as the kernel lays it out,
// for the code that lists V4L2 cameras and USB video interfaces:
//
//   class/video4linux/<node> -> ../../devices/<bus>/<usb>/<iface>/video4linux/<node>
//   devices/<bus>/<usb>/{idVendor,idProduct,product,manufacturer}
//   devices/<bus>/<usb>/<iface>/bInterfaceNumber
//   devices/<bus>/<usb>/<iface>/video4linux/<node>/{uevent,name,index,device -> ../../../<iface>}
//
// ZEL_SYSFS_ROOT points at the tree for the fixture's lifetime.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testsupport/testsupport.h"

namespace zel::test {

struct SysfsNode {
  std::string node = "video0";        // the class entry's name
  std::string devname = "video0";     // DEVNAME of its uevent; empty for no uevent
  std::string name = "USB Camera";    // the "name" attribute
  int index = 0;                      // the node's number among its interface's nodes
  std::string usbDevice = "1-2";      // the USB device's folder
  std::string interfaceFolder = "1-2:1.0";
  std::string interfaceNumber = "00";
  std::string vendor = "5a4c";
  std::string product = "0c31";
  std::string productName = "USB Camera";
  std::string manufacturer = "Camera maker";
};

class SysfsFixture {
 public:
  static constexpr const char* kBus = "devices/pci0000:00/0000:00:14.0/usb1";

  SysfsFixture() {
    if (const char* old = std::getenv("ZEL_SYSFS_ROOT")) {
      m_previous = old;
      m_hadPrevious = true;
    }
    setenv("ZEL_SYSFS_ROOT", m_folder.path().c_str(), 1);
    std::filesystem::create_directories(m_folder.path() / "class/video4linux");
  }
  ~SysfsFixture() {
    if (m_hadPrevious)
      setenv("ZEL_SYSFS_ROOT", m_previous.c_str(), 1);
    else
      unsetenv("ZEL_SYSFS_ROOT");
  }
  SysfsFixture(const SysfsFixture&) = delete;
  SysfsFixture& operator=(const SysfsFixture&) = delete;

  const std::filesystem::path& root() const { return m_folder.path(); }

  // Adds a node with its interface and USB device (both kept when present).
  // Answers the node's own folder, for a test to damage.
  std::filesystem::path Add(const SysfsNode& n) {
    namespace fs = std::filesystem;
    const fs::path usb = root() / kBus / n.usbDevice;
    const fs::path iface = usb / n.interfaceFolder;
    const fs::path node = iface / "video4linux" / n.node;
    fs::create_directories(node);
    WriteFile(usb / "idVendor", n.vendor + "\n");
    WriteFile(usb / "idProduct", n.product + "\n");
    WriteFile(usb / "product", n.productName + "\n");
    WriteFile(usb / "manufacturer", n.manufacturer + "\n");
    WriteFile(iface / "bInterfaceNumber", n.interfaceNumber + "\n");
    std::string uevent = "MAJOR=81\nMINOR=0\n";
    if (!n.devname.empty()) uevent += "DEVNAME=" + n.devname + "\n";
    WriteFile(node / "uevent", uevent);
    WriteFile(node / "name", n.name + "\n");
    WriteFile(node / "index", std::to_string(n.index) + "\n");
    fs::create_directory_symlink("../../../" + n.interfaceFolder, node / "device");
    std::string target = "../../";
    target += kBus;
    target += "/" + n.usbDevice + "/" + n.interfaceFolder + "/video4linux/" + n.node;
    fs::create_directory_symlink(target, root() / "class/video4linux" / n.node);
    return node;
  }

 private:
  TempFolder m_folder;
  std::string m_previous;
  bool m_hadPrevious = false;
};

}  // namespace zel::test
