// The device scans the driver tools share: which hardware IDs are the
// camera's, reading a device's hardware-ID list, the pass that removes every
// camera node, the scan for a present camera and the creation of a
// root-enumerated camera node.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/setupapi/devicetree.h"

namespace zel::drivertools {

inline constexpr char16_t kMessageCaption[] = u"Information";
inline constexpr char16_t kRemovalSetFailed[] = u"GetClassDevs(All Present Devices)";
inline constexpr char16_t kScanSetFailed[] = u"DeviceInfoSet == INVALID_HANDLE_VALUE";
inline constexpr char16_t kDriverInfName[] = u"usbcamcl.inf";
inline constexpr std::size_t kCameraHardwareIdLength = 27;

// In the order they are compared: product A upper-case, product A
// lower-case, product B upper-case, product B lower-case. The upper-case
// forms write "VID_"/"PID_", the lower-case ones "Vid_"/"Pid_".
enum CameraHardwareIdForm { kProductAUpper = 0, kProductALower = 1, kProductBUpper = 2, kProductBLower = 3 };
const std::array<std::u16string, 4>& CameraHardwareIds();

// One entry of a hardware-ID list; `terminated` when its terminator lies
// inside the list.
struct HardwareIdEntry {
  std::u16string_view text;
  bool terminated = false;
};
// The entries of a list, up to an empty entry or the end of the list.
std::vector<HardwareIdEntry> HardwareIdEntries(std::u16string_view list);
// True when the entry equals one of CameraHardwareIds(), terminator included.
bool IsCameraHardwareId(const HardwareIdEntry& entry);

// The device's hardware-ID list in `list` (zero-filled to the size the
// system reported, so an unterminated list still ends inside it).
// ERROR_SUCCESS; ERROR_INVALID_DATA: the device has no hardware IDs; any
// other value: the error that stopped the read.
DWORD ReadHardwareIds(const DeviceInfoSet& set, const DeviceInfoData& device, std::u16string& list);

// Removes every camera node, present or not. With `keepInf` false and a
// store name, uninstalls that package too (forced; failures ignored). Sets
// CONFIGFLAG_NEEDS_FORCED_CONFIG where it can, then re-enumerates the root.
// Answers the last error (a hardware-ID read error ends the pass early).
DWORD RemovalPass(std::u16string_view destinationInfName, bool keepInf);

enum class ScanResult { Found, None, Failed };
// Looks for the first present camera node and marks it for forced
// configuration.
ScanResult PresentScan();

// A new root-enumerated node with `hardwareId` of the INF's class, with the
// INF's driver installed on it; removed again when the driver cannot be.
bool CreateRootDevice(std::u16string_view hardwareId, const std::filesystem::path& inf);

// Folder + separator + "usbcamcl.inf" for the current working folder.
std::filesystem::path WorkingFolderInf();

}  // namespace zel::drivertools
