/*
 * Picks out device nodes whose hardware-ID list holds one of four exact camera IDs, then removes,
 * marks or creates such nodes. Both scans read a node's list as raw UTF-16, split it into views
 * and compare each view, so the string must outlive its entries. Outcomes travel through the
 * thread's last error as well as through return values, so it is saved before a set is released or
 * the tree re-enumerated, and put back afterwards.
 */
#include "drivertools/devicescan/devicescan.h"

#include <cstring>
#include <system_error>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/ui/messagebox.h"

namespace zel::drivertools {
namespace fs = std::filesystem;

namespace {

std::u16string Ascii(std::string_view text, bool upper) {
  std::u16string out;
  for (char c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    out += static_cast<char16_t>(c);
  }
  return out;
}

std::u16string HardwareId(std::string_view product, bool upper) {
  // Only the hex digits and the "VID"/"PID" wording change with the case: 5A4C and 0C31 give
  // USB\VID_5A4C&PID_0C31&MI_00 or USB\Vid_5a4c&Pid_0c31&MI_00.
  std::u16string id = upper ? u"USB\\VID_" : u"USB\\Vid_";
  id += Ascii(CAMERA_VENDOR_ID, upper);
  id += upper ? u"&PID_" : u"&Pid_";
  id += Ascii(product, upper);
  id += u"&MI_00";
  return id;
}

void Inform(const char16_t* text) { MessageBox(text, kMessageCaption, MB_OK); }

// Reads the configuration flags and writes them back with the forced-
// configuration bit; nothing is written when the read fails.
void MarkForcedConfig(DeviceInfoSet& set, const DeviceInfoData& device) {
  BYTE bytes[4] = {};
  if (!set.GetDeviceRegistryProperty(device, SPDRP_CONFIGFLAGS, nullptr, bytes, nullptr)) return;
  DWORD flags = 0;
  std::memcpy(&flags, bytes, 4);
  // The bit is added to the flags just read, so those already set on the device survive.
  flags |= CONFIGFLAG_NEEDS_FORCED_CONFIG;
  std::memcpy(bytes, &flags, 4);
  set.SetDeviceRegistryProperty(device, SPDRP_CONFIGFLAGS, bytes);
}

bool ListsCamera(std::u16string_view list) {
  // A match in any position counts, so a list of "X" followed by a camera ID is a camera too.
  for (const HardwareIdEntry& entry : HardwareIdEntries(list))
    if (IsCameraHardwareId(entry)) return true;
  return false;
}

void ReenumerateRoot() {
  DEVINST root = 0;
  if (CM_Locate_DevNode(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS) CM_Reenumerate_DevNode(root, 0);
}

}  // namespace

const std::array<std::u16string, 4>& CameraHardwareIds() {
  // The order must follow CameraHardwareIdForm, whose values index this array.
  static const std::array<std::u16string, 4> ids{
      HardwareId(CAMERA_PRODUCT_ID_A, true), HardwareId(CAMERA_PRODUCT_ID_A, false),
      HardwareId(CAMERA_PRODUCT_ID_B, true), HardwareId(CAMERA_PRODUCT_ID_B, false)};
  return ids;
}

std::vector<HardwareIdEntry> HardwareIdEntries(std::u16string_view list) {
  std::vector<HardwareIdEntry> entries;
  while (!list.empty()) {
    const std::size_t end = list.find(u'\0');
    // Without a terminator `end` is npos and substr takes the whole rest, which then becomes the
    // last entry. The text is a view into the caller's list.
    HardwareIdEntry entry{list.substr(0, end), end != std::u16string_view::npos};
    if (entry.text.empty()) break;
    entries.push_back(entry);
    if (!entry.terminated) break;
    list.remove_prefix(end + 1);
  }
  return entries;
}

bool IsCameraHardwareId(const HardwareIdEntry& entry) {
  if (!entry.terminated) return false;
  for (const auto& id : CameraHardwareIds())
    if (entry.text == id) return true;
  return false;
}

DWORD ReadHardwareIds(const DeviceInfoSet& set, const DeviceInfoData& device, std::u16string& list) {
  list.clear();
  std::vector<BYTE> buffer;
  DWORD required = 0;
  // The first call passes an empty buffer to learn the size. The second has a non-empty one, so a
  // further "insufficient buffer" returns instead of looping.
  while (!set.GetDeviceRegistryProperty(device, SPDRP_HARDWAREID, nullptr, buffer, &required)) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_DATA) return ERROR_INVALID_DATA;
    // Ask again once with the size reported; a list that grows meanwhile
    // is an error like any other.
    if (error != ERROR_INSUFFICIENT_BUFFER || !buffer.empty() || required == 0) return error;
    buffer.assign(required, 0);
  }
  // Rounds an odd byte count up: 55 bytes give 28 units, the last one half filled and zero in its
  // other byte. An even count adds nothing, so 54 bytes without a terminator stay 27 unterminated
  // units.
  list.assign((buffer.size() + 1) / 2, u'\0');
  if (!buffer.empty()) std::memcpy(list.data(), buffer.data(), buffer.size());
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

DWORD RemovalPass(std::u16string_view destinationInfName, bool keepInf) {
  auto set = DeviceInfoSet::GetClassDevs(nullptr, DIGCF_ALLCLASSES);
  if (!set) {
    const DWORD error = GetLastError();
    Inform(kRemovalSetFailed);
    return error;
  }
  DeviceInfoData device;
  for (DWORD index = 0; set->EnumDeviceInfo(index, device); ++index) {
    std::u16string list;
    const DWORD read = ReadHardwareIds(*set, device, list);
    if (read == ERROR_INVALID_DATA) continue;
    if (read != ERROR_SUCCESS) {
      set.reset();
      ReenumerateRoot();
      SetLastError(read);
      return read;
    }
    if (!ListsCamera(list)) continue;
    set->CallClassInstaller(DIF_REMOVE, device);
    // This runs per matching node, so a pass that meets no camera leaves the package in the store.
    if (!keepInf && !destinationInfName.empty()) SetupUninstallOEMInf(destinationInfName, SUOI_FORCEDELETE);
    MarkForcedConfig(*set, device);
  }
  // A pass that runs to the end of the set normally yields ERROR_NO_MORE_ITEMS here, not
  // ERROR_SUCCESS, so callers can't take a nonzero answer as failure.
  const DWORD error = GetLastError();
  set.reset();
  ReenumerateRoot();
  SetLastError(error);
  return error;
}

ScanResult PresentScan() {
  auto set = DeviceInfoSet::GetClassDevs(nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (!set) {
    Inform(kScanSetFailed);
    return ScanResult::Failed;
  }
  DeviceInfoData device;
  for (DWORD index = 0; set->EnumDeviceInfo(index, device); ++index) {
    std::u16string list;
    const DWORD read = ReadHardwareIds(*set, device, list);
    if (read == ERROR_INVALID_DATA) continue;
    if (read != ERROR_SUCCESS) return ScanResult::Failed;
    if (!ListsCamera(list)) continue;
    ULONG status = 0, problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, device.devInst, 0) != CR_NO_SUCH_DEVINST)
      MarkForcedConfig(*set, device);
    break;
  }
  const DWORD error = GetLastError();
  set.reset();
  SetLastError(error);
  // ReadHardwareIds left ERROR_SUCCESS before the break on a match, while running out of devices
  // leaves ERROR_NO_MORE_ITEMS.
  if (error == ERROR_SUCCESS) return ScanResult::Found;
  if (error == ERROR_NO_MORE_ITEMS) return ScanResult::None;
  return ScanResult::Failed;
}

