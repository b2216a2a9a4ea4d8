// Storage files: named streams kept in memory and written to the file as one
// container (storagefile.h). A transacted storage writes only on Commit; a
// direct one after every change.
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/base/statefile.h"
#include "platform/com/comptr.h"
#include "platform/com/unknownbase.h"
#include "platform/media/graph/storagefile.h"
#include "platform/media/rot.h"

namespace zel::media::graph {
namespace {

constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
// The longest stream name, in UTF-16 code units (the terminating zero not counted).
constexpr std::size_t kMaxStreamName = 31;

// The low two bits hold the access mode, where read is 0, write 1 and read-write 2. STGM_CREATE |
// STGM_READWRITE is 0x1002, and masking leaves 2, so it counts as writable.
bool Writable(DWORD mode) { return (mode & 0x3) != STGM_READ; }

// What a storage and its streams share: the streams' bytes and where they go.
struct Contents {
  std::filesystem::path path;
  // Set once when the storage is created or opened; streams check it again on each write.
  bool writable = false;
  bool transacted = false;
  StorageStreams streams;

  // Writes through a temporary file flushed before it replaces the old one,
  // so a failed write or a kill leaves the old file whole.
  HRESULT WriteFile() const {
    // The whole container is built in memory and measured before the file is touched. The limit
    // covers headers and names as well as data, so several streams that each fit can still be
    // refused together.
    const std::vector<BYTE> image = SerializeStorageImage(streams);
    if (image.size() > kMaxStorageFileBytes) return STG_E_MEDIUMFULL;
    const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    FileReplacement file(path);
    if (!file.Ok()) return STG_E_ACCESSDENIED;
    if (!file.Write(bytes) || !file.Commit()) return STG_E_WRITEFAULT;
    return S_OK;
  }

  // Called after each change to the streams. In a direct storage every call rewrites the whole
  // file, so many small writes cost far more than one large one.
  HRESULT Changed() const { return transacted ? S_OK : WriteFile(); }
};

// A cursor over one named stream. It holds the shared contents and a name, not the bytes, so it
// stays usable after its storage is released, and two streams opened on one name see each other's
// writes while keeping separate positions.
class CStream final : public CUnknown, public IStream {
 public:
  CStream(std::shared_ptr<Contents> contents, std::u16string name)
      : CUnknown(nullptr), m_contents(std::move(contents)), m_name(std::move(name)) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IStream) return GetInterface(static_cast<IStream*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT Read(void* data, ULONG bytes, ULONG* read) override {
    if (read) *read = 0;
    if (!data && bytes) return E_POINTER;
    const std::vector<BYTE>& s = m_contents->streams[m_name];
    // The position can lie past the end, because CreateStream may empty a stream that another
    // object still has open; the comparison keeps the subtraction from wrapping. With 10 bytes,
    // position 8 and a request for 4, n is 2.
    const std::size_t n = m_position < s.size() ? std::min<std::size_t>(bytes, s.size() - m_position) : 0;
    if (n) std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(m_position), n, static_cast<BYTE*>(data));
    m_position += n;
    if (read) *read = static_cast<ULONG>(n);
    // A short read is S_FALSE, not an error; the caller learns the length from `read`. Asking for
    // zero bytes gives S_OK even at the end.
    return n == bytes ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* data, ULONG bytes, ULONG* written) override {
    if (written) *written = 0;
    if (!data && bytes) return E_POINTER;
    if (!m_contents->writable) return STG_E_ACCESSDENIED;
    std::vector<BYTE>& s = m_contents->streams[m_name];
    // Checked before the resize, so a refused write changes neither the bytes nor the position.
    if (m_position + bytes > kMaxStorageFileBytes) return STG_E_MEDIUMFULL;
    // Grows only when the write runs past the end; overwriting in the middle keeps the tail. If
    // the stream was emptied while the position stood at 10, writing 4 bytes makes it 14 long with
    // ten leading zeros.
    if (s.size() < m_position + bytes) s.resize(m_position + bytes);
    std::copy_n(static_cast<const BYTE*>(data), bytes, s.begin() + static_cast<std::ptrdiff_t>(m_position));
    m_position += bytes;
    if (written) *written = bytes;
    // In a direct storage the result is that of the file write. The bytes in memory and the
    // position have already moved on by then, and `written` is set even if the file could not be
    // written.
    return m_contents->Changed();
  }

