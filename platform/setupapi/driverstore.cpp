// The driver store (copies of driver INFs, oemN.inf) and installing a driver
// from an INF on the device nodes that carry one of its hardware IDs.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/statefile.h"
#include "platform/base/wtext.h"
#include "platform/setupapi/devicetree.h"
#include "platform/setupapi/inf.h"
#include "platform/setupapi/internal/devicetreestore.h"

namespace zel {
namespace fs = std::filesystem;
using devtree::Node;
using devtree::Tree;

namespace {

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Creates the folder on first use; an existing one is no error. Callers must check for the empty
// path that stands for failure.
fs::path StoreFolder() {
  const fs::path devices = devtree::DevicesFolder();
  if (devices.empty()) return {};
  std::error_code ec;
  fs::create_directories(devices / "driverstore", ec);
  return ec ? fs::path() : devices / "driverstore";
}

// A file's bytes, at most what an INF may be.
bool ReadBytes(const fs::path& file, std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // An oversized file fails just like an unreadable one, so callers report both as
  // ERROR_FILE_NOT_FOUND.
  return !in.bad() && bytes.size() <= kMaxInfBytes;
}

std::optional<InfFile> ParseBytes(const std::string& bytes) {
  InfError error;
  return InfFile::Parse(std::span(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), error);
}

// `className` is written only on success; both a readable GUID and a non-empty class name are
// required.
bool ClassOf(const InfFile& inf, GUID& classGuid, std::u16string& className) {
  const std::u16string guid = inf.ClassGuid();
  const std::u16string name = inf.Class();
  if (!GuidFromString(guid, classGuid) || name.empty()) return false;
  className = name;
  return true;
}

// The store's entry whose copy holds exactly `bytes` under `originalName`.
const devtree::StoreEntry* FindIdentical(const Tree& tree, const fs::path& store, std::u16string_view originalName,
                                         const std::string& bytes) {
  for (const auto& entry : tree.store) {
    // Comparing names first avoids reading copies that cannot match. A copy that cannot be read
    // counts as different. The returned pointer aims into tree.store and is good only until that
    // list changes.
    if (!devtree::SameDeviceId(entry.originalName, originalName)) continue;
    std::string stored;
    if (ReadBytes(store / WideToPath(entry.publishedName), stored) && stored == bytes) return &entry;
  }
  return nullptr;
}

// A name must be free both in the tree and on disk, so a file the tree does not list is not
// overwritten. With oem0.inf listed and oem1.inf only on disk, the result is oem2.inf.
std::u16string FreePublishedName(const Tree& tree, const fs::path& store) {
  for (unsigned n = 0;; ++n) {
    const std::u16string name = u"oem" + Utf8ToUtf16(std::to_string(n)) + u".inf";
    const bool used = std::any_of(tree.store.begin(), tree.store.end(), [&](const devtree::StoreEntry& e) {
      return devtree::SameDeviceId(e.publishedName, name);
    });
    std::error_code ec;
    if (!used && !fs::exists(store / WideToPath(name), ec)) return name;
  }
}

// The install section of the models line that names `hardwareId`, searched
// through [Manufacturer]: each entry names a models section, optionally with
// target decorations ("Models,NTamd64" also means [Models.NTamd64]).
std::optional<std::u16string> InstallSectionFor(const InfFile& inf, std::u16string_view hardwareId) {
  const InfSection* manufacturer = inf.FindSection(u"Manufacturer");
  if (!manufacturer) return std::nullopt;
  const std::u16string wanted = FoldAscii(hardwareId);
  for (const InfLine& line : manufacturer->lines) {
    if (line.values.empty()) continue;
    std::vector<std::u16string> models{line.values[0]};
    // The undecorated section comes first, then the decorated ones in the order of the line; the
    // first section that lists the ID decides.
    for (std::size_t i = 1; i < line.values.size(); ++i) models.push_back(line.values[0] + u"." + line.values[i]);
    for (const auto& name : models) {
      const InfSection* section = inf.FindSection(name);
      if (!section) continue;
      for (const InfLine& model : section->lines) {
        if (model.values.size() < 2) continue;
        // Value 0 is the install section and the IDs start at 1: the values "CamInstall, ROOT\CAM"
        // answer CamInstall for root\cam.
        for (std::size_t i = 1; i < model.values.size(); ++i)
          if (FoldAscii(model.values[i]) == wanted) return model.values[0];
      }
    }
  }
  return std::nullopt;
}

// Instance ROOT\IMAGE\0000 with class {ABC} and no reference gives
// \\?\root#image#0000#{abc}\global. The instance ID and class are folded, while a given reference
// is appended unchanged.
std::u16string InterfacePath(std::u16string_view instanceId, std::u16string_view classGuid,
                             std::u16string_view reference) {
  std::u16string path = u"\\\\?\\";
  for (char16_t c : instanceId) path += c == u'\\' ? u'#' : FoldAscii(c);
  path += u'#';
  path += FoldAscii(classGuid);
  path += u'\\';
  path += reference.empty() ? std::u16string_view(u"global") : reference;
  return path;
}

// True when `path` is a package of the store itself.
bool StoreCopyOf(const fs::path& path, StoredInf& stored) {
  const fs::path store = StoreFolder();
  std::error_code ec;
  // Compares the folders themselves rather than their spelling, so another route to the store also
  // matches. An error here answers false, and the INF is then handled as an outside package.
  if (store.empty() || !fs::equivalent(path.parent_path(), store, ec)) return false;
  const std::u16string name = PathToWide(path.filename());
  bool listed = false;
  // Lying in the folder is not enough; the tree must list the name too. If the transaction fails,
  // `listed` stays false.
  devtree::Transact([&](Tree& tree, bool&) {
    listed = std::any_of(tree.store.begin(), tree.store.end(),
                         [&](const devtree::StoreEntry& e) { return devtree::SameDeviceId(e.publishedName, name); });
    return ERROR_SUCCESS;
  });
  if (!listed) return false;
  stored.path = path;
  stored.publishedName = name;
  return true;
}

}  // namespace

bool SetupCopyOEMInf(const fs::path& source, DWORD copyStyle, StoredInf* stored) {
  std::string bytes;
  if (!ReadBytes(source, bytes)) return Fail(ERROR_FILE_NOT_FOUND);
  const auto inf = ParseBytes(bytes);
  GUID classGuid;
  std::u16string className;
  if (!inf) return Fail(ERROR_INVALID_DATA);
  if (!ClassOf(*inf, classGuid, className)) return Fail(ERROR_INVALID_CLASS);
  const fs::path store = StoreFolder();
  if (store.empty()) return Fail(ERROR_CANTOPEN);
  const std::u16string originalName = PathToWide(source.filename());
  if (!devtree::ValidDeviceId(originalName, false)) return Fail(ERROR_INVALID_NAME);
  std::u16string published;
  // Search, naming and copying share one transaction, so two programs adding the same package at
  // once end up with one entry.
  const DWORD result = devtree::Transact([&](Tree& tree, bool& changed) {
    if (const auto* entry = FindIdentical(tree, store, originalName, bytes)) {
      published = entry->publishedName;
      return ERROR_SUCCESS;
    }
    if (copyStyle & SP_COPY_REPLACEONLY) return ERROR_FILE_NOT_FOUND;
    published = FreePublishedName(tree, store);
    // The copy is written before its entry is added, so a failed copy leaves no entry pointing at
    // nothing.
    if (!ReplaceStateFile(store / WideToPath(published), bytes)) return ERROR_CANTWRITE;
    tree.store.push_back({published, originalName});
    changed = true;
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) return Fail(result);
  // Filled in only after the transaction has succeeded, so a failed call leaves `stored` as it
  // was.
  if (stored) {
    stored->path = store / WideToPath(published);
    stored->publishedName = published;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool SetupUninstallOEMInf(std::u16string_view publishedName, DWORD flags) {
  if (!devtree::ValidDeviceId(publishedName, false) || publishedName.find(u'/') != std::u16string_view::npos)
    return Fail(ERROR_INVALID_PARAMETER);
  const fs::path store = StoreFolder();
  if (store.empty()) return Fail(ERROR_CANTOPEN);
  const DWORD result = devtree::Transact([&](Tree& tree, bool& changed) {
    auto it = std::find_if(tree.store.begin(), tree.store.end(), [&](const devtree::StoreEntry& e) {
      return devtree::SameDeviceId(e.publishedName, publishedName);
    });
    if (it == tree.store.end()) return ERROR_FILE_NOT_FOUND;
    // Nodes that are not present count as well, so the driver of an unplugged device is still in
    // use.
    const bool inUse = std::any_of(tree.nodes.begin(), tree.nodes.end(), [&](const Node& n) {
      return devtree::SameDeviceId(n.driverInf, publishedName);
    });
    if (inUse && !(flags & SUOI_FORCEDELETE)) return ERROR_INF_IN_USE_BY_DEVICES;
    std::error_code ec;
    // Removing a file that is already gone sets no error, so an entry that has lost its copy can
    // still be deleted.
    fs::remove(store / WideToPath(it->publishedName), ec);
    if (ec) return ERROR_ACCESS_DENIED;
    tree.store.erase(it);
    changed = true;
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) return Fail(result);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool SetupDiGetINFClass(const fs::path& path, GUID* classGuid, std::u16string* className) {
  InfError error;
  const auto inf = InfFile::Load(path, error);
  // An error without a line number is reported as a missing file, one with a line as bad content.
  if (!inf) return Fail(error.line == 0 ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_DATA);
  GUID guid;
  std::u16string name;
  if (!ClassOf(*inf, guid, name)) return Fail(ERROR_INVALID_CLASS);
  // 31 characters pass and 32 fail. The check comes before both outputs are written, so they stay
  // untouched on failure.
  if (name.size() >= MAX_CLASS_NAME_LEN) return Fail(ERROR_INSUFFICIENT_BUFFER);
  if (classGuid) *classGuid = guid;
  if (className) *className = name;
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Checks the whole INF first, then makes sure the store holds it, and only then changes nodes, so
// an INF refused by these checks is never copied in. The flags have no effect.
bool UpdateDriverForPlugAndPlayDevices(std::u16string_view hardwareId, const fs::path& path, DWORD,
                                       bool* rebootRequired) {
  if (rebootRequired) *rebootRequired = false;
  if (!devtree::ValidDeviceId(hardwareId, true)) return Fail(ERROR_INVALID_PARAMETER);
  std::string bytes;
  if (!ReadBytes(path, bytes)) return Fail(ERROR_FILE_NOT_FOUND);
  const auto inf = ParseBytes(bytes);
  if (!inf) return Fail(ERROR_INVALID_DATA);
  GUID classGuid;
  std::u16string className;
  if (!ClassOf(*inf, classGuid, className)) return Fail(ERROR_INVALID_CLASS);
  const auto install = InstallSectionFor(*inf, hardwareId);
  if (!install) return Fail(ERROR_NO_COMPAT_DRIVERS);
  if (!inf->FindSection(*install)) return Fail(ERROR_SECTION_NOT_FOUND);
  std::vector<std::pair<std::u16string, std::u16string>> interfaces;  // class, reference
  // The section is optional: without it the driver is still installed and the nodes gain no
  // interfaces.
  if (const InfSection* section = inf->FindSection(*install + u".Interfaces")) {
    for (const InfLine& line : section->lines) {
      if (!line.hasKey || FoldAscii(line.key) != u"addinterface" || line.values.empty()) continue;
      GUID interfaceClass;
      if (!GuidFromString(line.values[0], interfaceClass)) return Fail(ERROR_INVALID_DATA);
      std::u16string reference = line.values.size() > 1 ? line.values[1] : std::u16string();
      if (!reference.empty() && !devtree::ValidDeviceId(reference, false)) return Fail(ERROR_INVALID_DATA);
      // Writing the GUID back from its parsed form gives all spellings of a class the same path,
      // which the duplicate check below relies on.
      interfaces.emplace_back(GuidToString(interfaceClass), std::move(reference));
    }
  }
  // The driver that nodes get is the store's copy: the INF itself when it is
  // one, else the package copied in (or found there already).
  StoredInf stored;
  // Both calls open transactions of their own, so they must finish before the one below starts.
  // SetupCopyOEMInf has already set the last error when it fails. The copy stays in the store even
  // if no node turns out to match.
  if (!StoreCopyOf(path, stored) && !SetupCopyOEMInf(path, SP_COPY_NEWER_OR_SAME, &stored)) return false;
  const std::u16string wanted = FoldAscii(hardwareId);
  const DWORD result = devtree::Transact([&](Tree& tree, bool& changed) {
    bool any = false;
    for (Node& node : tree.nodes) {
      // Skips unplugged devices, this machine's own hardware and nodes without hardware IDs.
      if (!node.present || node.readOnly || !node.hardwareIds) continue;
      const auto ids = devtree::SplitMultiString(*node.hardwareIds);
      if (std::none_of(ids.begin(), ids.end(), [&](std::u16string_view id) { return FoldAscii(id) == wanted; }))
        continue;
      node.driverInf = stored.publishedName;
      for (const auto& [interfaceClass, reference] : interfaces) {
        std::u16string p = InterfacePath(node.instanceId, interfaceClass, reference);
        // Installing the same driver again adds no second path. Once the node holds
        // kMaxInterfacesPerNode paths, further ones are left out and the installation still
        // succeeds.
        if (std::find(node.interfaces.begin(), node.interfaces.end(), p) == node.interfaces.end() &&
            node.interfaces.size() < devtree::kMaxInterfacesPerNode)
          node.interfaces.push_back(std::move(p));
      }
      any = true;
      changed = true;
    }
    // Without a match `changed` is still false, so the tree file is not rewritten.
    return any ? ERROR_SUCCESS : ERROR_NO_SUCH_DEVINST;
  });
  if (result != ERROR_SUCCESS) return Fail(result);
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace zel
