// A pin's category, answered through IKsPropertySet as the capture-graph
// builder asks for it. A pin derives from this and supplies IUnknown.
#pragma once

#include <cstring>

#include "platform/media/capture.h"

namespace zel::media {

// Property sets and properties a pin does not know.
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = HRESULT_FROM_WIN32(1170);
inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = HRESULT_FROM_WIN32(1168);
inline constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;

class PinCategory : public IKsPropertySet {
 public:
  explicit PinCategory(const GUID& category) : m_category(category) {}

  // The category is fixed: it can be read, not set.
  HRESULT Set(REFGUID set, DWORD, void*, DWORD, void*, DWORD) override {
    return set == AMPROPSETID_Pin ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
  }
  // `data` null asks only for the size, in `*returned`.
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataBytes, DWORD* returned) override {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!data && !returned) return E_POINTER;
    if (returned) *returned = sizeof(GUID);
    if (!data) return S_OK;
    if (dataBytes < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(data, &m_category, sizeof(GUID));
    return S_OK;
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }

 protected:
  ~PinCategory() = default;

 private:
  GUID m_category;
};

}  // namespace zel::media
