/*
 * Keeps filter registrations as keys and values in the classes hive and reads them back.
 * RegisterFilter clears the instance's key, then stores the filter's own values and one subkey per
 * pin; RegisteredFilters walks the same keys and rebuilds the records. ReadPin undoes what
 * WritePin stored, so a change to a value's name, type or text form has to be made on both sides.
 * A static object registers the mapper class as built in.
 */
#include "platform/com/filtermapper.h"

#include <new>

#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/com/registry.h"
#include "platform/com/unknownbase.h"

namespace zel {
namespace {

// Filters live in HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance}.
std::u16string InstanceRoot(REFCLSID category) { return u"CLSID\\" + GuidToString(category) + u"\\Instance"; }

// A null or empty `instance` makes the filter's own identifier the key name, and a null `category`
// means the default one. Registering and unregistering have to pass arguments that lead to the
// same key.
std::u16string InstanceKey(const CLSID* category, const char16_t* instance, REFCLSID filter) {
  const std::u16string name = instance && *instance ? std::u16string(instance) : GuidToString(filter);
  return InstanceRoot(category ? *category : CLSID_LegacyAmFilterCategory) + u"\\" + name;
}

// Index 3 gives ...\Pins\0003. The zeros matter: keys are listed in name order, where 10 would
// come before 2, but 0010 comes after 0002.
std::u16string PinKey(const std::u16string& filterKey, ULONG index) {
  return filterKey + u"\\Pins\\" + Format(u"%04u", index);
}

// Bits of a pin's stored Flags value: bOutput and bMany together give 2 | 8 = 10. Registrations
// already on disk hold these numbers, so they must keep their meaning.
constexpr DWORD kRendered = 1, kOutput = 2, kZero = 4, kMany = 8;

class CFilterMapper final : public CUnknown, public IFilterMapper2 {
 public:
  explicit CFilterMapper(IUnknown* outer) : CUnknown(outer) {}
  ZEL_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CreateCategory(REFCLSID category, DWORD merit, const char16_t* description) override {
    const std::u16string key = u"CLSID\\" + GuidToString(category);
    LONG r = Registry::SetValue(Hive::ClassesRoot, key, u"FriendlyName", std::u16string(description ? description : u""));
    if (r == ERROR_SUCCESS) r = Registry::SetValue(Hive::ClassesRoot, key, u"Merit", merit);
    return HRESULT_FROM_WIN32(static_cast<DWORD>(r));
  }

  HRESULT UnregisterFilter(const CLSID* category, const char16_t* instance, REFCLSID filter) override {
    return HRESULT_FROM_WIN32(static_cast<DWORD>(Registry::DeleteTree(Hive::ClassesRoot, InstanceKey(category, instance, filter))));
  }

