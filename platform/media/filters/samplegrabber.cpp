// The sample grabber: passes every sample on unchanged and shows it to the
// application on the way, through a callback or a kept copy of the last one.
// Its input takes only the type the application asked for, so the graph
// inserts whatever converter makes the stream that type.
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/media/filters/internal/create.h"
#include "platform/media/filters/internal/filterutil.h"
#include "platform/media/samplegrabber.h"

namespace zel::media::filters {
namespace {

class SampleGrabber final : public CTransInPlaceFilter, public ISampleGrabber {
 public:
  SampleGrabber(IUnknown* outer, HRESULT* result)
      : CTransInPlaceFilter(u"Sample Grabber", outer, CLSID_SampleGrabber, result, false) {}

  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_ISampleGrabber) return GetInterface(static_cast<ISampleGrabber*>(this), object);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CheckInputType(const CMediaType* type) override {
    if (!type) return E_POINTER;
    std::lock_guard guard(m_settingsLock);
    return m_wanted.Matches(type->Get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT Transform(IMediaSample* sample) override {
    if (m_oneShot.load() && m_oneShotDone.exchange(true)) return S_FALSE;
    BYTE* bytes = nullptr;
    if (FAILED(sample->GetPointer(&bytes))) return E_POINTER;
    const long length = sample->GetActualDataLength();
    if (m_bufferSamples.load()) Keep(bytes, length);
    CAutoLock calling(m_callbackLock);
    // The callback's answer is its own business: the stream goes on.
    if (m_callback) {
      const double time = SampleSeconds(sample);
      if (m_callbackWhich == 0)
        m_callback->SampleCB(time, sample);
      else
        m_callback->BufferCB(time, bytes, length);
    }
    return S_OK;
  }

  HRESULT StartStreaming() override {
    m_oneShotDone.store(false);
    return S_OK;
  }

  // ISampleGrabber
  HRESULT SetOneShot(BOOL oneShot) override {
    m_oneShot.store(oneShot != FALSE);
    m_oneShotDone.store(false);
    return S_OK;
  }
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    if (type->cbFormat != 0 && !type->pbFormat) return E_INVALIDARG;
    CMediaType copy(*type);
    if (copy.Get().cbFormat != type->cbFormat) return E_OUTOFMEMORY;
    std::lock_guard guard(m_settingsLock);
    m_wanted = std::move(copy);
    return S_OK;
  }
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    CAutoLock lock(m_csFilter);
    CBasePin* input = GetPin(0);
    if (!input || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CopyMediaType(type, input->CurrentMediaType().Ptr());
  }
  HRESULT SetBufferSamples(BOOL buffer) override {
    m_bufferSamples.store(buffer != FALSE);
    return S_OK;
  }
  HRESULT GetCurrentBuffer(long* size, long* buffer) override {
    if (!size) return E_POINTER;
    std::lock_guard guard(m_bufferLock);
    if (!m_hasKept) return VFW_E_WRONG_STATE;
    const long kept = static_cast<long>(m_kept.size());
    if (!buffer) {
      *size = kept;
      return S_OK;
    }
    if (*size < kept) return E_OUTOFMEMORY;
    if (kept > 0) std::memcpy(buffer, m_kept.data(), m_kept.size());
    *size = kept;
    return S_OK;
  }
  // Samples are not kept, only their bytes.
  HRESULT GetCurrentSample(IMediaSample** sample) override {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    return E_NOTIMPL;
  }
  HRESULT SetCallback(ISampleGrabberCB* callback, long which) override {
    if (which != 0 && which != 1) return E_INVALIDARG;
    // Waits for a call in progress, so the old callback is not called after this.
    CAutoLock calling(m_callbackLock);
    m_callback = ComPtr<ISampleGrabberCB>(callback);
    m_callbackWhich = which;
    return S_OK;
  }

 private:
  void Keep(const BYTE* bytes, long length) {
    std::lock_guard guard(m_bufferLock);
    const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
    m_kept.resize(n);
    if (n > 0) std::memcpy(m_kept.data(), bytes, n);
    m_hasKept = true;
  }

  std::mutex m_settingsLock;
  CMediaType m_wanted;
  std::atomic<bool> m_oneShot{false};
  std::atomic<bool> m_oneShotDone{false};
  std::atomic<bool> m_bufferSamples{false};
  std::mutex m_bufferLock;
  std::vector<BYTE> m_kept;
  bool m_hasKept = false;
  // Re-entrant, so a callback may change the callback.
  CCritSec m_callbackLock;
  ComPtr<ISampleGrabberCB> m_callback;
  long m_callbackWhich = 0;
};

}  // namespace

HRESULT CreateSampleGrabber(IUnknown* outer, REFIID iid, void** object) {
  return CreateFilter<SampleGrabber>(outer, iid, object);
}

}  // namespace zel::media::filters
