/*
 * Answers registry calls from one text file per hive. Each Registry method goes through WithPath,
 * which splits the key path, and Transact, which takes the locks, brings the cached tree up to
 * date with the file, runs the method's operation on it and writes the file back if a change is
 * reported. Operations must therefore set `changed` for whatever they alter. They run with the
 * process lock held, which is not recursive, so none may call a Registry method itself.
 */
#include "platform/com/registry.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/statefile.h"
#include "platform/base/wtext.h"
#include "platform/com/internal/registryfile.h"

namespace zel {
namespace fs = std::filesystem;
using registry::KeyNode;

// Indexed by the variant's alternative, so the table must follow the order in which RegValue lists
// them.
DWORD RegValueType(const RegValue& v) {
  constexpr DWORD kTypes[] = {REG_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ};
  return kTypes[v.index()];
}

namespace {

const char* HiveFileName(Hive hive) {
  switch (hive) {
    case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT.reg";
    case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE.reg";
    case Hive::CurrentUser: return "HKEY_CURRENT_USER.reg";
    case Hive::Users: return "HKEY_USERS.reg";
  }
  return "HKEY_UNKNOWN.reg";
}

// The hive as last read from its file, kept while the file does not change.
// The file is read on every call (hives are small); only its parse is kept,
// for as long as the bytes are the same.
struct CachedHive {
  std::string text;
  // Tells a missing file from an empty one, whose text is the same. The defaults describe a hive
  // with no file yet.
  bool present = false;
  KeyNode root;
};

std::mutex& ProcessLock() {
  static std::mutex m;
  return m;
}
// Guarded by ProcessLock. Keyed by the file's full path, so another registry folder gets entries
// of its own.
std::unordered_map<std::string, CachedHive>& Cache() {
  static std::unordered_map<std::string, CachedHive> cache;
  return cache;
}

// Replaces the hive file by a complete new one: a crash leaves either the old
// or the new file, never a part of one.
LONG WriteHive(const fs::path& file, CachedHive& cached) {
  std::string text = registry::SerializeHive(cached.root);
  if (!ReplaceStateFile(file, text)) return ERROR_CANTWRITE;
  // Remembering the written bytes lets the next Transact find them unchanged and keep the tree
  // without parsing.
  cached.text = std::move(text);
  cached.present = true;
  return ERROR_SUCCESS;
}

// Moves the damaged file out of the way instead of deleting it; time and process id keep its name
// apart from earlier ones. A failed move only changes the message.
void SetAside(const fs::path& file, const registry::ParseError& error) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
  const fs::path aside = file.string() + ".damaged-" + stamp + "-" + std::to_string(::getpid());
  std::error_code ec;
  fs::rename(file, aside, ec);
  std::fprintf(stderr, "registry: %s is damaged (line %zu: %s); kept aside as %s; the hive starts empty\n",
               file.c_str(), error.line, error.reason.c_str(), ec ? "(could not be moved)" : aside.c_str());
}

// Runs `op` on the hive's current tree under the machine-wide registry lock;
// writes the tree back when `op` changed it (answers true in `changed`).
LONG Transact(Hive hive, const std::function<LONG(KeyNode& root, bool& changed)>& op) {
  // The mutex comes first and covers the cache as well as the file; the file lock then keeps other
  // processes out from the read to the write, so no change of theirs is overwritten.
  std::lock_guard processGuard(ProcessLock());
  const fs::path folder = PlatformFolder("registry");
  if (folder.empty()) return ERROR_CANTOPEN;
  const fs::path file = folder / HiveFileName(hive);

  StateFileLock lock(folder / ".lock");
  if (!lock.Held()) return ERROR_CANTOPEN;

  CachedHive& cached = Cache()[file.string()];
  std::string text;
  bool missing = false;
  const bool present = ReadStateFile(file, text, &missing);
  // A missing file is an empty hive, but one that is there and cannot be read ends the call: going
  // on with an empty tree would let the next write replace its contents.
  if (!present && !missing) return ERROR_CANTREAD;
  LONG damage = ERROR_SUCCESS;
  if (present != cached.present || text != cached.text) {
    cached.root = KeyNode{};
    cached.text = std::move(text);
    cached.present = present;
    registry::ParseError error;
    if (present && !registry::ParseHive(cached.text, cached.root, error)) {
      SetAside(file, error);
      // Back to the state of no file: this call answers ERROR_BADDB, and the next one finds the
      // file gone and starts empty or, if it could not be moved, parses it again.
      cached = CachedHive{};
      damage = ERROR_BADDB;
    }
  }
  if (damage != ERROR_SUCCESS) return damage;

  bool changed = false;
  const LONG result = op(cached.root, changed);
  if (changed) {
    const LONG written = WriteHive(file, cached);
    if (written != ERROR_SUCCESS) {
      cached = CachedHive{};  // reload what is really on disk next time
      return written;
    }
  }
  return result;
}

// Splits a key path; false for empty inner parts or over-long names.
bool SplitPath(std::u16string_view path, std::vector<std::u16string_view>& parts) {
  parts.clear();
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(u'\\', start);
    const auto part = path.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (part.empty() || part.size() > 255 || parts.size() >= 512) return false;
    parts.push_back(part);
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

// Null when a part is missing; no parts gives the root itself. Unlike Create it adds nothing, so
// lookups never grow the hive.
KeyNode* Find(KeyNode& root, const std::vector<std::u16string_view>& parts) {
  KeyNode* node = &root;
  for (auto part : parts) {
    auto it = node->subkeys.find(FoldAscii(part));
    if (it == node->subkeys.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

// An existing key keeps the spelling it was created with. `changed` is set here but never cleared,
// so the caller can go on to add its own changes.
KeyNode* Create(KeyNode& root, const std::vector<std::u16string_view>& parts, bool& changed) {
  KeyNode* node = &root;
  for (auto part : parts) {
    auto& slot = node->subkeys[FoldAscii(part)];
    if (!slot) {
      slot = std::make_unique<KeyNode>();
      slot->name = std::u16string(part);
      changed = true;
    }
    node = slot.get();
  }
  return node;
}

// Parses the path, then runs `op` on the key's parts.
LONG WithPath(Hive hive, std::u16string_view path,
              const std::function<LONG(KeyNode&, const std::vector<std::u16string_view>&, bool&)>& op) {
  std::vector<std::u16string_view> parts;
  if (!SplitPath(path, parts)) return ERROR_INVALID_PARAMETER;
  return Transact(hive, [&](KeyNode& root, bool& changed) { return op(root, parts, changed); });
}

}  // namespace

LONG Registry::CreateKey(Hive hive, std::u16string_view path) {
  return WithPath(hive, path, [](KeyNode& root, const auto& parts, bool& changed) {
    Create(root, parts, changed);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

bool Registry::KeyExists(Hive hive, std::u16string_view path) {
  return WithPath(hive, path, [](KeyNode& root, const auto& parts, bool&) {
           return static_cast<LONG>(Find(root, parts) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
         }) == ERROR_SUCCESS;
}

// Creates the keys of the path that are missing. Setting a value again with the same spelling and
// content writes no file.
LONG Registry::SetValue(Hive hive, std::u16string_view path, std::u16string_view name, const RegValue& value) {
  if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
  return WithPath(hive, path, [&](KeyNode& root, const auto& parts, bool& changed) {
    KeyNode* key = Create(root, parts, changed);
    auto& slot = key->values[FoldAscii(name)];
    if (slot.first != name || slot.second != value) {
      slot = {std::u16string(name), value};
      changed = true;
    }
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG Registry::QueryValue(Hive hive, std::u16string_view path, std::u16string_view name, RegValue& value) {
  return WithPath(hive, path, [&](KeyNode& root, const auto& parts, bool&) {
    KeyNode* key = Find(root, parts);
    if (!key) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    auto it = key->values.find(FoldAscii(name));
    if (it == key->values.end()) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    value = it->second.second;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

// Empty for a missing value, one that is not a string, and any failure; use QueryValue where these
// must be told apart.
std::u16string Registry::QueryString(Hive hive, std::u16string_view path, std::u16string_view name) {
  RegValue value;
  if (QueryValue(hive, path, name, value) != ERROR_SUCCESS) return {};
  const auto* text = std::get_if<std::u16string>(&value);
  return text ? *text : std::u16string();
}

LONG Registry::DeleteValue(Hive hive, std::u16string_view path, std::u16string_view name) {
  return WithPath(hive, path, [&](KeyNode& root, const auto& parts, bool& changed) {
    KeyNode* key = Find(root, parts);
    if (!key || key->values.erase(FoldAscii(name)) == 0) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    changed = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG Registry::DeleteTree(Hive hive, std::u16string_view path) {
  return WithPath(hive, path, [&](KeyNode& root, const auto& parts, bool& changed) {
    // The root has no parent to be removed from, so it cannot be deleted.
    if (parts.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    // For A\B\C the key A\B is found and C erased from it; a node owns its subkeys, so everything
    // below goes with it.
    std::vector<std::u16string_view> parentParts(parts.begin(), parts.end() - 1);
    KeyNode* parent = Find(root, parentParts);
    if (!parent || parent->subkeys.erase(FoldAscii(parts.back())) == 0) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    changed = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

// Old names are cleared even if the call fails. The order is that of the folded names, the
// spelling that of creation.
LONG Registry::EnumKeys(Hive hive, std::u16string_view path, std::vector<std::u16string>& names) {
  names.clear();
  return WithPath(hive, path, [&](KeyNode& root, const auto& parts, bool&) {
    KeyNode* key = Find(root, parts);
    if (!key) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    for (const auto& [folded, child] : key->subkeys) names.push_back(child->name);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

// Pairs each value's name, as last set, with its content, in the order of the folded names.
LONG Registry::EnumValues(Hive hive, std::u16string_view path, std::vector<std::pair<std::u16string, RegValue>>& values) {
  values.clear();
  return WithPath(hive, path, [&](KeyNode& root, const auto& parts, bool&) {
    KeyNode* key = Find(root, parts);
    if (!key) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    for (const auto& [folded, entry] : key->values) values.push_back(entry);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

}  // namespace zel
