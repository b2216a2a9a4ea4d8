// DeviceUninstall: removes every device node, present or not, whose
// hardware-ID list names the camera maker's USB vendor, whatever the product
// or interface.
//
// Silent in every case; exit code 0 always.
#include <array>
#include <optional>
#include <string>

#include "drivertools/devicescan/devicescan.h"

namespace {

// The vendor part as the hardware IDs write it: "USB\VID_" with upper-case
// digits, or "USB\Vid_" with lower-case ones. Compared case-sensitively.
std::array<std::u16string, 2> VendorForms() {
  std::u16string upper = u"USB\\VID_", lower = u"USB\\Vid_";
  for (const char* c = CAMERA_VENDOR_ID; *c; ++c) {
    upper += static_cast<char16_t>(*c >= 'a' && *c <= 'z' ? *c - 32 : *c);
    lower += static_cast<char16_t>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
  }
  return {upper, lower};
}

bool NamesVendor(std::u16string_view list, const std::array<std::u16string, 2>& forms) {
  for (const auto& form : forms) {
    for (const auto& entry : zel::drivertools::HardwareIdEntries(list))
      if (entry.text.find(form) != std::u16string_view::npos) return true;
  }
  return false;
}

}  // namespace

int main() {
  using namespace zel;
  const auto forms = VendorForms();
  // Left open to the end of the process.
  std::optional<DeviceInfoSet> set = DeviceInfoSet::GetClassDevs(nullptr, DIGCF_ALLCLASSES);
  if (!set) return 0;
  DeviceInfoData device;
  for (DWORD index = 0; set->EnumDeviceInfo(index, device); ++index) {
    std::u16string list;
    const DWORD read = drivertools::ReadHardwareIds(*set, device, list);
    if (read == ERROR_INVALID_DATA) continue;
    if (read != ERROR_SUCCESS) {
      set.reset();
      DEVINST root = 0;
      if (CM_Locate_DevNode(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS) CM_Reenumerate_DevNode(root, 0);
      return 0;
    }
    if (NamesVendor(list, forms)) set->CallClassInstaller(DIF_REMOVE, device);
  }
  return 0;
}
