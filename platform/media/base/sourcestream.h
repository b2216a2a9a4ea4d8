// The output pin of a live source and its streaming thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/media/base/pins.h"

// The output pin of a live source: one streaming thread that calls FillBuffer
// for each sample and delivers it while the filter runs.
class ZEL_PLATFORM_API CSourceStream : public CBaseOutputPin {
 public:
  CSourceStream(const char16_t* objectName, HRESULT* result, CBaseFilter* filter, const char16_t* name);
  ~CSourceStream() override;

  // Fills one sample, waiting for the next frame as a device would. S_OK
  // delivers it; S_FALSE skips it (a dropped frame); a failure ends streaming
  // with EC_ERRORABORT; E_ABORT ends it quietly (the device left; the filter
  // has told the graph).
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  // Called on the streaming thread before the first and after the last sample.
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  virtual void OnThreadDestroy() {}

  HRESULT Active() override;
  HRESULT Inactive() override;

  // True once Stop was asked; FillBuffer waits should end early then.
  bool StopRequested() const { return m_stop.load(); }
  // Wakes a FillBuffer that waits in WaitFor.
  void WakeWaiters();

 protected:
  // Waits until `deadline` or a stop; false when stopping.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  void ThreadProc();

  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::mutex m_waitLock;
  std::condition_variable m_wake;
};
