// The recording chain's file writer: it writes the stream samples of the
// AVI multiplexer at their byte positions in the file the user chose, and
// takes the disk's room ahead of them (see the multiplexer for how a full
// disk ends a recording).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/base/descriptor.h"
#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/media/baseclasses.h"
#include "platform/media/filters/internal/create.h"
#include "platform/media/filters/internal/filestream.h"
#include "platform/media/filters/internal/filterutil.h"

namespace zel::media::filters {
namespace {

class FileWriter;

class WriterInput final : public CBaseInputPin, public IFileWriterStream {
 public:
  WriterInput(FileWriter* writer, CCritSec* lock, HRESULT* hr);
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IFileWriterStream) return GetInterface(static_cast<IFileWriterStream*>(this), object);
    return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type->Major() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // A stream sample's start time is its byte position in the file.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT WriteAt(std::uint64_t offset, const BYTE* bytes, ULONG count) override;
  HRESULT Reserve(std::uint64_t end) override;
  HRESULT Finish(std::uint64_t end) override;

 private:
  FileWriter* m_writer;
};

class FileWriter final : public CBaseFilter, public IFileSinkFilter {
 public:
  // The file grows by at least this much while the disk gives it, so that it
  // is taken in few, large pieces.
  static constexpr std::uint64_t kGrowStep = 1u << 20;

  FileWriter(IUnknown* outer, HRESULT* hr) : CBaseFilter(u"File Writer", outer, &m_lock, CLSID_FileWriter) {
    m_input = std::make_unique<WriterInput>(this, &m_lock, hr);
  }
  ~FileWriter() override {
    CloseFile();
    m_input.reset();
  }
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_input.get() : nullptr; }

  HRESULT SetFileName(LPCWSTR file, const AM_MEDIA_TYPE*) override {
    if (!file) return E_POINTER;
    CAutoLock lock(m_lock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    m_name = file;
    return S_OK;
  }
  HRESULT GetCurFile(LPWSTR* file, AM_MEDIA_TYPE* type) override {
    if (!file) return E_POINTER;
    CAutoLock lock(m_lock);
    *file = static_cast<LPWSTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(char16_t)));
    if (!*file) return E_OUTOFMEMORY;
    std::copy(m_name.begin(), m_name.end(), *file);
    (*file)[m_name.size()] = 0;
    if (type) *type = AM_MEDIA_TYPE{};
    return S_OK;
  }

  // The file opens when the graph leaves Stopped: an existing file is
  // written into (a preallocated capture file keeps its blocks) and cut to
  // its new length when finished.
  HRESULT Pause() override {
    CAutoLock lock(m_lock);
    if (IsStopped()) {
      const HRESULT hr = OpenFile();
      if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
  }

  HRESULT WriteAt(std::uint64_t offset, const BYTE* bytes, ULONG count) {
    std::lock_guard lock(m_fileLock);
    if (!m_fd) return VFW_E_WRONG_STATE;
    while (count > 0) {
      const ssize_t n = ::pwrite(m_fd.Get(), bytes, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? HresultFromErrno(errno) : HRESULT_FROM_WIN32(ERROR_DISK_FULL);
      bytes += n;
      offset += static_cast<std::uint64_t>(n);
      count -= static_cast<ULONG>(n);
    }
    return S_OK;
  }
  // A whole step (a share of the file, at least kGrowStep) while the disk
  // gives one; once it refuses, exactly what is asked, so nothing the disk
  // still has is left unused. A file system that cannot allocate ahead is
  // written without taking room.
  HRESULT Reserve(std::uint64_t end) {
    std::lock_guard lock(m_fileLock);
    if (!m_fd) return VFW_E_WRONG_STATE;
    if (end <= m_room) return S_OK;
    if (!m_stepRefused) {
      const std::uint64_t step = (end + end / 64 + kGrowStep - 1) / kGrowStep * kGrowStep;
      const int error = Allocate(step);
      if (error == 0) return S_OK;
      if (error == EOPNOTSUPP || error == EINVAL) {
        m_room = UINT64_MAX;
        return S_OK;
      }
      m_stepRefused = true;
    }
    const int error = Allocate(end);
    return error == 0 ? S_OK : HresultFromErrno(error);
  }
  HRESULT Finish(std::uint64_t end) {
    std::lock_guard lock(m_fileLock);
    if (!m_fd) return VFW_E_WRONG_STATE;
    HRESULT hr = S_OK;
    if (::ftruncate(m_fd.Get(), static_cast<off_t>(end)) != 0) hr = HresultFromErrno(errno);
    if (::fsync(m_fd.Get()) != 0 && SUCCEEDED(hr) && errno != EINVAL) hr = HresultFromErrno(errno);
    m_fd.Reset();
    return hr;
  }

 private:
  HRESULT OpenFile() {
    std::lock_guard lock(m_fileLock);
    m_fd.Reset();
    if (m_name.empty()) return E_UNEXPECTED;
    const std::filesystem::path path = MapSystemPath(m_name);
    if (path.empty()) return E_INVALIDARG;
    m_fd.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!m_fd) return HresultFromErrno(errno);
    m_room = 0;
    m_stepRefused = false;
    return S_OK;
  }
  void CloseFile() {
    std::lock_guard lock(m_fileLock);
    m_fd.Reset();
  }
  // The file's blocks up to `end`; the error number when the disk refuses.
  int Allocate(std::uint64_t end) {
    int error = 0;
    do {
      error = ::posix_fallocate(m_fd.Get(), 0, static_cast<off_t>(end));
    } while (error == EINTR);
    if (error == 0) m_room = end;
    return error;
  }

  CCritSec m_lock;
  std::unique_ptr<WriterInput> m_input;
  std::u16string m_name;
  std::mutex m_fileLock;
  UniqueFd m_fd;
  std::uint64_t m_room = 0;
  bool m_stepRefused = false;
};

WriterInput::WriterInput(FileWriter* writer, CCritSec* lock, HRESULT* hr)
    : CBaseInputPin(u"File Writer input", writer, lock, hr, u"in"), m_writer(writer) {}

HRESULT WriterInput::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME start = 0, end = 0;
  if (FAILED(sample->GetTime(&start, &end)) || start < 0) return E_INVALIDARG;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  return m_writer->WriteAt(static_cast<std::uint64_t>(start), data, static_cast<ULONG>(sample->GetActualDataLength()));
}
HRESULT WriterInput::WriteAt(std::uint64_t offset, const BYTE* bytes, ULONG count) {
  return m_writer->WriteAt(offset, bytes, count);
}
HRESULT WriterInput::Reserve(std::uint64_t end) { return m_writer->Reserve(end); }
HRESULT WriterInput::Finish(std::uint64_t end) { return m_writer->Finish(end); }
}  // namespace

HRESULT CreateFileWriter(IUnknown* outer, REFIID iid, void** object) {
  return CreateFilter<FileWriter>(outer, iid, object);
}

}  // namespace zel::media::filters
