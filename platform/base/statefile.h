// The package's own state files (registry hives, the device tree): read
// whole, replaced whole, and the quoted UTF-16 text their lines carry.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace zel {

// Reads `file` whole into `out`, at most `limit` + 1 bytes (what lies beyond
// a limit is the caller's to refuse). False when it cannot be read; then
// `*missing`, when asked, says whether it does not exist.
ZEL_PLATFORM_API bool ReadStateFile(const std::filesystem::path& file, std::string& out, bool* missing = nullptr,
                                    std::size_t limit = std::string::npos);

// A file replaced whole: the new contents go to a fresh temporary file
// beside it, which Commit flushes to disk and renames over the old one. A
// crash at any moment leaves the old file or the new one, never a part of
// one; a failure or a replacement never committed leaves the old file
// untouched and no temporary file behind.
class ZEL_PLATFORM_API FileReplacement {
 public:
  // Creates the temporary file for `file` (for the file a symbolic link
  // leads to, when `file` is one), first removing those that writers killed
  // mid-write left beside it. The new file keeps the old one's
  // permission bits; one that did not exist gets `mode` less the umask.
  // Check Ok(); when false, errno says why.
  explicit FileReplacement(std::filesystem::path file, unsigned mode = 0644);
  ~FileReplacement();  // removes the temporary file unless committed
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  bool Ok() const { return m_fd >= 0; }
  // Appends `bytes`; false with errno set when they could not all be written.
  bool Write(std::string_view bytes);
  // Flushes the new contents, renames them over the file and flushes the
  // folder. False with errno set when that failed (and the temporary file is
  // gone); false at once after a failed Write.
  bool Commit();

 private:
  std::filesystem::path m_file, m_temp;
  int m_fd = -1;
  int m_error = 0;
  bool m_keepMode = false;
  unsigned m_mode = 0;
};

// Replaces `file` by one holding `bytes`, as FileReplacement does. False with
// errno set on failure.
ZEL_PLATFORM_API bool ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                            unsigned mode = 0644);

// The package's own state files, replaced as ReplaceFileAtomically does.
// Callers writing the same file from several threads of one process
// serialise themselves.
inline bool ReplaceStateFile(const std::filesystem::path& file, std::string_view text) {
  return ReplaceFileAtomically(file, text);
}

// Moves a damaged `file` out of the way, to "<file>.damaged-<local time>"
// (a number added when that name is taken), so that what it held is kept
// when a fresh file replaces it. The new path, or empty (errno set) when it
// could not be moved.
ZEL_PLATFORM_API std::filesystem::path SetFileAside(const std::filesystem::path& file);

// An exclusive lock across processes on `file` (created when missing), held
// while the object lives; what several programs updating one state file
// take around their read-change-replace.
class ZEL_PLATFORM_API StateFileLock {
 public:
  explicit StateFileLock(const std::filesystem::path& file);
  ~StateFileLock();
  StateFileLock(const StateFileLock&) = delete;
  StateFileLock& operator=(const StateFileLock&) = delete;
  // False when the lock file could not be opened or locked.
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// Appends `text` in double quotes as UTF-8, one line's worth: backslash,
// quote, CR, LF and tab escaped, other controls and unpaired surrogates as
// \uXXXX.
ZEL_PLATFORM_API void AppendQuotedText(std::string& out, std::u16string_view text);

// Reads a quoted text written by AppendQuotedText, starting at the opening
// quote at `pos`; on success `pos` is past the closing quote and the answer
// is null, else the answer says what is wrong ("expected '\"'", "invalid
// UTF-8 in a string", "short \u escape", "bad \u escape", "unknown escape",
// "unterminated string", "string too long" beyond `limit` UTF-16 units).
ZEL_PLATFORM_API const char* ReadQuotedText(std::string_view line, std::size_t& pos, std::u16string& out,
                                            std::size_t limit = std::u16string::npos);

// 0..15 for a hexadecimal digit of either case, else -1.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace zel
