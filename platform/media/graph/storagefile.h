// The bytes of a storage file: named streams in one container.
//
// Layout, little-endian: the 8-byte magic "ZELSTG1\n", a 32-bit stream
// count, then per stream a 16-bit name length in UTF-16 code units, the name,
// a 32-bit data length and the data. Streams are in ascending order of their
// names (by code unit), each name once. Nothing may follow the last stream.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace zel::media {

using StorageStreams = std::map<std::u16string, std::vector<BYTE>>;

// Files beyond this are refused before they are read.
inline constexpr std::size_t kMaxStorageFileBytes = 256u << 20;

// False (and `streams` untouched) for anything that is not exactly such a
// container: a wrong magic, lengths past the end, empty, repeated or
// unordered names, trailing bytes.
ZEL_PLATFORM_API bool ParseStorageImage(std::span<const BYTE> bytes, StorageStreams& streams);
ZEL_PLATFORM_API std::vector<BYTE> SerializeStorageImage(const StorageStreams& streams);

}  // namespace zel::media
