// Devices as the graph finds them: the system device enumerator lists the
// monikers of a category; a moniker names a device, carries its property bag
// ("FriendlyName", "DevicePath") and binds to the device's filter. Display
// names such as "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\mp42"
// parse back into monikers.
#pragma once

#include <string>

#include "platform/media/graph.h"
#include "platform/media/moniker.h"

inline constexpr IID IID_ICreateDevEnum = zel::MakeGuid("{29840822-5B84-11D0-BD3B-00A0C911CE86}");
inline constexpr IID IID_IEnumMoniker = zel::MakeGuid("{00000102-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPropertyBag = zel::MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");
inline constexpr CLSID CLSID_SystemDeviceEnum = zel::MakeGuid("{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}");

inline constexpr CLSID CLSID_VideoInputDeviceCategory = zel::MakeGuid("{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
inline constexpr CLSID CLSID_AudioInputDeviceCategory = zel::MakeGuid("{33D9A762-90C8-11D0-BD43-00A0C911CE86}");
inline constexpr CLSID CLSID_VideoCompressorCategory = zel::MakeGuid("{33D9A760-90C8-11D0-BD43-00A0C911CE86}");
// Device interfaces of capture devices, as device broadcasts name them.
inline constexpr GUID KSCATEGORY_CAPTURE = zel::MakeGuid("{65E8773D-8F56-11D0-A3B9-00A0C9223196}");

// A property bag holds text values by name.
struct IPropertyBag : IUnknown {
  static constexpr const IID& kIid = IID_IPropertyBag;
  // E_INVALIDARG (and `value` untouched) when the bag has no such property.
  virtual HRESULT Read(LPCWSTR name, std::u16string* value) = 0;
  virtual HRESULT Write(LPCWSTR name, const std::u16string& value) = 0;

 protected:
  ~IPropertyBag() = default;
};

struct IEnumMoniker : IUnknown {
  static constexpr const IID& kIid = IID_IEnumMoniker;
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;  // S_FALSE when fewer came
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** copy) = 0;

 protected:
  ~IEnumMoniker() = default;
};

struct ICreateDevEnum : IUnknown {
  static constexpr const IID& kIid = IID_ICreateDevEnum;
  // S_FALSE and a null enumerator when the category has no device.
  virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers, DWORD flags) = 0;

 protected:
  ~ICreateDevEnum() = default;
};

// MK_E_SYNTAX (0x800401E4) when the name names nothing the platform knows.
inline constexpr HRESULT MK_E_SYNTAX = static_cast<HRESULT>(0x800401E4u);
ZEL_PLATFORM_API HRESULT CreateBindCtx(DWORD reserved, IBindCtx** context);
ZEL_PLATFORM_API HRESULT MkParseDisplayName(IBindCtx* context, LPCWSTR name, ULONG* eaten, IMoniker** moniker);
