// Load and Save: byte-order marks, the declared encoding, nulls, byte order,
// UTF-8 detection and code-page conversion, each step logged.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/statefile.h"
#include "platform/base/wtext.h"
#include "utility/xml/xmlengine.h"

namespace zel::xml {
namespace {

// Largest file whose text the 32-bit offsets can index.
constexpr off_t kMaxFileSize = 0x7FFFFFF0;

void LogFileError(ResultLog& log, DWORD code) {
  // The system's text, at most 100 characters, up to its first line end.
  std::u16string msg = SystemErrorMessage(code);
  const std::size_t eol = msg.find_first_of(u"\r\n");
  if (eol != std::u16string::npos) msg.resize(eol);
  if (msg.size() > 100) msg.resize(100);
  log.Add(u"file_error", {{u"msg", msg}, {u"n", Decimal(code)}});
}

void LogErrno(ResultLog& log) { LogFileError(log, SetLastErrorFromErrno()); }

class File {
 public:
  File(const char16_t* path, int flags) {
    const std::filesystem::path p = WideToPath(path ? std::u16string_view(path) : std::u16string_view());
    do m_fd = ::open(p.c_str(), flags | O_CLOEXEC, 0666);
    while (m_fd < 0 && errno == EINTR);
  }
  ~File() {
    if (m_fd >= 0) ::close(m_fd);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  // Closes now so that a failing close can be reported.
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0 || errno == EINTR;
  }
  bool ReadAt(char* out, std::size_t size, off_t offset) {
    while (size > 0) {
      const ssize_t got = ::pread(m_fd, out, size, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) {
        errno = EIO;  // the file shrank under us
        return false;
      }
      out += got;
      size -= static_cast<std::size_t>(got);
      offset += got;
    }
    return true;
  }
 private:
  int m_fd = -1;
};

// Lead bytes announce their continuation bytes by their clear bits; every
// announced byte must be there with its top bit set.
bool LooksLikeUtf8(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n && b[i]; ++i) {
    if (b[i] < 0x80) continue;
    if (!(b[i] & 0x40)) return false;
    std::size_t more;
    if (!(b[i] & 0x20)) more = 1;
    else if (!(b[i] & 0x10)) more = 2;
    else if (!(b[i] & 0x08)) more = 3;
    else return false;
    for (std::size_t k = 1; k <= more; ++k)
      if (i + k >= n || !(b[i + k] & 0x80)) return false;
    i += more;
  }
  return true;
}

// Files rarely hold nulls: find the first one (memchr for bytes) before
// compacting, so that a file without any is only read. Answers how many went.
template <typename Unit>
std::size_t RemoveZeros(Unit* units, std::size_t& size) {
  const Unit* zero = std::char_traits<Unit>::find(units, size, Unit{0});
  if (!zero) return 0;
  std::size_t kept = static_cast<std::size_t>(zero - units);
  for (std::size_t i = kept + 1; i < size; ++i)
    if (units[i]) units[kept++] = units[i];
  const std::size_t removed = size - kept;
  size = kept;
  return removed;
}

std::size_t RemoveZeros(std::u16string& text) {
  std::size_t size = text.size();
  const std::size_t removed = RemoveZeros(text.data(), size);
  text.resize(size);
  return removed;
}

void LogLength(ResultLog& log, const char16_t* record, std::u16string_view encoding, std::size_t length) {
  log.Add(record, {{u"encoding", encoding}, {u"length", Decimal(static_cast<std::int64_t>(length))}});
}

void LogNulls(ResultLog& log, std::size_t removed) {
  if (removed) log.AddNumber(u"nulls_removed", u"count", static_cast<std::int64_t>(removed));
}

bool IsUtf32Name(std::u16string_view encoding) { return encoding.starts_with(u"UTF-32"); }

// UTF-16 to the bytes of a code page; a code page this system cannot
// convert is written as the ANSI code page.
std::string ToCodePage(UINT cp, std::u16string_view text, std::u16string_view encoding, bool* lost) {
  std::string out;
  if (IsUtf32Name(encoding)) return WideToUtf32(text, encoding == u"UTF-32BE", lost);
  if (!WideToMultiByte(cp, text, out, lost)) WideToMultiByte(0, text, out, lost);
  return out;
}

}  // namespace

bool XmlEngine::Load(const char16_t* path) {
  m_resultLog.clear();
  ResultLog log(&m_resultLog);
  const bool read = ReadFile(path, log);
  if (!read) m_text.clear();
  ParseDocument();
  return read && IsWellFormed();
}

bool XmlEngine::Save(const char16_t* path) {
  m_resultLog.clear();
  ResultLog log(&m_resultLog);
  return WriteFile(path, log);
}

