// Finding what a test or benchmark builds its graph from: the first device
// of a category, bound to its filter, and a filter's first pin of a direction.
#pragma once

#include <string>

#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/media/devices.h"
#include "platform/media/graph.h"

namespace zel::test {

// The first device of `category`, bound; null when there is none. `path`, when
// given, receives its "DevicePath".
inline ComPtr<IBaseFilter> BindFirstDevice(REFGUID category, std::u16string* path = nullptr) {
  ComPtr<ICreateDevEnum> devices;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devices.GetVoidAddressOf())))
    return {};
  ComPtr<IEnumMoniker> monikers;
  if (devices->CreateClassEnumerator(category, monikers.GetAddressOf(), 0) != S_OK) return {};
  ComPtr<IMoniker> moniker;
  ULONG fetched = 0;
  if (monikers->Next(1, moniker.GetAddressOf(), &fetched) != S_OK) return {};
  if (path) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.GetVoidAddressOf())) ||
        FAILED(bag->Read(u"DevicePath", path)))
      return {};
  }
  ComPtr<IBaseFilter> filter;
  if (FAILED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.GetVoidAddressOf()))) return {};
  return filter;
}

// The filter's first pin of direction `dir`; null when it has none.
inline ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION dir) {
  ComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.GetAddressOf()))) return {};
  for (;;) {
    ComPtr<IPin> pin;
    ULONG fetched = 0;
    if (pins->Next(1, pin.GetAddressOf(), &fetched) != S_OK) return {};
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    if (d == dir) return pin;
  }
}

}  // namespace zel::test
