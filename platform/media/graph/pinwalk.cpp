/*
 * Walks a filter's pins through COM enumeration and answers questions about one pin at a time. The
 * searches build on the smaller helpers: they take the list from Pins, test each entry and return
 * the first match as an owning pointer. A null filter or pin is accepted throughout and gives an
 * empty result or false. References and media types that COM hands over are taken into a ComPtr or
 * freed on the spot, so callers own just what they are given.
 */
#include "platform/media/graph/pinwalk.h"

#include "platform/com/cocreate.h"

namespace zel::media::graph {

std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> e;
  if (!filter || FAILED(filter->EnumPins(e.GetAddressOf())) || !e) return pins;
  IPin* pin = nullptr;
  ULONG fetched = 0;
  // Both tests are needed: a pin is taken only when the call reports full success and one item was
  // really delivered.
  while (e->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
    ComPtr<IPin> held;
    // Next already added a reference for us, so the pointer is attached; copying it in would count
    // it twice and leak the pin.
    held.Attach(pin);
    pins.push_back(std::move(held));
  }
  return pins;
}

bool PinDirectionIs(IPin* pin, PIN_DIRECTION direction) {
  PIN_DIRECTION d{};
  return pin && SUCCEEDED(pin->QueryDirection(&d)) && d == direction;
}

ComPtr<IPin> ConnectedPeer(IPin* pin) {
  ComPtr<IPin> peer;
  if (pin && FAILED(pin->ConnectedTo(peer.GetAddressOf()))) peer.Reset();
  return peer;
}

bool IsConnected(IPin* pin) { return static_cast<bool>(ConnectedPeer(pin)); }

ComPtr<IBaseFilter> PinFilter(IPin* pin) {
  ComPtr<IBaseFilter> filter;
  PIN_INFO info{};
  // QueryPinInfo returns pFilter with a reference added, which the result takes over.
  if (pin && SUCCEEDED(pin->QueryPinInfo(&info))) filter.Attach(info.pFilter);
  return filter;
}

std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  // The name is all that is wanted here, but the reference that came with the info must still be
  // given back.
  if (info.pFilter) info.pFilter->Release();
  // Ends the text even if the pin filled the whole array.
  info.achName[MAX_PIN_NAME - 1] = 0;
  return info.achName;
}

GUID PinCategory(IPin* pin) {
  ComPtr<IKsPropertySet> props;
  GUID category = GUID_NULL;
  DWORD returned = 0;
  if (pin && SUCCEEDED(pin->QueryInterface(IID_IKsPropertySet, props.GetVoidAddressOf())) && props &&
      SUCCEEDED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category,
                           &returned)) &&
      returned == sizeof category)
    return category;
  return GUID_NULL;
}

bool PinCarriesMajor(IPin* pin, const GUID& major) {
  if (!pin) return false;
  AM_MEDIA_TYPE mt{};
  // A connected pin is judged by its connection alone, even if it offers other types too.
  if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
    const bool match = mt.majortype == major;
    FreeMediaType(mt);
    return match;
  }
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.GetAddressOf())) || !types) return false;
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  bool match = false;
  while (!match && types->Next(1, &type, &fetched) == S_OK && fetched == 1) {
    match = type->majortype == major;
    DeleteMediaType(type);
  }
  return match;
}

ComPtr<IPin> FirstFreePin(IBaseFilter* filter, PIN_DIRECTION direction) {
  for (auto& pin : Pins(filter))
    if (PinDirectionIs(pin.Get(), direction) && !IsConnected(pin.Get())) return pin;
  return {};
}

ComPtr<IPin> PinByName(IBaseFilter* filter, std::u16string_view name) {
  for (auto& pin : Pins(filter))
    if (PinName(pin.Get()) == name) return pin;
  return {};
}

IUnknown* Identity(IUnknown* object) {
  if (!object) return nullptr;
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) || !identity)
    return nullptr;
  identity->Release();  // the caller's reference keeps it alive
  return identity;
}

CLSID FilterClass(IBaseFilter* filter) {
  CLSID clsid = CLSID_NULL;
  if (filter && FAILED(filter->GetClassID(&clsid))) clsid = CLSID_NULL;
  return clsid;
}

}  // namespace zel::media::graph
