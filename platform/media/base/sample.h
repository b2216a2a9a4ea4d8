// Media samples and the allocator that hands them out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/unknownbase.h"
#include "platform/media/base/types.h"

// A sample of an allocator: a buffer with its times, flags and length.
class ZEL_PLATFORM_API CMediaSample final : public IMediaSample {
 public:
  class Owner {
   public:
    // The last reference went: take the sample back.
    virtual void SampleFree(CMediaSample* sample) = 0;

   protected:
    ~Owner() = default;
  };
  CMediaSample(Owner* owner, long size, long align);
  ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetPointer(BYTE** buffer) override;
  long GetSize() override { return m_size; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  long GetActualDataLength() override { return m_actual; }
  HRESULT SetActualDataLength(long length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;

  bool Valid() const { return m_buffer != nullptr; }
  // Clears times, flags and type for the next use.
  void Reset();

 private:
  Owner* m_owner;
  std::atomic<long> m_refs{0};
  BYTE* m_storage = nullptr;
  BYTE* m_buffer = nullptr;
  long m_size;
  long m_actual = 0;
  REFERENCE_TIME m_start = 0, m_end = 0;
  bool m_timeValid = false, m_sync = false, m_discontinuity = false;
  std::unique_ptr<CMediaType> m_type;
};

// An allocator of a fixed number of equal buffers. GetBuffer waits for a free
// one; Decommit wakes the waiters and frees buffers as they come back.
class ZEL_PLATFORM_API CMemAllocator final : public zel::CUnknown, public IMemAllocator, CMediaSample::Owner {
 public:
  static HRESULT Create(IMemAllocator** allocator);
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

  HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

 private:
  CMemAllocator();
  ~CMemAllocator() override;
  void SampleFree(CMediaSample* sample) override;
  void FreeIdle();

  std::mutex m_lock;
  std::condition_variable m_freed;
  ALLOCATOR_PROPERTIES m_props{};
  bool m_committed = false;
  long m_outstanding = 0;
  std::vector<std::unique_ptr<CMediaSample>> m_all;
  std::vector<CMediaSample*> m_free;
};
