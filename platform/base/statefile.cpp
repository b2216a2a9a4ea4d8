/*
 * Reads and replaces whole files, sets damaged ones aside, locks across processes, and writes and
 * parses quoted text. A replacement goes from the constructor through Ok and its Write calls to
 * Commit. Its state lies in two fields: m_fd is -1 when there is nothing to write to, and m_temp
 * is empty when there is nothing to remove. ReadQuotedText undoes the escapes that
 * AppendQuotedText produces.
 */
#include "platform/base/statefile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <utility>

#include "platform/base/descriptor.h"
#include "platform/base/wtext.h"

namespace zel {
namespace fs = std::filesystem;
namespace {

// Temporary files of writers killed before they could finish are removed by
// the next writer of the same file; one of a writer still running stays.
void RemoveLeftovers(const fs::path& file) {
  const std::string prefix = file.filename().string() + ".tmp-";
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const char* digits = name.c_str() + prefix.size();
    char* stop = nullptr;
    // strtol tells an overflow only through errno, so it must start at zero.
    errno = 0;
    const long pid = std::strtol(digits, &stop, 10);
    // For "hive.tmp-4321-0" the number is 4321 and `stop` rests on the hyphen; names of another
    // shape are left alone. So are this process's own files, which another thread may still be
    // writing.
    if (stop == digits || *stop != '-' || errno != 0 || pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 delivers nothing and only tests for the process. ESRCH alone shows that it is gone;
    // EPERM, for one, means it runs under another user.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace

bool ReadStateFile(const fs::path& file, std::string& out, bool* missing, std::size_t limit) {
  if (missing) *missing = false;
  out.clear();
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (missing) *missing = errno == ENOENT;
    return false;
  }
  return ReadAll(fd.Get(), out, limit);
}

FileReplacement::FileReplacement(fs::path file, unsigned mode) : m_file(std::move(file)) {
  if (!m_file.has_filename()) {
    // No system call has failed yet, so errno is set by hand: an empty path or one that ends in a
    // separator names no file.
    errno = m_file.empty() ? ENOENT : EISDIR;
    return;
  }
  // A link stays a link: the file it leads to is the one replaced.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(m_file, ec))) {
    fs::path target = fs::canonical(m_file, ec);
    if (!ec) m_file = std::move(target);
  }
  struct stat old {};
  if (::stat(m_file.c_str(), &old) == 0) {
    m_keepMode = true;
    // The mask drops the file type and keeps the permission, set-id and sticky bits. Commit
    // applies them with fchmod, because the mode given to open is cut by the umask.
    m_mode = old.st_mode & 07777;
  }
  RemoveLeftovers(m_file);
  // A name of its own per writer, so two writers never share a temporary file.
  static std::atomic<unsigned> serial{0};
  // O_EXCL refuses an existing name instead of opening it, and the next serial is then tried. Any
  // other error ends the loop at once.
  for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
    m_temp = m_file.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
    do m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0 && errno != EEXIST) break;
  }
  // Without this the destructor would unlink a name this object never created.
  if (m_fd < 0) m_temp.clear();
}

FileReplacement::~FileReplacement() {
  const int error = errno;  // what a failed step said stays the caller's to read
  if (m_fd >= 0) ::close(m_fd);
  if (!m_temp.empty()) ::unlink(m_temp.c_str());
  errno = error;
}

bool FileReplacement::Write(std::string_view bytes) {
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  // The first failure sticks: later calls write nothing and give the same errno, so no bytes can
  // follow a gap, and Commit discards the file.
  if (m_error == 0 && !WriteAll(m_fd, bytes)) m_error = errno ? errno : EIO;
  if (m_error != 0) errno = m_error;
  return m_error == 0;
}