 private:
  std::shared_ptr<Contents> m_contents;
  std::u16string m_name;
  std::size_t m_position = 0;
};

// Hands out streams over one shared Contents. Streams are looked up by exact name, so case
// matters.
class CStorage final : public CUnknown, public IStorage {
 public:
  explicit CStorage(std::shared_ptr<Contents> contents) : CUnknown(nullptr), m_contents(std::move(contents)) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IStorage) return GetInterface(static_cast<IStorage*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CreateStream(LPCWSTR name, DWORD mode, DWORD, DWORD, IStream** stream) override {
    if (!name || !stream) return E_POINTER;
    *stream = nullptr;
    const std::u16string key = name;
    // The length limit also keeps names well within the 16-bit length field of the container.
    if (key.empty() || key.size() > kMaxStreamName) return STG_E_INVALIDNAME;
    if (!m_contents->writable || !Writable(mode)) return STG_E_ACCESSDENIED;
    auto it = m_contents->streams.find(key);
    // Without STGM_CREATE an existing stream is left alone; with it, the stream is emptied and
    // reused.
    if (it != m_contents->streams.end() && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    // The index adds a missing stream, and the clear empties one that was there, so both cases end
    // with zero bytes.
    m_contents->streams[key].clear();
    const HRESULT hr = m_contents->Changed();
    if (FAILED(hr)) return hr;
    return Open(key, stream);
  }

  HRESULT OpenStream(LPCWSTR name, void*, DWORD mode, DWORD, IStream** stream) override {
    if (!name || !stream) return E_POINTER;
    *stream = nullptr;
    // A writable stream needs a writable storage; a read-only request works on either kind.
    if (Writable(mode) && !m_contents->writable) return STG_E_ACCESSDENIED;
    if (!m_contents->streams.contains(name)) return STG_E_FILENOTFOUND;
    return Open(name, stream);
  }

  HRESULT Commit(DWORD) override {
    if (!m_contents->writable) return STG_E_ACCESSDENIED;
    // Writes the full container whether or not the storage is transacted.
    return m_contents->WriteFile();
  }

 private:
  HRESULT Open(const std::u16string& name, IStream** stream) {
    auto* s = new (std::nothrow) CStream(m_contents, name);
    if (!s) return E_OUTOFMEMORY;
    return s->NonDelegatingQueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
  }

  std::shared_ptr<Contents> m_contents;
};

// Wraps filled-in contents in a storage object for both entry points below. Callers set the path,
// the flags and any parsed streams first.
HRESULT Hand(std::shared_ptr<Contents> contents, IStorage** storage) {
  auto* s = new (std::nothrow) CStorage(std::move(contents));
  if (!s) return E_OUTOFMEMORY;
  return s->NonDelegatingQueryInterface(IID_IStorage, reinterpret_cast<void**>(storage));
}

}  // namespace
}  // namespace zel::media::graph

using zel::media::graph::Contents;

HRESULT StgCreateDocfile(LPCWSTR path, DWORD mode, DWORD, IStorage** storage) {
  if (!path || !storage) return E_POINTER;
  *storage = nullptr;
  // A new storage has to be written, so a read-only mode makes no sense here.
  if (!zel::media::graph::Writable(mode)) return E_INVALIDARG;
  auto contents = std::make_shared<Contents>();
  contents->path = zel::MapSystemPath(path);
  if (contents->path.empty()) return zel::media::graph::STG_E_PATHNOTFOUND;
  contents->writable = true;
  contents->transacted = (mode & STGM_TRANSACTED) != 0;
  std::error_code ec;
  // Refused before anything is written, so an existing file survives. With STGM_CREATE a direct
  // storage replaces it at once, while a transacted one leaves it in place until Commit.
  if (std::filesystem::exists(contents->path, ec) && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
  const std::filesystem::path parent = contents->path.parent_path();
  // Missing folders are not created. An empty parent means a bare file name, which has no folder
  // to check.
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) return zel::media::graph::STG_E_PATHNOTFOUND;
  // A transacted file appears only when committed.
  const HRESULT hr = contents->Changed();
  // A direct storage has by now written its empty container, 12 bytes of magic and a zero count,
  // so an unwritable place shows up here and not at the first stream.
  if (FAILED(hr)) return hr;
  return zel::media::graph::Hand(std::move(contents), storage);
}

HRESULT StgOpenStorage(LPCWSTR path, IStorage*, DWORD mode, void*, DWORD, IStorage** storage) {
  if (!path || !storage) return E_POINTER;
  *storage = nullptr;
  auto contents = std::make_shared<Contents>();
  contents->path = zel::MapSystemPath(path);
  contents->writable = zel::media::graph::Writable(mode);
  contents->transacted = (mode & STGM_TRANSACTED) != 0;
  std::error_code ec;
  // Folders and other non-regular files are answered like missing ones.
  if (contents->path.empty() || !std::filesystem::is_regular_file(contents->path, ec)) return STG_E_FILENOTFOUND;
  const auto size = std::filesystem::file_size(contents->path, ec);
  if (ec) return zel::media::graph::STG_E_READFAULT;
  // A file that is not one of ours: the same answer as a file that exists but is no storage.
  if (size > zel::media::kMaxStorageFileBytes) return STG_E_FILEALREADYEXISTS;
  // The size was checked above, so this never allocates more than the container limit.
  std::vector<BYTE> bytes(size);
  std::ifstream in(contents->path, std::ios::binary);
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return zel::media::graph::STG_E_READFAULT;
  // An empty file fails here too, since it lacks the magic.
  if (!zel::media::ParseStorageImage(bytes, contents->streams)) return STG_E_FILEALREADYEXISTS;
  return zel::media::graph::Hand(std::move(contents), storage);
}
