// The video compressor category: the compressors the system knows are the
// "vidc.<fourcc>" values under Drivers32, each naming its module in the
// system folder (as the codec's INF installs it), with its description under
// drivers.desc. Display names are "@device:cm:{category}\<fourcc>".
//
// A compressor module serves one class, whose identifier is the media subtype
// of its fourcc, through DllGetClassObject. Modules stay loaded once used.
#include <filesystem>
#include <map>
#include <system_error>
#include <mutex>
#include <optional>

#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/media/capture/internal/providers.h"
#include "platform/media/deviceregistry.h"

namespace zel::media {
namespace {

constexpr char16_t kDrivers32[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
constexpr char16_t kDriversDesc[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\drivers.desc";
constexpr char16_t kCategoryPrefix[] = u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\";

// A module is named by its file name alone: nothing outside the system folder.
bool PlainModuleName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\:") == std::u16string_view::npos;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// The subtype of a fourcc: its four characters as the GUID's first word.
std::optional<GUID> SubtypeOf(std::u16string_view fourcc) {
  if (fourcc.size() != 4) return std::nullopt;
  std::uint32_t word = 0;
  for (int i = 3; i >= 0; --i) {
    const char16_t c = fourcc[static_cast<std::size_t>(i)];
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    word = (word << 8) | static_cast<std::uint8_t>(c);
  }
  GUID subtype = MEDIASUBTYPE_YUY2;
  subtype.Data1 = word;
  return subtype;
}

HRESULT CreateFromModule(const std::u16string& module, const GUID& clsid, REFIID iid, void** object) {
  static std::mutex lock;
  static auto* loaded = new std::map<std::u16string, Library>;  // never unloaded, as servers are not
  std::u16string systemPath = u"C:\\WINDOWS\\system32\\";
  systemPath += module;
  const std::filesystem::path path = MapSystemPath(systemPath);
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  const std::u16string key = PathToWide(path);
  DllGetClassObjectFn get = nullptr;
  {
    std::lock_guard guard(lock);
    auto it = loaded->find(key);
    if (it == loaded->end()) {
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      std::optional<Library> library = Library::Load(key);
      if (!library) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      it = loaded->emplace(key, std::move(*library)).first;
    }
    get = it->second.Export<DllGetClassObjectFn>("DllGetClassObject");
  }
  if (!get) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  ComPtr<IClassFactory> factory;
  HRESULT hr = get(clsid, IID_IClassFactory, factory.GetVoidAddressOf());
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(nullptr, iid, object);
}

}  // namespace

std::vector<DeviceEntry> InstalledCompressors(REFGUID category) {
  std::vector<DeviceEntry> entries;
  if (category != CLSID_VideoCompressorCategory) return entries;
  std::vector<std::pair<std::u16string, RegValue>> values;
  if (Registry::EnumValues(Hive::LocalMachine, kDrivers32, values) != 0) return entries;
  for (const auto& [name, value] : values) {
    if (name.size() != 9 || !EqualsIgnoreAsciiCase(std::u16string_view(name).substr(0, 5), u"vidc.")) continue;
    const auto* module = std::get_if<std::u16string>(&value);
    if (!module || !PlainModuleName(*module)) continue;
    std::u16string fourcc = name.substr(5);
    // Handlers are named in lower case; the subtype is the upper-case code.
    std::u16string code = fourcc;
    for (char16_t& c : code) c = Upper(c);
    const auto subtype = SubtypeOf(code);
    if (!subtype) continue;
    DeviceEntry e;
    e.category = category;
    e.friendlyName = Registry::QueryString(Hive::LocalMachine, kDriversDesc, *module);
    if (e.friendlyName.empty()) e.friendlyName = fourcc;
    for (char16_t& c : fourcc) c = Lower(c);
    e.displayName = kCategoryPrefix + fourcc;
    GUID clsid = *subtype;
    std::u16string file = *module;
    e.bind = [file, clsid](REFIID iid, void** object) { return CreateFromModule(file, clsid, iid, object); };
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace zel::media