bool FileReplacement::Commit() {
  if (m_fd < 0) {
    errno = EBADF;
    return false;
  }
  // Each step up to the rename runs only while `error` is 0, except the close, which must happen
  // either way. Mode and data are flushed before the rename; otherwise a crash could leave the
  // final name on incomplete contents.
  int error = m_error;
  if (error == 0 && m_keepMode && ::fchmod(m_fd, static_cast<mode_t>(m_mode)) != 0) error = errno;
  if (error == 0 && ::fsync(m_fd) != 0) error = errno;
  // The data is on the disk already; a close interrupted still closed.
  if (::close(m_fd) != 0 && error == 0 && errno != EINTR) error = errno;
  // Keeps the destructor from closing a number that may since have been reused, and makes a later
  // Write or Commit fail with EBADF.
  m_fd = -1;
  if (error == 0 && ::rename(m_temp.c_str(), m_file.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(m_temp.c_str());
    m_temp.clear();
    errno = error;
    return false;
  }
  m_temp.clear();
  const fs::path folder = m_file.parent_path().empty() ? fs::path(".") : m_file.parent_path();
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Makes the rename itself durable. Its result is not reported, since the new file is already in
  // place.
  if (dir) ::fsync(dir.Get());
  return true;
}

bool ReplaceFileAtomically(const fs::path& file, std::string_view bytes, unsigned mode) {
  FileReplacement replacement(file, mode);
  // A step that fails skips the rest; the destructor then removes the temporary file and preserves
  // errno.
  return replacement.Ok() && replacement.Write(bytes) && replacement.Commit();
}

fs::path SetFileAside(const fs::path& file) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
  const std::string base = file.string() + ".damaged-" + stamp;
  // The stamp counts whole seconds, so names can collide; the second try ends in "-2", the last in
  // "-100".
  for (int n = 1; n <= 100; ++n) {
    const fs::path aside = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    // Never over an earlier damaged copy: each may be the only one of its kind.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EINVAL) {
      // A file system that cannot promise it: look first, then move.
      struct stat taken {};
      if (::lstat(aside.c_str(), &taken) == 0) continue;
      if (::rename(file.c_str(), aside.c_str()) == 0) return aside;
    }
    // Only a taken name is worth another try.
    if (errno != EEXIST) return {};
  }
  return {};
}

StateFileLock::StateFileLock(const fs::path& file) : m_fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (m_fd < 0) return;
  // Waits until the lock is granted; a signal merely restarts the wait.
  while (::flock(m_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(m_fd);
      m_fd = -1;
      return;
    }
  }
}

StateFileLock::~StateFileLock() {
  // Closing releases the lock. The file stays: if it were unlinked, one process could lock the old
  // file while another locks a new one of the same name.
  if (m_fd >= 0) ::close(m_fd);
}

void AppendQuotedText(std::string& out, std::u16string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool pairs = high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (c == u'\\') out += "\\\\";
    else if (c == u'"') out += "\\\"";
    else if (c == u'\n') out += "\\n";
    else if (c == u'\r') out += "\\r";
    else if (c == u'\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF && !pairs)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else if (pairs) {
      out += Utf16ToUtf8(text.substr(i, 2));
      ++i;
    } else {
      out += Utf16ToUtf8(text.substr(i, 1));
    }
  }
  out.push_back('"');
}

const char* ReadQuotedText(std::string_view line, std::size_t& pos, std::u16string& out, std::size_t limit) {
  out.clear();
  if (pos >= line.size() || line[pos] != '"') return "expected '\"'";
  std::size_t at = pos + 1;
  // `runStart` marks the first byte not yet converted. In "ab\n" the backslash flushes "ab", the
  // escape adds a line feed, and the closing quote finds an empty run. Cutting at a quote or
  // backslash cannot split a character, as the bytes of a multi-byte UTF-8 sequence are all 0x80
  // or above.
  std::size_t runStart = at;
  // Plain runs go over whole; only their UTF-8 must be sound.
  auto flush = [&]() -> bool {
    if (at > runStart) {
      bool malformed = false;
      out += Utf8ToUtf16(line.substr(runStart, at - runStart), &malformed);
      if (malformed) return false;
    }
    return true;
  };
  while (at < line.size()) {
    const char c = line[at];
    if (c == '"') {
      if (!flush()) return "invalid UTF-8 in a string";
      if (out.size() > limit) return "string too long";
      // `pos` moves only here, so on an error it still points at the opening quote, though `out`
      // may hold part of the text.
      pos = at + 1;
      return nullptr;
    }
    if (c != '\\') {
      ++at;
      continue;
    }
    if (!flush()) return "invalid UTF-8 in a string";
    // A backslash that ends the line is reported as an unterminated string.
    if (++at >= line.size()) break;
    switch (line[at++]) {
      case '\\': out += u'\\'; break;
      case '"': out += u'"'; break;
      case 'n': out += u'\n'; break;
      case 'r': out += u'\r'; break;
      case 't': out += u'\t'; break;
      case 'u': {
        if (at + 4 > line.size()) return "short \\u escape";
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
          const int h = HexDigit(line[at++]);
          if (h < 0) return "bad \\u escape";
          // Each digit shifts the earlier ones up four bits: "00E9" goes 0, 0, 0xE, 0xE9.
          v = v << 4 | static_cast<unsigned>(h);
        }
        // Stored as one unit without a pairing check, so the unpaired surrogates AppendQuotedText
        // escaped come back unchanged.
        out += static_cast<char16_t>(v);
        break;
      }
      default: return "unknown escape";
    }
    if (out.size() > limit) return "string too long";
    runStart = at;
  }
  return "unterminated string";
}

}  // namespace zel
