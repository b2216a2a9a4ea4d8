// How the AVI multiplexer writes into the file writer: positioned writes, as
// the multiplexer goes back to fill in its header and appends its index at
// the end, and a last call that gives the file its final length.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

inline constexpr IID IID_IFileWriterStream = zel::MakeGuid("{5A4C0C06-6B1D-4E0A-9C3F-2D7A1B5E8F40}");

struct IFileWriterStream : IUnknown {
  static constexpr const IID& kIid = IID_IFileWriterStream;
  // Writes all of `bytes` at `offset`; a failure carries the system's reason (disk full, ...).
  virtual HRESULT WriteAt(std::uint64_t offset, const BYTE* bytes, ULONG count) = 0;
  // Has the disk's room for the file up to `end` taken before it is written.
  // A failure carries the system's reason (disk full, ...): the file must end
  // within the room taken before.
  virtual HRESULT Reserve(std::uint64_t end) = 0;
  // The file ends at `end`; the writer closes it.
  virtual HRESULT Finish(std::uint64_t end) = 0;

 protected:
  ~IFileWriterStream() = default;
};
