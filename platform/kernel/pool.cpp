/*
 * Serves tagged memory blocks from the C++ heap, each behind a hidden header, and books them by
 * tag and address in one state under one mutex. An allocation first consults the failure settings,
 * then takes heap memory, then records the block. A free looks the pointer up among the live
 * blocks before it reads the header, then takes the block off the books and returns the memory.
 * The test controls at the end change the same state the allocator reads.
 */
#include "platform/kernel/pool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace {

// Each block carries a header, so frees can be counted by tag. Live blocks are
// also kept in a set, so a bad free is caught before its header is touched.
struct alignas(16) BlockHeader {
  // The alignment makes the header's size a multiple of 16, so the block that starts right behind
  // it is 16-byte aligned too.
  std::size_t bytes;
  ULONG tag;
};

struct PoolState {
  std::mutex lock;
  std::unordered_map<ULONG, zel::pool::TagUsage> usage;
  std::size_t liveBlocks = 0;
  std::size_t failNext = 0;
  std::size_t skipBeforeFail = 0;
  std::size_t failAfterCount = 0;
  std::set<ULONG> failingTags;
  std::unordered_set<const void*> live;
};

PoolState& State() {
  static PoolState* state = new PoolState;  // outlives every library's unload
  return *state;
}

[[noreturn]] void BugCheck(const char* what, const void* block) {
  std::fprintf(stderr, "kernel pool: %s (block %p)\n", what, block);
  std::abort();
}

// Call with the lock held, since it uses up the counters. A failing tag is refused without
// touching them, and FailNext is spent before FailAfter begins to count. After FailAfter(2, 1) two
// allocations pass, the third is refused and the fourth passes.
bool ShouldFail(PoolState& s, ULONG tag) {
  if (s.failingTags.contains(tag)) return true;
  if (s.failNext > 0) {
    --s.failNext;
    return true;
  }
  if (s.failAfterCount > 0) {
    if (s.skipBeforeFail > 0) {
      --s.skipBeforeFail;
      return false;
    }
    --s.failAfterCount;
    return true;
  }
  return false;
}

}  // namespace

void* ExAllocatePoolWithTag(POOL_TYPE, std::size_t bytes, ULONG tag) {
  PoolState& s = State();
  {
    std::lock_guard guard(s.lock);
    if (ShouldFail(s, tag)) {
      ++s.usage[tag].failures;
      return nullptr;
    }
  }
  // The limit also keeps the rounding sum below from overflowing.
  if (bytes > (std::size_t{1} << 40)) return nullptr;
  // aligned_alloc wants a multiple of the alignment: with a 16-byte header, 20 bytes become (16 +
  // 20 + 15) / 16 * 16 = 48.
  auto* header = static_cast<BlockHeader*>(std::aligned_alloc(16, (sizeof(BlockHeader) + bytes + 15) / 16 * 16));
  if (!header) {
    std::lock_guard guard(s.lock);
    ++s.usage[tag].failures;
    return nullptr;
  }
  header->bytes = bytes;
  header->tag = tag;
  std::lock_guard guard(s.lock);
  s.live.insert(header + 1);
  auto& u = s.usage[tag];
  ++u.liveBlocks;
  u.liveBytes += bytes;
  ++u.allocations;
  ++s.liveBlocks;
  return header + 1;
}

void ExFreePool(void* block) {
  if (!block) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  PoolState& s = State();
  {
    std::lock_guard guard(s.lock);
    if (s.live.erase(block) == 0) BugCheck("block not from this pool or freed twice", block);
    auto& u = s.usage[header->tag];
    --u.liveBlocks;
    u.liveBytes -= header->bytes;
    --s.liveBlocks;
  }
  std::free(header);
}

void ExFreePoolWithTag(void* block, ULONG tag) {
  if (!block) return;
  {
    PoolState& s = State();
    std::lock_guard guard(s.lock);
    if (!s.live.contains(block)) BugCheck("block not from this pool or freed twice", block);
    if ((static_cast<const BlockHeader*>(block) - 1)->tag != tag) BugCheck("block freed with another tag", block);
  }
  // ExFreePool takes the same mutex, which is not recursive, so the guard above must have ended.
  ExFreePool(block);
}

namespace zel::pool {

TagUsage Usage(ULONG tag) {
  PoolState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.usage.find(tag);
  return it == s.usage.end() ? TagUsage{} : it->second;
}

std::size_t LiveBlocks() {
  PoolState& s = State();
  std::lock_guard guard(s.lock);
  return s.liveBlocks;
}

void ResetCounters() {
  PoolState& s = State();
  std::lock_guard guard(s.lock);
  for (auto& [tag, u] : s.usage) u.allocations = u.failures = 0;
}

void FailNext(std::size_t count) {
  PoolState& s = State();
  std::lock_guard guard(s.lock);
  s.failNext = count;
}

void FailAfter(std::size_t skip, std::size_t count) {
  PoolState& s = State();
  std::lock_guard guard(s.lock);
  s.skipBeforeFail = skip;
  s.failAfterCount = count;
}

void FailTag(ULONG tag, bool fail) {
  PoolState& s = State();
  std::lock_guard guard(s.lock);
  if (fail)
    s.failingTags.insert(tag);
  else
    s.failingTags.erase(tag);
}

void ClearFailures() {
  PoolState& s = State();
  std::lock_guard guard(s.lock);
  s.failNext = s.skipBeforeFail = s.failAfterCount = 0;
  s.failingTags.clear();
}

}  // namespace zel::pool
