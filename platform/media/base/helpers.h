// What the base classes' sources share: names copied into fixed arrays and
// the enumerator of media types.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/base/types.h"
#include "platform/media/internal/snapshotenum.h"

namespace zel::media::base {

inline void CopyName(WCHAR* target, std::size_t capacity, const std::u16string& name) {
  const std::size_t n = std::min(name.size(), capacity - 1);
  std::copy_n(name.data(), n, target);
  target[n] = 0;
}

inline HRESULT HandOutType(const CMediaType& type, AM_MEDIA_TYPE** out) {
  *out = CreateMediaType(type.Ptr());
  return *out ? S_OK : E_OUTOFMEMORY;
}

using CEnumMediaTypesImpl = SnapshotEnum<IEnumMediaTypes, AM_MEDIA_TYPE*, CMediaType, HandOutType>;

inline HRESULT MakeTypeEnum(std::vector<CMediaType> types, IEnumMediaTypes** out) {
  return CEnumMediaTypesImpl::Create(std::move(types), out);
}

}  // namespace zel::media::base
