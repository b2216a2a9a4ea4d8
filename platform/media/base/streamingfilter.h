// What every filter with a streaming input shares: the filter's state lock,
// the receive lock held while a sample goes through, and a Stop that waits
// for that sample (see graph.h for the order the two are taken in).
#pragma once

#include "platform/media/base/filter.h"

class ZEL_PLATFORM_API CStreamingFilter : public CBaseFilter {
 public:
  CStreamingFilter(const char16_t* name, IUnknown* owner, REFCLSID clsid);
  ~CStreamingFilter() override;

  // Stops the pins, then waits for a sample still on its way through before
  // it returns.
  HRESULT Stop() override;

 protected:
  // Called by Stop under the receive lock, once no sample is going through.
  virtual void StreamStopped() {}

  // The filter's state; the pins share it.
  CCritSec m_csFilter;
  // Held while a sample goes through, so Stop waits for it.
  CCritSec m_csReceive;
};
