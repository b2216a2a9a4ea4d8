// Device-interface sets over the device tree.
#include <algorithm>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"
#include "platform/setupapi/devicetree.h"
#include "platform/setupapi/internal/devicetreestore.h"

namespace zel {

// Answers queries for interface paths from a snapshot. One pass over the device tree inside a
// transaction collects the matching paths, and later lookups read only that list, so changes to
// the tree do not show in an existing set. Enumeration hands out the class and an index, and the
// detail call turns that pair back into a path. Each call reports its outcome through the last
// error, success included.
std::optional<DeviceInterfaceSet> DeviceInterfaceSet::GetClassDevs(const GUID& interfaceClass, DWORD flags) {
  if (!(flags & DIGCF_DEVICEINTERFACE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  // A path belongs to the class when it contains the GUID's text; both sides are folded, so letter
  // case cannot hide a match.
  const std::u16string wanted = FoldAscii(GuidToString(interfaceClass));
  std::vector<std::u16string> paths;
  const DWORD result = devtree::Transact([&](devtree::Tree& tree, bool&) {
    for (const devtree::Node& node : tree.nodes) {
      if ((flags & DIGCF_PRESENT) && !node.present) continue;
      for (const auto& path : node.interfaces)
        if (FoldAscii(path).find(wanted) != std::u16string::npos) paths.push_back(path);
    }
    return ERROR_SUCCESS;
  });
  SetLastError(result);
  if (result != ERROR_SUCCESS) return std::nullopt;
  return DeviceInterfaceSet(interfaceClass, std::move(paths));
}

bool DeviceInterfaceSet::EnumDeviceInterfaces(DWORD index, DeviceInterfaceData& data) const {
  if (index >= m_paths.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }
  data.interfaceClassGuid = m_class;
  data.index = index;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool DeviceInterfaceSet::GetDeviceInterfaceDetail(const DeviceInterfaceData& data, std::span<char16_t> path,
                                                  DWORD* requiredSize) const {
  if (data.index >= m_paths.size() || data.interfaceClassGuid != m_class) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::u16string& found = m_paths[data.index];
  if (requiredSize) *requiredSize = static_cast<DWORD>(found.size() + 1);
  // The terminator counts: a path of 10 characters needs 11 units. A shorter buffer stays
  // untouched, with requiredSize already set.
  if (path.size() < found.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::copy(found.begin(), found.end(), path.begin());
  path[found.size()] = u'\0';
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace zel
