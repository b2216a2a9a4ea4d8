/*
 * Lends out a fixed pool of buffers and takes each one back when its last reference goes.
 * SetProperties fixes the count and size, Commit makes the samples, GetBuffer lends one, and the
 * sample's final Release calls SampleFree on the allocator. One mutex guards the committed flag,
 * the lists and the count of samples out; a sample's own fields have no lock, and just its
 * reference count is atomic. SetProperties must come before Commit, because Commit fails while the
 * buffer count is below 1.
 */
#include "platform/media/base/sample.h"

#include <algorithm>
#include <cstdlib>
#include <new>

// ---------------------------------------------------------------------------
// CMediaSample

CMediaSample::CMediaSample(Owner* owner, long size, long align) : m_owner(owner), m_size(size) {
  const auto a = static_cast<std::size_t>(std::max<long>(align, 16));
  // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up,
  // while m_size keeps what was asked. Size 100 with align 1 gives a = 16 and bytes = (100 + 15) /
  // 16 * 16 = 112.
  const std::size_t bytes = (static_cast<std::size_t>(std::max<long>(size, 1)) + a - 1) / a * a;
  m_storage = static_cast<BYTE*>(std::aligned_alloc(a, bytes));
  m_buffer = m_storage;
}

CMediaSample::~CMediaSample() { std::free(m_storage); }

HRESULT CMediaSample::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IMediaSample) return zel::GetInterface(this, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }

ULONG CMediaSample::Release() {
  const long left = m_refs.fetch_sub(1) - 1;
  // SampleFree may destroy this sample, so nothing but the local count is used after it.
  if (left == 0) m_owner->SampleFree(this);
  return static_cast<ULONG>(std::max(left, 0L));
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_buffer;
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  if (!m_timeValid) return static_cast<HRESULT>(0x80040249u);  // no time set
  *start = m_start;
  *end = m_end;
  return S_OK;
}

HRESULT CMediaSample::SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) {
  if (!start) {
    m_timeValid = false;
    return S_OK;
  }
  m_timeValid = true;
  m_start = *start;
  // With no end given the sample lasts one unit: start 1000 gives end 1001.
  m_end = end ? *end : *start + 1;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
  m_sync = sync != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
  m_discontinuity = discontinuity != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(long length) {
  if (length < 0 || length > m_size) return VFW_E_BUFFER_OVERFLOW;
  m_actual = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  *type = nullptr;
  if (!m_type) return S_FALSE;
  *type = CreateMediaType(m_type->Ptr());
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) {
    m_type.reset();
    return S_OK;
  }
  m_type = std::make_unique<CMediaType>(*type);
  return S_OK;
}

void CMediaSample::Reset() {
  // The buffer's bytes stay as the last user left them, though the length goes back to 0.
  m_timeValid = m_sync = m_discontinuity = false;
  m_actual = 0;
  m_type.reset();
}

// ---------------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator() : zel::CUnknown(nullptr) {}

CMemAllocator::~CMemAllocator() = default;

HRESULT CMemAllocator::Create(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  auto* a = new (std::nothrow) CMemAllocator();
  if (!a) return E_OUTOFMEMORY;
  return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

HRESULT CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object && iid == IID_IMemAllocator) return zel::GetInterface(static_cast<IMemAllocator*>(this), object);
  return zel::CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  std::lock_guard lock(m_lock);
  if (m_committed) return static_cast<HRESULT>(0x80040212u);    // already committed
  if (m_outstanding) return static_cast<HRESULT>(0x80040213u);  // buffers still out
  // A prefix is refused because a sample hands out the very start of its storage, with no room
  // before it.
  if (request->cBuffers < 1 || request->cbBuffer < 0 || request->cbAlign < 0 || request->cbPrefix != 0)
    return E_INVALIDARG;
  m_props = *request;
  if (m_props.cbAlign == 0) m_props.cbAlign = 1;
  m_all.clear();
  m_free.clear();
  *actual = m_props;
  return S_OK;
}

HRESULT CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
  if (!props) return E_POINTER;
  std::lock_guard lock(m_lock);
  *props = m_props;
  return S_OK;
}

HRESULT CMemAllocator::Commit() {
  std::lock_guard lock(m_lock);
  if (m_committed) return S_OK;
  if (m_props.cBuffers < 1) return static_cast<HRESULT>(0x80040210u);  // size not set
  if (m_all.empty() && m_outstanding == 0) {
    for (long i = 0; i < m_props.cBuffers; ++i) {
      auto sample = std::unique_ptr<CMediaSample>(new (std::nothrow) CMediaSample(this, m_props.cbBuffer, m_props.cbAlign));
      if (!sample || !sample->Valid()) {
        // All or nothing: one failed buffer drops those already made, and the allocator stays
        // uncommitted.
        m_all.clear();
        m_free.clear();
        return E_OUTOFMEMORY;
      }
      m_free.push_back(sample.get());
      m_all.push_back(std::move(sample));
    }
  }
  m_committed = true;
  return S_OK;
}

HRESULT CMemAllocator::Decommit() {
  {
    std::lock_guard lock(m_lock);
    m_committed = false;
    FreeIdle();
  }
  m_freed.notify_all();
  return S_OK;
}

void CMemAllocator::FreeIdle() {
  // Call with m_lock held. Samples still out are owned by m_all, so nothing is destroyed until the
  // count is 0; after a Decommit, the last SampleFree comes here again and does it.
  if (m_outstanding == 0) {
    m_free.clear();
    m_all.clear();
  }
}

HRESULT CMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  CMediaSample* s = nullptr;
  {
    std::unique_lock lock(m_lock);
    // There is no time limit. Decommit also ends the wait, so the flag is tested again before a
    // sample is taken.
    m_freed.wait(lock, [&] { return !m_committed || !m_free.empty(); });
    if (!m_committed) return VFW_E_NOT_COMMITTED;
    s = m_free.back();
    m_free.pop_back();
    ++m_outstanding;
  }
  // A sample out keeps its allocator alive.
  NonDelegatingAddRef();
  s->Reset();
  // An idle sample has count 0; this makes it 1, and the Release that undoes it sends the sample
  // back.
  s->AddRef();
  *sample = s;
  return S_OK;
}

// Does not take the sample back: that happens through the sample's last Release.
HRESULT CMemAllocator::ReleaseBuffer(IMediaSample* sample) { return sample ? S_OK : E_POINTER; }

void CMemAllocator::SampleFree(CMediaSample* sample) {
  {
    std::lock_guard lock(m_lock);
    --m_outstanding;
    if (m_committed)
      m_free.push_back(sample);
    else
      FreeIdle();
  }
  m_freed.notify_one();
  // Drops the reference GetBuffer took. It may be the last one and destroy the allocator, so it
  // comes after the lock is let go and the waiter is notified.
  NonDelegatingRelease();
}
