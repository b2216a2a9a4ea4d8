// Device sets and the configuration manager over the device tree.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"
#include "platform/setupapi/devicetree.h"
#include "platform/setupapi/internal/devicetreestore.h"

namespace zel {
using devtree::Node;
using devtree::Tree;

namespace {

// Backs device-set and configuration-manager calls with one shared device tree, which is reached
// through devtree::Transact. A set holds copies of nodes, addressed by their index in the set;
// property calls and installer functions look a registered node up again in the tree by its
// instance ID. A new device first lives only in its set, from CreateDeviceInfo on, and joins the
// tree when CallClassInstaller gets DIF_REGISTERDEVICE. The CM_ functions work on numeric handles
// instead, which a process-wide table maps to instance IDs. Set operations report failure through
// the last error, CM_ functions through their return code.
constexpr char16_t kRootId[] = u"HTREE\\ROOT\\0";

// Device-node handles: one number per instance ID for the life of the
// process, as handles of the configuration manager are.
class DevInstTable {
 public:
  // Finds or creates the handle of an ID. The handle is the entry's position plus one, so 0 stays
  // free to mean no device. Entries must never be erased or reordered, or handles already given
  // out would name other devices.
  DEVINST Handle(std::u16string_view instanceId) {
    std::lock_guard guard(m_lock);
    // Folding first gives spellings that differ only in ASCII case the same handle.
    const std::u16string folded = FoldAscii(instanceId);
    for (std::size_t i = 0; i < m_ids.size(); ++i)
      if (m_ids[i] == folded) return static_cast<DEVINST>(i + 1);
    m_ids.push_back(folded);
    return static_cast<DEVINST>(m_ids.size());
  }
  // Turns a handle back into its ID in folded form, which is why callers compare it with a folded
  // kRootId. Handle 0 and numbers not yet given out return false and leave `id` alone.
  bool Id(DEVINST handle, std::u16string& id) {
    std::lock_guard guard(m_lock);
    if (handle == 0 || handle > m_ids.size()) return false;
    id = m_ids[handle - 1];
    return true;
  }

 private:
  std::mutex m_lock;
  // The root is seeded as the first entry, so its handle is 1 in every process.
  std::vector<std::u16string> m_ids{FoldAscii(kRootId)};
};

DevInstTable& Handles() {
  // Built on first use, and the language makes that initialization thread-safe; afterwards the
  // table's own lock guards it.
  static DevInstTable table;
  return table;
}

// Returns false in every case, so that a caller can set the error and leave in one return
// statement.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Clears the last error as well, so a code left by an earlier call is not taken for this one's.
bool Succeed() {
  SetLastError(ERROR_SUCCESS);
  return true;
}

// The hardware-ID list as it may be stored: entries of 1..200 characters,
// each ending in a terminator, then an empty one.
bool WellFormedHardwareIds(std::u16string_view list) {
  if (list.size() < 2 || list.size() > devtree::kMaxHardwareIdChars || list.back() != u'\0') return false;
  std::size_t start = 0;
  // The bound leaves out the final terminator. As the last character is known to be one, find
  // always succeeds here. Example: "AB", terminator, terminator has size 4; the entry ends at 2,
  // start becomes 3 and the loop stops with start equal to size - 1. With a single terminator the
  // size is 3, start ends at 3 instead of 2, and the list is refused.
  while (start < list.size() - 1) {
    const std::size_t end = list.find(u'\0', start);
    const std::size_t length = end - start;
    if (length == 0 || length > devtree::kMaxDeviceIdChars) return false;
    start = end + 1;
  }
  return start == list.size() - 1;
}

// Copies rather than casts, since a byte span need not be aligned for char16_t. The halved size
// would drop an odd last byte; SetDeviceRegistryProperty refuses odd lengths beforehand.
std::u16string BytesToWide(std::span<const BYTE> bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

bool UsedId(const Tree& tree, std::u16string_view id) {
  return std::any_of(tree.nodes.begin(), tree.nodes.end(),
                     [&](const Node& n) { return devtree::SameDeviceId(n.instanceId, id); });
}

// Builds the ID of a generated root device: class "Camera" and number 7 give ROOT\CAMERA\0007.
// Only a to z are raised to capitals, other characters pass unchanged. Callers keep the number
// below 10000, so it always takes four digits.
std::u16string RootInstanceId(std::u16string_view className, unsigned number) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04u", number);
  std::u16string id = u"ROOT\\";
  for (char16_t c : className) id += c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  id += u'\\';
  for (const char* d = digits; *d; ++d) id += static_cast<char16_t>(*d);
  return id;
}

}  // namespace

struct DeviceInfoSet::Impl {
  struct Element {
    Node node;  // the node as last seen; the whole node while not registered
    bool registered = true;
    // Set when the ID was made from a class name, which lets registration choose another number if
    // this one has been taken.
    bool generateId = false;
  };
  // Only ever appended to, so an index handed out in DeviceInfoData keeps naming the same element.
  // An append can move the elements, so a pointer from Find must not be kept across
  // CreateDeviceInfo.
  std::vector<Element> elements;
  GUID classGuid{};
  bool hasClass = false;

