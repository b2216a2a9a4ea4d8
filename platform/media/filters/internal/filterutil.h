// What the platform's filters share: creating one as a built-in class, and
// reading the picture geometry of a video type.
#pragma once

#include <new>
#include <optional>

#include "platform/media/baseclasses.h"

namespace zel::media::filters {

// Creates filter `T` as T(owner, &result, args...) and answers its `iid`.
template <typename T, typename... Args>
HRESULT CreateFilter(IUnknown* outer, REFIID iid, void** object, const Args&... args) {
  if (!object) return E_POINTER;
  *object = nullptr;
  HRESULT hr = S_OK;
  T* filter = new (std::nothrow) T(outer, &hr, args...);
  if (!filter) return E_OUTOFMEMORY;
  filter->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = filter->NonDelegatingQueryInterface(iid, object);
  filter->NonDelegatingRelease();
  return hr;
}

// The largest picture side the filters take; keeps every size computation far
// inside 32 bits.
inline constexpr int kMaxPictureSide = 16384;

// A video picture as a type's video-info block describes it.
struct Picture {
  int width = 0;
  int height = 0;  // as stored: positive means bottom-up for RGB
  int bitCount = 0;
  int stride = 0;       // bytes per row: rows are packed, as the package's filters take them
  long frameBytes = 0;  // stride * |height|
};

// The picture of a video type with a whole video-info block, whole bytes per
// pixel and sides within limits; empty otherwise.
std::optional<Picture> PictureOf(const CMediaType& type);

// A sample's start time in seconds, 0 when it carries none.
double SampleSeconds(IMediaSample* sample);

}  // namespace zel::media::filters
