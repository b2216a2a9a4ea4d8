// The system device enumerator, device monikers and their property bags,
// and display names parsed back into monikers.
#include <algorithm>
#include <mutex>
#include <new>

#include "platform/com/cocreate.h"
#include "platform/com/unknownbase.h"
#include "platform/media/capture/internal/providers.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/internal/snapshotenum.h"

namespace zel::media {
namespace {

// Turns device entries gathered from a list of providers into COM objects an application can
// enumerate, name and bind. CreateClassEnumerator asks ListDevices for a category's entries and
// hands them out as monikers through a snapshot; each moniker then serves its entry's properties
// and binds through its entry's callback. MkParseDisplayName goes the other way, searching fresh
// lists for a display name. The provider list is the shared state, and both RegisterDeviceProvider
// and ListDevices hold this lock while touching it.
std::mutex& ProvidersLock() {
  static std::mutex lock;
  return lock;
}
// The providers of this library, in the order their devices are listed, named
// here rather than left to the order static initialisers run in: the virtual
// devices first in their categories, then the machine's cameras, its
// microphones and the compressors. Providers added later follow.
std::vector<DeviceProvider>& Providers() {
  // Built on the first call, so a registration made during another file's static initialisation
  // still lands behind these four.
  static std::vector<DeviceProvider> providers{VirtualDevicesOf, v4l2::CamerasOf, AlsaDevicesOf,
                                               InstalledCompressors};
  return providers;
}

// Holds its own copies of the two strings, so a bag stays readable after its moniker is released.
class PropertyBag final : public CUnknown, public IPropertyBag {
 public:
  PropertyBag(std::u16string friendlyName, std::u16string devicePath)
      : CUnknown(nullptr), m_friendlyName(std::move(friendlyName)), m_devicePath(std::move(devicePath)) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IPropertyBag) return GetInterface(static_cast<IPropertyBag*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT Read(LPCWSTR name, std::u16string* value) override {
    if (!name || !value) return E_POINTER;
    const std::u16string_view key(name);
    // Property names are matched exactly, case included. The friendly name is returned even when
    // empty.
    if (key == u"FriendlyName") {
      *value = m_friendlyName;
      return S_OK;
    }
    // A device without a path answers as if the property were unknown, with E_INVALIDARG rather
    // than an empty string.
    if (key == u"DevicePath" && !m_devicePath.empty()) {
      *value = m_devicePath;
      return S_OK;
    }
    return E_INVALIDARG;
  }
  // Device properties belong to the device; a bag only reads them.
  HRESULT Write(LPCWSTR, const std::u16string&) override { return E_FAIL; }

 private:
  std::u16string m_friendlyName;
  std::u16string m_devicePath;
};

// Owns a copy of one entry and never consults the providers again, so its answers stay as they
// were when the device was listed.
class DeviceMoniker final : public CUnknown, public IMoniker {
 public:
  explicit DeviceMoniker(DeviceEntry entry) : CUnknown(nullptr), m_entry(std::move(entry)) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IMoniker) return GetInterface(static_cast<IMoniker*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An entry may be listed without a bind callback; calling an empty std::function would throw,
    // so binding stops here.
    if (!m_entry.bind) return E_FAIL;
    return m_entry.bind(iid, object);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Checked before allocating, so the query on the new bag asks only for an interface it has.
    if (iid != IID_IPropertyBag) return E_NOINTERFACE;
    auto* bag = new (std::nothrow) PropertyBag(m_entry.friendlyName, m_entry.devicePath);
    if (!bag) return E_OUTOFMEMORY;
    return bag->NonDelegatingQueryInterface(iid, object);
  }
  // The caller owns the string and frees it with CoTaskMemFree. The extra character is the
  // terminator: a 54-character name takes 55 * 2 = 110 bytes.
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPWSTR* name) override {
    if (!name) return E_POINTER;
    const std::u16string& text = m_entry.displayName;
    *name = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (!*name) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), *name);
    (*name)[text.size()] = 0;
    return S_OK;
  }
  // Two monikers are equal when their display names match exactly, whatever object implements the
  // other one. A failure to get the other's name counts as unequal.
  HRESULT IsEqual(IMoniker* other) override {
    if (!other) return S_FALSE;
    LPWSTR name = nullptr;
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &name))) return S_FALSE;
    const bool same = m_entry.displayName == name;
    CoTaskMemFree(name);
    return same ? S_OK : S_FALSE;
  }

 private:
  DeviceEntry m_entry;
};