bool XmlEngine::ReadFile(const char16_t* path, ResultLog& log) {
  File file(path, O_RDONLY);
  if (!file.ok()) {
    LogErrno(log);
    return false;
  }
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) {
    LogErrno(log);
    return false;
  }
  if (st.st_size > kMaxFileSize) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    LogFileError(log, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  std::string head(std::min<std::size_t>(size, 1024), '\0');
  if (!file.ReadAt(head.data(), head.size(), 0)) {
    LogErrno(log);
    return false;
  }

  m_docFlags &= ~kBomMask;
  std::u16string encoding;
  std::size_t mark = 0;
  bool wide = false;
  for (const ByteOrderMark& bom : kByteOrderMarkTable) {
    if (head.size() >= static_cast<std::size_t>(bom.length) &&
        std::memcmp(head.data(), bom.bytes, static_cast<std::size_t>(bom.length)) == 0) {
      m_docFlags |= bom.flag;
      encoding = bom.encoding;
      wide = bom.flag != kBomUtf8;
      mark = static_cast<std::size_t>(bom.length);
      log.Add(u"bom");
      break;
    }
  }
  // Without a mark, "<" as one 32-bit unit says UTF-32 (what Save writes
  // for a document that declares it); else the declaration decides.
  bool utf32 = false;
  if (!mark) {
    if (head.size() >= 4 && std::memcmp(head.data(), "<\0\0\0", 4) == 0) {
      utf32 = true;
      encoding = u"UTF-32";
    } else if (head.size() >= 4 && std::memcmp(head.data(), "\0\0\0<", 4) == 0) {
      utf32 = true;
      encoding = u"UTF-32BE";
    } else {
      encoding = DeclaredEncoding(Utf8ToUtf16(head));
      if (encoding.empty() && !head.empty() && head[0] == '<') encoding = u"UTF-8";
    }
  }

  // Read over at once, so not cleared first.
  std::size_t dataSize = size - mark;
  const auto buffer = std::make_unique_for_overwrite<char[]>(dataSize);
  if (!file.ReadAt(buffer.get(), dataSize, static_cast<off_t>(mark))) {
    LogErrno(log);
    return false;
  }
  const std::string_view data(buffer.get(), dataSize);

  if (wide) {
    std::u16string units(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                       static_cast<unsigned char>(data[2 * i + 1]) << 8);
    LogLength(log, u"read", encoding, units.size());
    LogNulls(log, RemoveZeros(units));
    if (m_docFlags & kBomUtf16Be) {
      for (char16_t& u : units) u = static_cast<char16_t>(u << 8 | u >> 8);
      log.Add(u"endian_swap");
    }
    m_text = std::move(units);
  } else if (utf32) {
    LogLength(log, u"read", encoding, data.size() / 4);
    m_text = Utf32ToWide(data, encoding == u"UTF-32BE");
    LogNulls(log, RemoveZeros(m_text));
    LogLength(log, u"converted_to", u"UTF-16", m_text.size());
  } else {
    const std::size_t nulls = RemoveZeros(buffer.get(), dataSize);
    const std::string_view bytes(buffer.get(), dataSize);
    const bool detect = encoding.empty();
    if (detect && LooksLikeUtf8(bytes)) encoding = u"UTF-8";
    LogLength(log, u"read", encoding, bytes.size() + nulls);
    LogNulls(log, nulls);
    if (detect) log.Add(u"utf8_detection");
    const UINT cp = CodePageOfEncoding(encoding);
    if (cp == kCodePageUtf32 || cp == kCodePageUtf32Be) {
      m_text = Utf32ToWide(bytes, cp == kCodePageUtf32Be);
    } else if (!MultiByteToWide(cp, bytes, m_text)) {
      MultiByteToWide(0, bytes, m_text);  // a code page this system lacks: read as ANSI
    }
    LogLength(log, u"converted_to", u"UTF-16", m_text.size());
  }
  if (m_text.size() > static_cast<std::size_t>(kMaxFileSize)) m_text.resize(static_cast<std::size_t>(kMaxFileSize));
  if (!file.Close()) LogErrno(log);
  return true;
}

bool XmlEngine::WriteFile(const char16_t* path, ResultLog& log) {
  // The old file stays whole until the new one is complete on the disk: a
  // program killed while saving must not leave a cut-off document.
  FileReplacement file(WideToPath(path ? std::u16string_view(path) : std::u16string_view()), 0666);
  if (!file.Ok()) {
    LogErrno(log);
    return false;
  }
  std::string bytes;
  std::u16string encoding;
  std::size_t units = 0;
  const ByteOrderMark* bom = nullptr;
  for (const ByteOrderMark& row : kByteOrderMarkTable)
    if (m_docFlags & row.flag) {
      bom = &row;
      break;
    }
  if (bom) {
    bytes.assign(reinterpret_cast<const char*>(bom->bytes), static_cast<std::size_t>(bom->length));
    encoding = bom->encoding;
    log.Add(u"bom");
  } else {
    encoding = DeclaredEncoding(m_text);
    if (encoding.empty()) encoding = u"UTF-8";
  }
  if (bom && bom->flag != kBomUtf8) {
    const bool swap = bom->flag == kBomUtf16Be;
    bytes.reserve(bytes.size() + m_text.size() * 2);
    for (char16_t u : m_text) {
      const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      bytes += swap ? hi : lo;
      bytes += swap ? lo : hi;
    }
    if (swap) log.Add(u"endian_swap");
    units = m_text.size();
  } else {
    const UINT cp = CodePageOfEncoding(encoding);
    LogLength(log, u"converted_from", u"UTF-16", m_text.size());
    bool lost = false;
    const std::string converted = ToCodePage(cp, m_text, encoding, CannotReportLoss(cp) ? nullptr : &lost);
    if (lost) log.Add(u"conversion_loss");
    bytes += converted;
    units = IsUtf32Name(encoding) ? converted.size() / 4 : converted.size();
  }
  if (!file.Write(bytes)) {
    LogErrno(log);
    return false;
  }
  LogLength(log, u"write", encoding, units);
  if (!file.Commit()) {
    LogErrno(log);
    return false;
  }
  return true;
}

}  // namespace zel::xml