  HRESULT RegisterFilter(REFCLSID filter, const char16_t* name, void** moniker, const CLSID* category,
                         const char16_t* instance, const REGFILTER2* info) override {
    // The arguments are checked before the old registration is deleted, so a call refused here
    // leaves it as it was. A null `rgPins` is accepted when `cPins` is 0.
    if (!name || !info) return E_POINTER;
    if (moniker) return E_NOTIMPL;
    if (info->dwVersion != 1 || (info->cPins && !info->rgPins)) return E_INVALIDARG;
    const std::u16string key = InstanceKey(category, instance, filter);
    // A new registration replaces the whole old one, pins included.
    const LONG gone = Registry::DeleteTree(Hive::ClassesRoot, key);
    // Finding no old key is the normal case of a first registration; any other failure ends the
    // call before something is written.
    if (gone != ERROR_SUCCESS && gone != static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return HRESULT_FROM_WIN32(static_cast<DWORD>(gone));

    LONG r = Registry::SetValue(Hive::ClassesRoot, key, u"FriendlyName", std::u16string(name));
    // RegisteredFilters identifies the filter by this value, not by the key name, which may be an
    // instance name of the caller's choosing.
    if (r == ERROR_SUCCESS) r = Registry::SetValue(Hive::ClassesRoot, key, u"CLSID", GuidToString(filter));
    if (r == ERROR_SUCCESS) r = Registry::SetValue(Hive::ClassesRoot, key, u"Merit", info->dwMerit);
    for (ULONG i = 0; r == ERROR_SUCCESS && i < info->cPins; ++i) r = WritePin(PinKey(key, i), info->rgPins[i]);
    return HRESULT_FROM_WIN32(static_cast<DWORD>(r));
  }

  // Passes the owner on, unlike CreateBuiltinObject, so the mapper can be aggregated. The factory
  // has by then refused an owner asking for anything but IUnknown.
  static HRESULT Create(IUnknown* outer, REFIID iid, void** object) {
    auto* mapper = new (std::nothrow) CFilterMapper(outer);
    if (!mapper) return E_OUTOFMEMORY;
    mapper->NonDelegatingAddRef();
    const HRESULT hr = mapper->NonDelegatingQueryInterface(iid, object);
    mapper->NonDelegatingRelease();
    return hr;
  }

 private:
  static LONG WritePin(const std::u16string& key, const REGFILTERPINS& pin) {
    const DWORD flags = (pin.bRendered ? kRendered : 0) | (pin.bOutput ? kOutput : 0) | (pin.bZero ? kZero : 0) |
                        (pin.bMany ? kMany : 0);
    std::vector<std::u16string> types;
    for (UINT t = 0; pin.lpMediaType && t < pin.nMediaTypes; ++t) {
      // Each entry is major/minor, a null pointer written as the null identifier, so the text is
      // 38 + 1 + 38 = 77 characters, the form ReadPin checks for.
      const REGPINTYPES& type = pin.lpMediaType[t];
      types.push_back(GuidToString(type.clsMajorType ? *type.clsMajorType : GUID_NULL) + u"/" +
                      GuidToString(type.clsMinorType ? *type.clsMinorType : GUID_NULL));
    }
    LONG r = Registry::SetValue(Hive::ClassesRoot, key, u"Name", std::u16string(pin.strName ? pin.strName : u""));
    if (r == ERROR_SUCCESS) r = Registry::SetValue(Hive::ClassesRoot, key, u"Flags", flags);
    if (r == ERROR_SUCCESS)
      r = Registry::SetValue(Hive::ClassesRoot, key, u"ConnectsToFilter",
                             GuidToString(pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL));
    if (r == ERROR_SUCCESS)
      r = Registry::SetValue(Hive::ClassesRoot, key, u"ConnectsToPin",
                             std::u16string(pin.strConnectsToPin ? pin.strConnectsToPin : u""));
    if (r == ERROR_SUCCESS) r = Registry::SetValue(Hive::ClassesRoot, key, u"MediaTypes", types);
    return r;
  }
};

const struct MapperRegistration {
  MapperRegistration() { RegisterBuiltinClass(CLSID_FilterMapper2, &CFilterMapper::Create); }
} kMapperRegistration;

RegisteredPin ReadPin(const std::u16string& key) {
  RegisteredPin pin;
  pin.name = Registry::QueryString(Hive::ClassesRoot, key, u"Name");
  RegValue flags;
  if (Registry::QueryValue(Hive::ClassesRoot, key, u"Flags", flags) == ERROR_SUCCESS && std::holds_alternative<DWORD>(flags)) {
    const DWORD f = std::get<DWORD>(flags);
    pin.rendered = f & kRendered;
    pin.output = f & kOutput;
    pin.zero = f & kZero;
    pin.many = f & kMany;
  }
  GuidFromString(Registry::QueryString(Hive::ClassesRoot, key, u"ConnectsToFilter"), pin.connectsToFilter);
  pin.connectsToPin = Registry::QueryString(Hive::ClassesRoot, key, u"ConnectsToPin");
  RegValue types;
  if (Registry::QueryValue(Hive::ClassesRoot, key, u"MediaTypes", types) == ERROR_SUCCESS &&
      std::holds_alternative<std::vector<std::u16string>>(types)) {
    for (const auto& t : std::get<std::vector<std::u16string>>(types)) {
      std::pair<GUID, GUID> pair;
      // With braces the first identifier takes positions 0 to 37, the slash 38 and the second
      // identifier 39 to 76. The length is tested first because t[38] and the cuts depend on it;
      // an entry that does not fit is dropped alone.
      if (t.size() == 77 && t[38] == u'/' && GuidFromString(std::u16string_view(t).substr(0, 38), pair.first) &&
          GuidFromString(std::u16string_view(t).substr(39), pair.second))
        pin.mediaTypes.push_back(pair);
    }
  }
  return pin;
}

}  // namespace

std::vector<RegisteredFilter> RegisteredFilters(REFCLSID category) {
  std::vector<RegisteredFilter> filters;
  const std::u16string root = InstanceRoot(category);
  std::vector<std::u16string> instances;
  if (Registry::EnumKeys(Hive::ClassesRoot, root, instances) != ERROR_SUCCESS) return filters;
  for (const auto& instance : instances) {
    const std::u16string key = root + u"\\" + instance;
    RegisteredFilter f;
    f.category = category;
    // An instance without a readable CLSID is left out; a missing Merit only leaves 0.
    if (!GuidFromString(Registry::QueryString(Hive::ClassesRoot, key, u"CLSID"), f.clsid)) continue;
    f.name = Registry::QueryString(Hive::ClassesRoot, key, u"FriendlyName");
    RegValue merit;
    if (Registry::QueryValue(Hive::ClassesRoot, key, u"Merit", merit) == ERROR_SUCCESS && std::holds_alternative<DWORD>(merit))
      f.merit = std::get<DWORD>(merit);
    std::vector<std::u16string> pins;
    // The result needs no check: EnumKeys empties `pins` first, so a filter without a Pins key
    // gets none.
    Registry::EnumKeys(Hive::ClassesRoot, key + u"\\Pins", pins);
    for (const auto& pin : pins) f.pins.push_back(ReadPin(key + u"\\Pins\\" + pin));
    filters.push_back(std::move(f));
  }
  return filters;
}

}  // namespace zel
