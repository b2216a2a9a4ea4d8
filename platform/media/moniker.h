// A moniker: the name of an object (a device, a filter, a registered graph)
// that can be bound to the object it names.
#pragma once

#include "platform/com/unknown.h"

inline constexpr IID IID_IMoniker = zel::MakeGuid("{0000000F-0000-0000-C000-000000000046}");
inline constexpr IID IID_IBindCtx = zel::MakeGuid("{0000000E-0000-0000-C000-000000000046}");

// The context of a binding operation; it carries nothing here but keeps the shape of the calls.
struct IBindCtx : IUnknown {
  static constexpr const IID& kIid = IID_IBindCtx;

 protected:
  ~IBindCtx() = default;
};

struct IMoniker : IUnknown {
  static constexpr const IID& kIid = IID_IMoniker;
  // The object named (a device's filter: IID_IBaseFilter), with a reference.
  virtual HRESULT BindToObject(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
  // The object's storage: IID_IPropertyBag for a device's properties.
  virtual HRESULT BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
  // CoTaskMemAlloc'd text, freed by the receiver with CoTaskMemFree.
  virtual HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, LPWSTR* name) = 0;
  // S_OK when both name the same object, else S_FALSE.
  virtual HRESULT IsEqual(IMoniker* other) = 0;

 protected:
  ~IMoniker() = default;
};