// The entry is copied into the by-value parameter, which leaves the snapshot's own entry intact.
HRESULT HandOutMoniker(const DeviceEntry& entry, IMoniker** out) { return CreateDeviceMoniker(entry, out); }

using MonikerEnum = SnapshotEnum<IEnumMoniker, IMoniker*, DeviceEntry, HandOutMoniker>;

class SystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
 public:
  SystemDeviceEnum() : CUnknown(nullptr) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD) override {
    if (!monikers) return E_POINTER;
    *monikers = nullptr;
    std::vector<DeviceEntry> entries = ListDevices(category);
    // An empty category yields S_FALSE with a null enumerator. S_FALSE passes SUCCEEDED, so
    // callers must compare with S_OK before using the pointer.
    if (entries.empty()) return S_FALSE;
    return MonikerEnum::Create(std::move(entries), monikers);
  }
};

// Carries no state: DeviceMoniker's methods ignore the context they are given.
class BindCtx final : public CUnknown, public IBindCtx {
 public:
  BindCtx() : CUnknown(nullptr) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IBindCtx) return GetInterface(static_cast<IBindCtx*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
};

// Initialising this constant performs the registration; its value is never read.
[[maybe_unused]] const bool kRegistered = [] {
  RegisterBuiltinClass(CLSID_SystemDeviceEnum, CreateBuiltinObject<SystemDeviceEnum>);
  return true;
}();

}  // namespace

void RegisterDeviceProvider(DeviceProvider provider) {
  std::lock_guard lock(ProvidersLock());
  Providers().push_back(std::move(provider));
}

std::vector<DeviceEntry> ListDevices(REFGUID category) {
  std::vector<DeviceProvider> providers;
  {
    std::lock_guard lock(ProvidersLock());
    // Providers run on a copy, outside the lock. The mutex is not recursive, so a provider that
    // itself lists or registers would otherwise deadlock, and a slow one would block other
    // threads.
    providers = Providers();
  }
  std::vector<DeviceEntry> all;
  for (const DeviceProvider& provider : providers) {
    std::vector<DeviceEntry> some = provider(category);
    // Entries keep provider order, then each provider's own order; duplicates are not merged.
    for (DeviceEntry& entry : some) all.push_back(std::move(entry));
  }
  return all;
}

HRESULT CreateDeviceMoniker(DeviceEntry entry, IMoniker** moniker) {
  if (!moniker) return E_POINTER;
  *moniker = nullptr;
  auto* m = new (std::nothrow) DeviceMoniker(std::move(entry));
  if (!m) return E_OUTOFMEMORY;
  return m->NonDelegatingQueryInterface(IID_IMoniker, reinterpret_cast<void**>(moniker));
}

}  // namespace zel::media

HRESULT CreateBindCtx(DWORD, IBindCtx** context) {
  if (!context) return E_POINTER;
  *context = nullptr;
  auto* c = new (std::nothrow) zel::media::BindCtx();
  if (!c) return E_OUTOFMEMORY;
  return c->NonDelegatingQueryInterface(IID_IBindCtx, reinterpret_cast<void**>(context));
}

HRESULT MkParseDisplayName(IBindCtx*, LPCWSTR name, ULONG* eaten, IMoniker** moniker) {
  if (!name || !eaten || !moniker) return E_POINTER;
  *moniker = nullptr;
  *eaten = 0;
  const std::u16string_view text(name);
  // Rejects foreign names before any provider is run.
  if (!text.starts_with(u"@device:")) return MK_E_SYNTAX;
  // Compressors name their category in the display name; devices of this
  // machine are looked for in the capture categories.
  for (const GUID& category :
       {CLSID_VideoCompressorCategory, CLSID_VideoInputDeviceCategory, CLSID_AudioInputDeviceCategory}) {
    for (zel::media::DeviceEntry& entry : zel::media::ListDevices(category)) {
      // The whole text must match, case included, so a compressor is found by its lower-case
      // fourcc. On a match everything is eaten: the 50-character compressor prefix plus four gives
      // 54.
      if (entry.displayName != text) continue;
      *eaten = static_cast<ULONG>(text.size());
      // The entry can be moved from because the list is a temporary that lives only as long as
      // this loop.
      return zel::media::CreateDeviceMoniker(std::move(entry), moniker);
    }
  }
  // A well-formed name whose device is not currently listed ends here too, with nothing eaten and
  // a null moniker.
  return MK_E_SYNTAX;
}
