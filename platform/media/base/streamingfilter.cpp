/*
 * Stops the base filter first, then waits for the receive lock and calls StreamStopped while
 * holding it.
 */
#include "platform/media/base/streamingfilter.h"

CStreamingFilter::CStreamingFilter(const char16_t* name, IUnknown* owner, REFCLSID clsid)
    : CBaseFilter(name, owner, &m_csFilter, clsid) {}

CStreamingFilter::~CStreamingFilter() = default;

HRESULT CStreamingFilter::Stop() {
  const HRESULT hr = CBaseFilter::Stop();
  CAutoLock wait(m_csReceive);
  StreamStopped();
  return hr;
}
