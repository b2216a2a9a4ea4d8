// The running-object table and item monikers: where a running graph can be
// found by name from outside the code that built it.
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/com/unknownbase.h"
#include "platform/media/rot.h"

namespace zel::media::graph {
namespace {

// Registering a name that is taken still works; the answer tells.
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;
constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3u);

std::u16string DisplayName(IMoniker* moniker) {
  LPWSTR name = nullptr;
  if (!moniker || FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || !name) return {};
  std::u16string text = name;
  CoTaskMemFree(name);
  return text;
}

// One table per process. Entries hold their object whether or not the caller
// asked to keep it alive: a table entry that outlived its object would hand
// out a dangling pointer.
class CRunningObjectTable final : public IRunningObjectTable {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IRunningObjectTable) return GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The table lives as long as the process.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    if (!object || !name || !cookie) return E_POINTER;
    *cookie = 0;
    std::u16string text = DisplayName(name);
    if (text.empty()) return E_INVALIDARG;
    std::lock_guard guard(m_lock);
    bool taken = false;
    for (const auto& [c, e] : m_entries) taken = taken || e.name == text;
    *cookie = ++m_lastCookie;
    m_entries.emplace(*cookie, Entry{ComPtr<IUnknown>(object), std::move(text)});
    return taken ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }

  HRESULT Revoke(DWORD cookie) override {
    ComPtr<IUnknown> released;  // let go outside the lock: the object may call back in
    {
      std::lock_guard guard(m_lock);
      auto it = m_entries.find(cookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      released = std::move(it->second.object);
      m_entries.erase(it);
    }
    return S_OK;
  }

  HRESULT GetObject(IMoniker* name, IUnknown** object) override {
    if (!name || !object) return E_POINTER;
    *object = nullptr;
    const std::u16string text = DisplayName(name);
    std::lock_guard guard(m_lock);
    for (const auto& [c, e] : m_entries) {
      if (e.name == text) {
        *object = e.object.Get();
        (*object)->AddRef();
        return S_OK;
      }
    }
    return MK_E_UNAVAILABLE;
  }

 private:
  struct Entry {
    ComPtr<IUnknown> object;
    std::u16string name;
  };
  std::mutex m_lock;
  DWORD m_lastCookie = 0;
  std::map<DWORD, Entry> m_entries;
};

CRunningObjectTable& Table() {
  static CRunningObjectTable* table = new CRunningObjectTable;  // never destroyed: entries may outlive statics
  return *table;
}

// An item moniker names an object by an item text; here it binds through the
// running-object table.
class CItemMoniker final : public CUnknown, public IMoniker {
 public:
  explicit CItemMoniker(std::u16string name) : CUnknown(nullptr), m_name(std::move(name)) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IMoniker) return GetInterface(static_cast<IMoniker*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    ComPtr<IUnknown> running;
    const HRESULT hr = Table().GetObject(this, running.GetAddressOf());
    if (FAILED(hr)) return hr;
    return running->QueryInterface(iid, object);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPWSTR* name) override {
    if (!name) return E_POINTER;
    *name = static_cast<LPWSTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(char16_t)));
    if (!*name) return E_OUTOFMEMORY;
    m_name.copy(*name, m_name.size());
    (*name)[m_name.size()] = 0;
    return S_OK;
  }
  HRESULT IsEqual(IMoniker* other) override { return other && DisplayName(other) == m_name ? S_OK : S_FALSE; }

 private:
  std::u16string m_name;
};

}  // namespace
}  // namespace zel::media::graph

HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** table) {
  if (!table) return E_POINTER;
  *table = &zel::media::graph::Table();
  (*table)->AddRef();
  return S_OK;
}

HRESULT CreateItemMoniker(LPCWSTR delimiter, LPCWSTR item, IMoniker** moniker) {
  if (!moniker) return E_POINTER;
  *moniker = nullptr;
  if (!item) return E_POINTER;
  std::u16string name = delimiter ? delimiter : u"";
  name += item;
  auto* m = new (std::nothrow) zel::media::graph::CItemMoniker(std::move(name));
  if (!m) return E_OUTOFMEMORY;
  return m->NonDelegatingQueryInterface(IID_IMoniker, reinterpret_cast<void**>(moniker));
}
