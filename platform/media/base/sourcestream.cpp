#include "platform/media/base/sourcestream.h"

#include <system_error>

// ---------------------------------------------------------------------------
// CSourceStream

CSourceStream::CSourceStream(const char16_t* objectName, HRESULT* result, CBaseFilter* filter, const char16_t* name)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), result, name) {}

CSourceStream::~CSourceStream() {
  // A filter destroyed while streaming (its graph released without a stop) still ends its thread.
  m_stop = true;
  WakeWaiters();
  if (m_pAllocator) m_pAllocator->Decommit();
  if (m_thread.joinable()) m_thread.join();
}

HRESULT CSourceStream::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (m_thread.joinable()) return S_OK;
  m_stop = false;
  try {
    m_thread = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error&) {
    CBaseOutputPin::Inactive();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSourceStream::Inactive() {
  m_stop = true;
  WakeWaiters();
  // Wakes a thread blocked for a buffer; it sees the stop and ends.
  const HRESULT hr = CBaseOutputPin::Inactive();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  return hr;
}

void CSourceStream::WakeWaiters() {
  { std::lock_guard lock(m_waitLock); }
  m_wake.notify_all();
}

bool CSourceStream::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_waitLock);
  m_wake.wait_until(lock, deadline, [&] { return m_stop.load(); });
  return !m_stop.load();
}

void CSourceStream::ThreadProc() {
  if (FAILED(OnThreadStartPlay())) {
    m_pFilter->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    return;
  }
  while (!m_stop) {
    zel::ComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) {
      if (!m_stop) m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
      break;
    }
    try {
      hr = FillBuffer(sample.Get());
    } catch (...) {
      hr = E_FAIL;
    }
    if (m_stop || hr == E_ABORT) break;
    if (FAILED(hr)) {
      m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
      break;
    }
    if (hr == S_FALSE) continue;
    // A paused live source fills but shows nothing.
    if (!m_pFilter->IsActive()) break;
    FILTER_STATE state = State_Stopped;
    m_pFilter->GetState(0, &state);
    if (state != State_Running) continue;
    try {
      hr = Deliver(sample.Get());
    } catch (...) {
      hr = E_FAIL;
    }
    // The filter that failed has reported it; a stopped peer only means the
    // graph is stopping. Either way this stream delivers no more.
    if (FAILED(hr)) break;
  }
  OnThreadDestroy();
}