bool CreateRootDevice(std::u16string_view hardwareId, const fs::path& inf) {
  GUID classGuid;
  std::u16string className;
  if (!SetupDiGetINFClass(inf, &classGuid, &className)) return false;
  DeviceInfoSet set = DeviceInfoSet::CreateDeviceInfoList(classGuid);
  DeviceInfoData device;
  bool created = set.CreateDeviceInfo(className, classGuid, {}, DICD_GENERATE_ID, &device);
  if (created) {
    // The property is a multi-string: each ID ends in a zero and one more closes the list, so a
    // 27-character ID takes 29 units, or 58 bytes.
    std::u16string list(hardwareId);
    list += u'\0';
    list += u'\0';
    created = set.SetDeviceRegistryProperty(
                  device, SPDRP_HARDWAREID,
                  std::span(reinterpret_cast<const BYTE*>(list.data()), list.size() * sizeof(char16_t))) &&
              set.CallClassInstaller(DIF_REGISTERDEVICE, device);
  }
  if (!created) return false;
  bool reboot = false;
  if (!UpdateDriverForPlugAndPlayDevices(hardwareId, inf, INSTALLFLAG_FORCE, &reboot)) {
    // Kept across the removal of the new node, because the return value is read from the last
    // error.
    const DWORD error = GetLastError();
    set.CallClassInstaller(DIF_REMOVE, device);
    SetLastError(error);
  }
  return GetLastError() == ERROR_SUCCESS;
}

fs::path WorkingFolderInf() {
  std::error_code ec;
  const fs::path folder = fs::current_path(ec);
  return ec ? fs::path() : folder / WideToPath(kDriverInfName);
}

}  // namespace zel::drivertools
