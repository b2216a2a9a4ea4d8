/*
 * Keeps the saved device tree in step with the hardware and runs each operation on it as one
 * locked read, change and replace of a state file. Transact parses the file, MergeBus lays the
 * devices found right now over the saved nodes, and the caller's operation then works on the
 * merged tree. The tree goes back to disk only when the operation reports a change, so a pure
 * query leaves the file alone and the next call merges afresh.
 */
#include "platform/setupapi/devicetree.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/statefile.h"
#include "platform/base/wtext.h"
#include "platform/devices/virtualdevices.h"
#include "platform/setupapi/internal/devicetreestore.h"

namespace zel {
namespace fs = std::filesystem;
using devtree::Node;
using devtree::Tree;

namespace devtree {
namespace {

// Transact takes this before the file lock, so threads of one process queue here. It also guards
// the static text of the last damage report.
std::mutex& ProcessLock() {
  static std::mutex m;
  return m;
}

// Reads at most kMaxTreeBytes + 1 bytes: more is refused by the parser. A
// missing file reads as empty.
bool ReadWhole(const fs::path& file, std::string& out, bool& missing) {
  return ReadStateFile(file, out, &missing, kMaxTreeBytes) || missing;
}

}  // namespace

// Needs at least one character after the prefix: "ROOT\" alone is not root-enumerated.
bool IsRootEnumerated(std::u16string_view instanceId) {
  return instanceId.size() > 5 && SameDeviceId(instanceId.substr(0, 5), u"ROOT\\");
}

// The pointer aims into tree.nodes, so adding or erasing nodes can invalidate it.
Node* FindNode(Tree& tree, std::u16string_view instanceId) {
  for (Node& node : tree.nodes)
    if (SameDeviceId(node.instanceId, instanceId)) return &node;
  return nullptr;
}

// The entries are views into `list`, whose text must outlive them. "A\0B\0\0" gives A and B;
// "A\0B" gives the same, since a last entry without its terminator still counts.
std::vector<std::u16string_view> SplitMultiString(std::u16string_view list) {
  std::vector<std::u16string_view> entries;
  while (!list.empty()) {
    const std::size_t end = list.find(u'\0');
    const auto entry = list.substr(0, end);
    if (entry.empty()) break;
    entries.push_back(entry);
    if (end == std::u16string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return entries;
}

namespace {

std::u16string Upper(std::string_view text) {
  std::u16string out;
  for (char c : text) out += static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

// Terminates each entry and then the list, so A and B become "A\0B\0\0", the form SplitMultiString
// takes apart.
std::u16string MultiString(std::initializer_list<std::u16string> entries) {
  std::u16string out;
  for (const auto& e : entries) {
    out += e;
    out += u'\0';
  }
  out += u'\0';
  return out;
}

// The virtual devices of the platform root as the bus reports them.
void AddVirtualDevices(std::vector<Node>& bus) {
  for (const media::VirtualDevice& device : media::ListVirtualDevices()) {
    Node node;
    node.present = true;
    if (device.kind == media::VirtualDeviceKind::Camera) {
      // The vendor as the device path carries it: "\\?\usb#vid_XXXX&pid_...".
      const std::string path = Utf16ToUtf8(device.devicePath);
      // A path with "vid_12ab" gives the vendor "12ab", which Upper turns into "12AB"; a path
      // without the marker gives "0000".
      const std::size_t at = path.find("vid_");
      const std::string vendor = at == std::string::npos ? "0000" : path.substr(at + 4, 4);
      const std::u16string base = u"USB\\VID_" + Upper(vendor) + u"&PID_" + Upper(device.product);
      node.instanceId = base + u"&MI_00\\" + Utf8ToUtf16(device.id);
      node.classGuid = GUID_DEVCLASS_IMAGE;
      node.className = u"Image";
      node.hardwareIds = MultiString({base + u"&REV_0100&MI_00", base + u"&MI_00"});
      node.interfaces.push_back(device.devicePath);
    } else {
      node.instanceId = u"SWD\\ZEL_AUDIO_INPUT\\" + Utf8ToUtf16(device.id);
      node.classGuid = GUID_DEVCLASS_MEDIA;
      node.className = u"MEDIA";
      node.hardwareIds = MultiString({u"SWD\\ZEL_AUDIO_INPUT"});
      node.interfaces.push_back(device.devicePath);
    }
    if (ValidDeviceId(node.instanceId, true)) bus.push_back(std::move(node));
  }
}

// The USB video interfaces of this machine: read-only nodes, for they stand
// for hardware no program here can remove.
void AddUsbVideoDevices(std::vector<Node>& bus) {
  std::error_code ec;
  fs::directory_iterator it(SysfsRoot() / "class/video4linux", ec), end;
  // A folder that cannot be opened sets `ec`, so the loop adds nothing and the merge goes on
  // without these devices.
  for (; !ec && it != end; it.increment(ec)) {
    const std::optional<UsbVideoInterface> usb = ReadUsbVideoInterface(it->path().filename().string());
    if (!usb) continue;
    const std::u16string base = u"USB\\VID_" + Upper(usb->vendor) + u"&PID_" + Upper(usb->product);
    Node node;
    node.instanceId = base + u"&MI_" + Upper(usb->number) + u"\\" + Utf8ToUtf16(usb->folder);
    bool seen = false;
    // The virtual devices are already in `bus`, so on an equal ID the earlier node is kept and
    // this one dropped.
    for (const Node& other : bus) seen = seen || SameDeviceId(other.instanceId, node.instanceId);
    if (seen || !ValidDeviceId(node.instanceId, true)) continue;
    node.classGuid = GUID_DEVCLASS_IMAGE;
    node.className = u"Image";
    node.present = true;
    node.readOnly = true;
    node.hardwareIds = MultiString({base + u"&MI_" + Upper(usb->number)});
    node.interfaces.push_back(usb->devicePath);
    bus.push_back(std::move(node));
  }
}

// Brings the tree in line with what the buses report now.
void MergeBus(Tree& tree) {
  std::vector<Node> bus;
  AddVirtualDevices(bus);
  AddUsbVideoDevices(bus);
  for (Node& node : tree.nodes) {
    // Bus nodes count as gone until the loop below finds their device again; root-enumerated nodes
    // keep their saved state, as no bus reports them.
    if (!IsRootEnumerated(node.instanceId)) node.present = false;
  }
  for (Node& device : bus) {
    if (Node* node = FindNode(tree, device.instanceId)) {
      node->present = true;
      node->readOnly = device.readOnly;
      // Paths are only added, so interfaces a driver installation gave the node survive the merge.
      for (auto& path : device.interfaces)
        if (std::find(node->interfaces.begin(), node->interfaces.end(), path) == node->interfaces.end())
          node->interfaces.push_back(path);
      continue;
    }
    // A device listed in tree.removed gets no new node, which is what keeps a removed node hidden
    // while its device still exists.
    const bool removed = std::any_of(tree.removed.begin(), tree.removed.end(),
                                     [&](const std::u16string& id) { return SameDeviceId(id, device.instanceId); });
    if (!removed) tree.nodes.push_back(std::move(device));
  }
}

}  // namespace

fs::path DevicesFolder() { return PlatformFolder("devices"); }

// `op` runs with both locks held and must not call Transact again, because the mutex is not
// recursive. It sets `changed` to have the tree saved.
DWORD Transact(const std::function<DWORD(Tree& tree, bool& changed)>& op) {
  std::lock_guard processGuard(ProcessLock());
  const fs::path folder = DevicesFolder();
  if (folder.empty()) return ERROR_CANTOPEN;
  const fs::path file = folder / "tree";
  StateFileLock lock(folder / ".lock");
  if (!lock.Held()) return ERROR_CANTOPEN;
  std::string text;
  bool missing = false;
  if (!ReadWhole(file, text, missing)) return ERROR_CANTREAD;
  Tree tree;
  if (!missing) {
    ParseError error;
    auto parsed = ParseTree(text, error);
    if (!parsed) {
      // Said once per damage: a streaming camera asks the tree several times a second.
      static std::string reported;
      if (text != reported) {
        std::fprintf(stderr, "device tree: %s is damaged (line %zu: %s); it is left as it is and nothing is changed\n",
                     file.c_str(), error.line, error.reason.c_str());
        reported = text;
      }
      // Returning before `op` and the write below is what leaves a damaged file untouched.
      return ERROR_BADDB;
    }
    tree = std::move(*parsed);
  }
  MergeBus(tree);
  bool changed = false;
  const DWORD result = op(tree, changed);
  // The save depends on `changed` alone, even if `op` returns an error, and a failed write
  // replaces the result of `op`.
  if (changed && !ReplaceStateFile(file, SerializeTree(tree))) return ERROR_CANTWRITE;
  return result;
}

}  // namespace devtree

fs::path DeviceTreeFile() {
  const fs::path folder = devtree::DevicesFolder();
  return folder.empty() ? fs::path() : folder / "tree";
}

}  // namespace zel
