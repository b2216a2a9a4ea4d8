// What the two filter objects share around their passes: the same type
// negotiation (24-bit RGB video with a video-info header, agreed only while
// stopped), the same registration pins, and the sample's bytes for the pass.
#pragma once

#include <cstddef>

#include "platform/media/baseclasses.h"

namespace zel::filters {

// Any type on either pin: the filters are inserted by class identifier, never
// picked by intelligent connection.
inline constexpr REGPINTYPES kAnyType = {&GUID_NULL, &GUID_NULL};
inline constexpr REGFILTERPINS kInPlacePins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &kAnyType},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, &kAnyType},
};

// S_OK for RGB24 video while `filter` is stopped; E_INVALIDARG otherwise.
// The size is never read from the type: the application sets it.
inline HRESULT CheckRgb24Input(const CBaseFilter& filter, const CMediaType* type) {
  if (filter.IsStopped() && type->Major() == MEDIATYPE_Video && type->Sub() == MEDIASUBTYPE_RGB24) return S_OK;
  return E_INVALIDARG;
}

// The input side of CompleteConnect after the base agreed: the pass walks
// rows as a video-info header lays them out, so any other format block is
// refused after the fact.
inline HRESULT CheckVideoInfoInput(const CBasePin* input) {
  if (!input || !input->IsConnected()) return E_FAIL;
  return input->CurrentMediaType().FormatType() == FORMAT_VideoInfo ? S_OK : E_FAIL;
}

// The sample's data and length; false when its buffer cannot be had (the
// frame is then dropped).
inline bool SampleBytes(IMediaSample* sample, BYTE** data, std::size_t* length) {
  *data = nullptr;
  if (FAILED(sample->GetPointer(data)) || !*data) return false;
  const long actual = sample->GetActualDataLength();
  *length = actual > 0 ? static_cast<std::size_t>(actual) : 0;
  return true;
}

}  // namespace zel::filters
