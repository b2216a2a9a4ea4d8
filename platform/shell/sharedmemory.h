// Named shared memory: an area of bytes that programs of one user on one
// platform root open by the same name and all see the same contents.
//
// A name is machine-wide on the original platform; here it belongs to the
// platform root and the user, so two users or two test roots never share an
// area by accident. The POSIX object is "/zel-<uid>-<hash of the root>-<name>",
// with every byte of the name outside [A-Za-z0-9._-] written as %XX.
//
// Two steps, each failable on its own, as callers report them separately:
// SharedMemory::Create opens (or creates) the area, SharedMemory::Map maps it.
// A new area reads zero; opening an existing one keeps its contents (an
// existing area smaller than asked for is grown, the new bytes zero). The area
// lives while some program holds a handle or a view of it: the last one to let
// go removes it, and one left behind by a program that was killed is started
// afresh by the next Create, so no program reads values that no running
// program set. (Each user holds a shared lock on the area; whoever can turn
// it into an exclusive one is the only user left.)
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace zel {

class SharedMemoryView;
struct SharedArea;

class ZEL_PLATFORM_API SharedMemory {
 public:
  // Opens the area `name` of `size` bytes, creating it when missing. Empty on
  // failure with last error set: ERROR_INVALID_NAME for an empty name or one
  // too long for the system, ERROR_INVALID_PARAMETER for size 0, else the
  // error of the failed call (ERROR_ACCESS_DENIED, ...).
  static std::optional<SharedMemory> Create(std::u16string_view name, std::size_t size);
  // Removes the area's name; open handles and views keep working. False with
  // last error (ERROR_FILE_NOT_FOUND) when there was none.
  static bool Remove(std::u16string_view name);
  // The POSIX object name Create would use; empty (last error set) when the
  // name is invalid or the platform root cannot be had.
  static std::string ObjectName(std::u16string_view name);

  SharedMemory(SharedMemory&&) noexcept = default;
  SharedMemory& operator=(SharedMemory&&) noexcept = default;

  // True when the area was there, in use by another handle, before Create
  // (ERROR_ALREADY_EXISTS, as the system says it).
  bool AlreadyExisted() const { return m_existed; }
  std::size_t Size() const { return m_size; }

  // Maps the whole area for reading and writing. Empty with last error set on
  // failure; the handle stays usable.
  std::optional<SharedMemoryView> Map() const;

 private:
  SharedMemory(std::shared_ptr<const SharedArea> area, std::size_t size, bool existed)
      : m_area(std::move(area)), m_size(size), m_existed(existed) {}

  // Shared with the views, so the area stays while any of them is open.
  std::shared_ptr<const SharedArea> m_area;
  std::size_t m_size = 0;
  bool m_existed = false;
};

// A mapping of a shared area, unmapped with the object.
class ZEL_PLATFORM_API SharedMemoryView {
 public:
  SharedMemoryView(SharedMemoryView&& other) noexcept;
  SharedMemoryView& operator=(SharedMemoryView&& other) noexcept;
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;
  ~SharedMemoryView();

  void* Data() const { return m_data; }
  std::size_t Size() const { return m_size; }

 private:
  friend class SharedMemory;
  SharedMemoryView(void* data, std::size_t size, std::shared_ptr<const SharedArea> area)
      : m_data(data), m_size(size), m_area(std::move(area)) {}
  void Unmap();

  void* m_data = nullptr;
  std::size_t m_size = 0;
  std::shared_ptr<const SharedArea> m_area;
};

// The seams for the two system calls that can fail for reasons a test cannot
// arrange: tests replace them. Same contracts as shm_open and mmap. Each
// setter installs its function (nullptr: the real one) and answers the
// previous one.
using ShmOpenFunction = int (*)(const char* name, int flags, mode_t mode);
using MmapFunction = void* (*)(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
ZEL_PLATFORM_API ShmOpenFunction SetShmOpenFunction(ShmOpenFunction function);
ZEL_PLATFORM_API MmapFunction SetMmapFunction(MmapFunction function);

}  // namespace zel