  // Looks at the index alone; the handle and class in `data` are not checked against the element.
  // Returns null when the index is past the end.
  Element* Find(const DeviceInfoData& data) {
    if (data.index >= elements.size()) return nullptr;
    return &elements[data.index];
  }
};

DeviceInfoSet::DeviceInfoSet(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
DeviceInfoSet::DeviceInfoSet(DeviceInfoSet&&) noexcept = default;
DeviceInfoSet& DeviceInfoSet::operator=(DeviceInfoSet&&) noexcept = default;
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it. A
// moved-from set has no Impl and may only be assigned to or destroyed.
DeviceInfoSet::~DeviceInfoSet() = default;

// Takes a snapshot: nodes added to the tree later do not appear in the set. A class is required
// unless DIGCF_ALLCLASSES is given, and with that flag a class passed along is ignored. No match
// is not an error but yields an empty set.
std::optional<DeviceInfoSet> DeviceInfoSet::GetClassDevs(const GUID* classGuid, DWORD flags) {
  const bool allClasses = flags & DIGCF_ALLCLASSES;
  if (!allClasses && !classGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  auto impl = std::make_unique<Impl>();
  if (!allClasses) {
    impl->classGuid = *classGuid;
    // A set made for all classes leaves this false, and CreateDeviceInfo then accepts a device of
    // any class.
    impl->hasClass = true;
  }
  const DWORD result = devtree::Transact([&](Tree& tree, bool&) {
    for (const Node& node : tree.nodes) {
      if ((flags & DIGCF_PRESENT) && !node.present) continue;
      if (!allClasses && node.classGuid != *classGuid) continue;
      impl->elements.push_back({node, true, false});
    }
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return std::nullopt;
  }
  SetLastError(ERROR_SUCCESS);
  return DeviceInfoSet(std::move(impl));
}

DeviceInfoSet DeviceInfoSet::CreateDeviceInfoList(const GUID& classGuid) {
  auto impl = std::make_unique<Impl>();
  impl->classGuid = classGuid;
  impl->hasClass = true;
  SetLastError(ERROR_SUCCESS);
  return DeviceInfoSet(std::move(impl));
}

// Callers count up from 0 until this fails with ERROR_NO_MORE_ITEMS. The stored index is what the
// other methods use to find the element again.
bool DeviceInfoSet::EnumDeviceInfo(DWORD index, DeviceInfoData& data) const {
  if (index >= m_impl->elements.size()) return Fail(ERROR_NO_MORE_ITEMS);
  const Node& node = m_impl->elements[index].node;
  data.classGuid = node.classGuid;
  data.devInst = Handles().Handle(node.instanceId);
  data.index = index;
  return Succeed();
}

std::u16string DeviceInfoSet::InstanceId(const DeviceInfoData& data) const {
  const Impl::Element* element = m_impl->Find(data);
  return element ? element->node.instanceId : std::u16string();
}

// Reads a registered device's value from the tree as it is now, not from the snapshot, and fails
// if the node has gone since. An unregistered device has only the set's copy to read.
bool DeviceInfoSet::GetDeviceRegistryProperty(const DeviceInfoData& data, DWORD property, DWORD* regType,
                                              std::span<BYTE> buffer, DWORD* requiredSize) const {
  Impl::Element* element = m_impl->Find(data);
  if (!element) return Fail(ERROR_INVALID_PARAMETER);
  if (property != SPDRP_HARDWAREID && property != SPDRP_CONFIGFLAGS) return Fail(ERROR_INVALID_PARAMETER);
  Node node = element->node;
  if (element->registered) {
    const DWORD found = devtree::Transact([&](Tree& tree, bool&) {
      const Node* current = devtree::FindNode(tree, element->node.instanceId);
      if (!current) return ERROR_NO_SUCH_DEVINST;
      node = *current;
      return ERROR_SUCCESS;
    });
    if (found != ERROR_SUCCESS) return Fail(found);
  }
  std::vector<BYTE> value;
  DWORD type = 0;
  if (property == SPDRP_HARDWAREID) {
    if (!node.hardwareIds || node.hardwareIds->empty()) return Fail(ERROR_INVALID_DATA);
    value.resize(node.hardwareIds->size() * 2);
    std::memcpy(value.data(), node.hardwareIds->data(), value.size());
    type = REG_PROPERTY_MULTI_SZ;
  } else {
    value.resize(4);
    std::memcpy(value.data(), &node.configFlags, 4);
    type = REG_PROPERTY_DWORD;
  }
  // Size and type are written before the buffer is checked, so a caller can pass an empty buffer,
  // get ERROR_INSUFFICIENT_BUFFER with the size, and call again. A list of 3 characters needs 6
  // bytes, the flags need 4.
  if (requiredSize) *requiredSize = static_cast<DWORD>(value.size());
  if (regType) *regType = type;
  if (buffer.size() < value.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::copy(value.begin(), value.end(), buffer.begin());
  return Succeed();
}

// Checks the value completely before touching any node, so malformed input changes nothing. An
// empty hardware-ID value leaves `ids` unset and so removes the property; reading it afterwards
// fails with ERROR_INVALID_DATA.
bool DeviceInfoSet::SetDeviceRegistryProperty(const DeviceInfoData& data, DWORD property,
                                              std::span<const BYTE> value) {
  Impl::Element* element = m_impl->Find(data);
  if (!element) return Fail(ERROR_INVALID_PARAMETER);
  std::optional<std::u16string> ids;
  DWORD flags = 0;
  if (property == SPDRP_HARDWAREID) {
    if (!value.empty()) {
      if (value.size() % 2 != 0) return Fail(ERROR_INVALID_DATA);
      ids = BytesToWide(value);
      if (!WellFormedHardwareIds(*ids)) return Fail(ERROR_INVALID_DATA);
    }
  } else if (property == SPDRP_CONFIGFLAGS) {
    if (value.size() != 4) return Fail(ERROR_INVALID_DATA);
    std::memcpy(&flags, value.data(), 4);
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto apply = [&](Node& node) {
    if (property == SPDRP_HARDWAREID)
      node.hardwareIds = ids;
    else
      node.configFlags = flags;
  };
  if (!element->registered) {
    apply(element->node);
    return Succeed();
  }
  const DWORD result = devtree::Transact([&](Tree& tree, bool& changed) {
    Node* node = devtree::FindNode(tree, element->node.instanceId);
    if (!node) return ERROR_NO_SUCH_DEVINST;
    if (node->readOnly) return ERROR_ACCESS_DENIED;
    apply(*node);
    // Keeps the set's copy in step with the tree, along with anything else that changed in the
    // node since it was last seen.
    element->node = *node;
    changed = true;
    return ERROR_SUCCESS;
  });
  return result == ERROR_SUCCESS ? Succeed() : Fail(result);
}

// Adds a device to this set only; the tree is consulted for used IDs but not changed. With
// DICD_GENERATE_ID `name` is a class name and the ID is built from it, otherwise `name` is the
// instance ID itself.
bool DeviceInfoSet::CreateDeviceInfo(std::u16string_view name, const GUID& classGuid, std::u16string_view,
                                     DWORD flags, DeviceInfoData* data) {
  if (m_impl->hasClass && m_impl->classGuid != classGuid) return Fail(ERROR_CLASS_MISMATCH);
  const bool generate = flags & DICD_GENERATE_ID;
  if (generate ? name.size() >= MAX_CLASS_NAME_LEN || !devtree::ValidDeviceId(name, false)
               : !devtree::ValidDeviceId(name, true))
    return Fail(ERROR_INVALID_PARAMETER);
  Impl::Element element;
  element.registered = false;
  element.generateId = generate;
  element.node.classGuid = classGuid;
  element.node.present = true;
  std::u16string instanceId(name);
  const DWORD result = devtree::Transact([&](Tree& tree, bool&) {
    if (!generate) return UsedId(tree, instanceId) ? ERROR_DEVINST_ALREADY_EXISTS : ERROR_SUCCESS;
    for (unsigned n = 0; n < 10000; ++n) {
      instanceId = RootInstanceId(name, n);
      // Devices waiting in this set are not in the tree yet, so their numbers must be skipped too.
      // With 0000 in the tree and 0001 pending, the new device gets 0002.
      const bool pending = std::any_of(m_impl->elements.begin(), m_impl->elements.end(), [&](const Impl::Element& e) {
        return !e.registered && devtree::SameDeviceId(e.node.instanceId, instanceId);
      });
      if (!pending && !UsedId(tree, instanceId)) return ERROR_SUCCESS;
    }
    return ERROR_DEVINST_ALREADY_EXISTS;
  });
  if (result != ERROR_SUCCESS) return Fail(result);
  element.node.instanceId = instanceId;
  // Kept for generated IDs because registration may have to build another ID from it.
  element.node.className = generate ? std::u16string(name) : std::u16string();
  m_impl->elements.push_back(std::move(element));
  if (data) {
    data->classGuid = classGuid;
    data->devInst = Handles().Handle(instanceId);
    data->index = static_cast<DWORD>(m_impl->elements.size() - 1);
  }
  return Succeed();
}

bool DeviceInfoSet::CallClassInstaller(DWORD function, const DeviceInfoData& data) {
  Impl::Element* element = m_impl->Find(data);
  if (!element) return Fail(ERROR_INVALID_PARAMETER);
  if (function == DIF_REGISTERDEVICE) {
    if (element->registered) return Fail(ERROR_DEVINST_ALREADY_EXISTS);
    const DWORD result = devtree::Transact([&](Tree& tree, bool& changed) {
      // Creation reserved nothing in the tree, so the ID is checked again in the same transaction
      // that adds the node.
      if (UsedId(tree, element->node.instanceId)) {
        // Another program took the generated number meanwhile: take the next.
        if (!element->generateId) return ERROR_DEVINST_ALREADY_EXISTS;
        const std::u16string className = element->node.className;
        unsigned n = 0;
        do element->node.instanceId = RootInstanceId(className, n++);
        while (UsedId(tree, element->node.instanceId) && n < 10000);
        // The loop also ends when the numbers run out, after trying 9999, so the last ID has to be
        // tested once more to tell success from exhaustion.
        if (UsedId(tree, element->node.instanceId)) return ERROR_DEVINST_ALREADY_EXISTS;
      }
      tree.nodes.push_back(element->node);
      changed = true;
      return ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) return Fail(result);
    element->registered = true;
    return Succeed();
  }
  if (function == DIF_REMOVE) {
    if (!element->registered) return Fail(ERROR_NO_SUCH_DEVINST);
    const DWORD result = devtree::Transact([&](Tree& tree, bool& changed) {
      auto it = std::find_if(tree.nodes.begin(), tree.nodes.end(), [&](const Node& n) {
        return devtree::SameDeviceId(n.instanceId, element->node.instanceId);
      });
      if (it == tree.nodes.end()) return ERROR_NO_SUCH_DEVINST;
      if (it->readOnly) return ERROR_ACCESS_DENIED;
      // A bus device stays away until its parent is enumerated again.
      if (!devtree::IsRootEnumerated(it->instanceId)) tree.removed.push_back(it->instanceId);
      // Erasing comes last, as the iterator and the ID it leads to are invalid afterwards. The
      // element stays in the set, still marked registered, so removing it again finds no node and
      // fails with ERROR_NO_SUCH_DEVINST.
      tree.nodes.erase(it);
      changed = true;
      return ERROR_SUCCESS;
    });
    return result == ERROR_SUCCESS ? Succeed() : Fail(result);
  }
  return Fail(ERROR_INVALID_PARAMETER);
}

// A null or empty ID means the root, which is answered without a look at the tree. A node that
// exists but is not present counts as not found, and the handle is then left at 0.
CONFIGRET CM_Locate_DevNode(DEVINST* devInst, const char16_t* deviceId, ULONG) {
  if (!devInst) return CR_INVALID_POINTER;
  *devInst = 0;
  if (!deviceId || !*deviceId) {
    *devInst = Handles().Handle(kRootId);
    return CR_SUCCESS;
  }
  const std::u16string id(deviceId);
  bool present = false;
  const DWORD result = devtree::Transact([&](Tree& tree, bool&) {
    const Node* node = devtree::FindNode(tree, id);
    present = node && node->present;
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) return CR_FAILURE;
  if (!present) return CR_NO_SUCH_DEVINST;
  *devInst = Handles().Handle(id);
  return CR_SUCCESS;
}

CONFIGRET CM_Reenumerate_DevNode(DEVINST devInst, ULONG) {
  std::u16string id;
  if (!Handles().Id(devInst, id)) return CR_INVALID_DEVNODE;
  const bool root = id == FoldAscii(kRootId);
  const DWORD result = devtree::Transact([&](Tree& tree, bool& changed) {
    // Below the root nothing is enumerated again; the call only confirms that the node exists.
    if (!root) return devtree::FindNode(tree, id) ? ERROR_SUCCESS : ERROR_NO_SUCH_DEVINST;
    if (!tree.removed.empty()) {
      // Forgetting the removals is what lets bus devices taken out by DIF_REMOVE be found again.
      tree.removed.clear();
      changed = true;
    }
    return ERROR_SUCCESS;
  });
  if (result == ERROR_NO_SUCH_DEVINST) return CR_NO_SUCH_DEVINST;
  if (result != ERROR_SUCCESS) return CR_FAILURE;
  // The devices found again join the tree file now, so that every program
  // reading it sees the same nodes.
  if (root) {
    devtree::Transact([](Tree&, bool& changed) {
      changed = true;
      return ERROR_SUCCESS;
    });
  }
  return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem, DEVINST devInst, ULONG) {
  if (!status || !problem) return CR_INVALID_POINTER;
  std::u16string id;
  if (!Handles().Id(devInst, id)) return CR_INVALID_DEVNODE;
  *status = 0;
  *problem = 0;
  if (id == FoldAscii(kRootId)) {
    *status = DN_STARTED | DN_DRIVER_LOADED;
    return CR_SUCCESS;
  }
  ULONG found = 0;
  bool present = false;
  const DWORD result = devtree::Transact([&](Tree& tree, bool&) {
    const Node* node = devtree::FindNode(tree, id);
    present = node && node->present;
    // A present device without a driver is still a success, with status 0; only one with a driver
    // INF is reported as started.
    if (present) found = node->driverInf.empty() ? 0 : DN_STARTED | DN_DRIVER_LOADED;
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) return CR_FAILURE;
  if (!present) return CR_NO_SUCH_DEVINST;
  *status = found;
  return CR_SUCCESS;
}

// Lists present nodes that have hardware IDs and an interface path containing the capture
// category's GUID. Both sides are folded, so the GUID's letter case in the path does not matter.
std::vector<CaptureNode> ListCaptureNodes() {
  std::vector<CaptureNode> nodes;
  const std::u16string capture = FoldAscii(GuidToString(KSCATEGORY_CAPTURE));
  const DWORD result = devtree::Transact([&](Tree& tree, bool&) {
    for (const Node& node : tree.nodes) {
      if (!node.present || !node.hardwareIds) continue;
      for (const auto& path : node.interfaces) {
        if (FoldAscii(path).find(capture) == std::u16string::npos) continue;
        CaptureNode entry;
        entry.instanceId = node.instanceId;
        for (auto id : devtree::SplitMultiString(*node.hardwareIds)) entry.hardwareIds.emplace_back(id);
        entry.interfacePath = path;
        entry.driverInf = node.driverInf;
        nodes.push_back(std::move(entry));
        // One entry per node, with the first matching path, even if several of its interfaces are
        // capture ones.
        break;
      }
    }
    return ERROR_SUCCESS;
  });
  // Set on success too, so a caller can tell an empty list from a failed read.
  SetLastError(result);
  return nodes;
}

}  // namespace zel
