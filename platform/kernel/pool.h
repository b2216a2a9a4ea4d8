// Kernel pool stand-in for the camera's kernel libraries.
//
// The kernel libraries allocate only through these calls, tagged with a
// four-character pool tag. The pool keeps live counts and bytes per tag so that
// tests can prove every allocation of a call was returned, and can be told to
// fail allocations to drive the out-of-memory paths.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// A pool tag from its four characters as they read in memory: PoolTag("KCNw")
// is 0x774E434B.
constexpr ULONG PoolTag(const char (&s)[5]) {
  return static_cast<ULONG>(static_cast<unsigned char>(s[0])) |
         static_cast<ULONG>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<ULONG>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<ULONG>(static_cast<unsigned char>(s[3])) << 24;
}

// Null when the pool is exhausted (or told to fail). Memory is 16-byte aligned
// and not cleared. A request of 0 bytes gets a distinct block.
extern "C" ZEL_PLATFORM_API void* ExAllocatePoolWithTag(POOL_TYPE type, std::size_t bytes, ULONG tag);
// Frees a block of this pool; null is ignored. A pointer the pool did not hand
// out, or one freed twice, stops the process (the kernel would bug-check).
extern "C" ZEL_PLATFORM_API void ExFreePool(void* block);
extern "C" ZEL_PLATFORM_API void ExFreePoolWithTag(void* block, ULONG tag);

namespace zel::pool {

struct TagUsage {
  std::size_t liveBlocks = 0;
  std::size_t liveBytes = 0;
  std::size_t allocations = 0;  // successful, since the last ResetCounters
  std::size_t failures = 0;     // refused, since the last ResetCounters
};

ZEL_PLATFORM_API TagUsage Usage(ULONG tag);
// Live blocks of all tags.
ZEL_PLATFORM_API std::size_t LiveBlocks();
// Clears allocation and failure counts (live counts stay true).
ZEL_PLATFORM_API void ResetCounters();

// Refuse the next `count` allocations, whatever their tag.
ZEL_PLATFORM_API void FailNext(std::size_t count);
// Refuse allocations that come after the next `skip` successful ones, `count` times.
ZEL_PLATFORM_API void FailAfter(std::size_t skip, std::size_t count);
// Refuse every allocation of one tag until cleared.
ZEL_PLATFORM_API void FailTag(ULONG tag, bool fail);
// Removes every failure instruction.
ZEL_PLATFORM_API void ClearFailures();

}  // namespace zel::pool
