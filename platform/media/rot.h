// Debugging aids of the graph: the running-object table, where a running
// graph can be registered under a name for tools to find, and graph files,
// where a graph's filters and connections are saved into a storage file's
// stream.
#pragma once

#include <cstdint>

#include "platform/media/moniker.h"

inline constexpr IID IID_IRunningObjectTable = zel::MakeGuid("{00000010-0000-0000-C000-000000000046}");
inline constexpr IID IID_IStream = zel::MakeGuid("{0000000C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IStorage = zel::MakeGuid("{0000000B-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistStream = zel::MakeGuid("{00000109-0000-0000-C000-000000000046}");

inline constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;

struct IRunningObjectTable : IUnknown {
  static constexpr const IID& kIid = IID_IRunningObjectTable;
  virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  virtual HRESULT Revoke(DWORD cookie) = 0;  // E_INVALIDARG for an unknown cookie
  // S_OK and the object (with a reference) when something runs under that name.
  virtual HRESULT GetObject(IMoniker* name, IUnknown** object) = 0;

 protected:
  ~IRunningObjectTable() = default;
};

ZEL_PLATFORM_API HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);
// An item moniker: "<delimiter><item>" as its display name.
ZEL_PLATFORM_API HRESULT CreateItemMoniker(LPCWSTR delimiter, LPCWSTR item, IMoniker** moniker);

struct IStream : IUnknown {
  static constexpr const IID& kIid = IID_IStream;
  virtual HRESULT Read(void* data, ULONG bytes, ULONG* read) = 0;
  virtual HRESULT Write(const void* data, ULONG bytes, ULONG* written) = 0;

 protected:
  ~IStream() = default;
};

inline constexpr DWORD STGM_READ = 0x0;
inline constexpr DWORD STGM_WRITE = 0x1;
inline constexpr DWORD STGM_READWRITE = 0x2;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x20;
inline constexpr DWORD STGM_CREATE = 0x1000;
inline constexpr DWORD STGM_TRANSACTED = 0x10000;
inline constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
inline constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
inline constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
inline constexpr DWORD STGC_DEFAULT = 0;

// A storage file: named streams, written to disk when committed (transacted).
struct IStorage : IUnknown {
  static constexpr const IID& kIid = IID_IStorage;
  virtual HRESULT CreateStream(LPCWSTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream) = 0;
  virtual HRESULT OpenStream(LPCWSTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;

 protected:
  ~IStorage() = default;
};

ZEL_PLATFORM_API HRESULT StgCreateDocfile(LPCWSTR path, DWORD mode, DWORD reserved, IStorage** storage);
ZEL_PLATFORM_API HRESULT StgOpenStorage(LPCWSTR path, IStorage* priority, DWORD mode, void* exclude, DWORD reserved,
                                        IStorage** storage);

struct IPersistStream : IUnknown {
  static constexpr const IID& kIid = IID_IPersistStream;
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;

 protected:
  ~IPersistStream() = default;
};
