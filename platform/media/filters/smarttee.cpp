// The smart tee: splits one stream into a capture and a preview stream for a
// device that has no preview pin of its own. The capture stream gets every
// sample as it came; the preview stream gets the same picture without time
// stamps, in a copy of its own whenever the capture side is connected too, so
// that an in-place effect on the preview can never reach the recording.
#include <cstring>

#include "platform/media/filters/internal/create.h"
#include "platform/media/filters/internal/filterutil.h"
#include "platform/media/internal/pincategory.h"

namespace zel::media::filters {
namespace {

class SmartTee;

// Same type in every field a connection depends on.
bool SameType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype ||
      a.cbFormat != b.cbFormat)
    return false;
  return a.cbFormat == 0 || (a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

class TeeInputPin final : public CBaseInputPin {
 public:
  TeeInputPin(SmartTee* tee, CCritSec* lock, HRESULT* result);
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT Receive(IMediaSample* sample) override;

 private:
  SmartTee* m_tee;
};

class TeeOutputPin final : public CBaseOutputPin, public PinCategory {
 public:
  TeeOutputPin(SmartTee* tee, CCritSec* lock, HRESULT* result, const char16_t* name, const GUID& category);
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // A copy of `sample` in a buffer of this pin's allocator, without times;
  // empty when no buffer can be had or it is too small (the frame is dropped).
  ComPtr<IMediaSample> Copy(IMediaSample* sample);

 private:
  SmartTee* m_tee;
};

// One input, two outputs: not a transform, but the lock pair and the Stop
// that waits for a sample on its way out are the same.
class SmartTee final : public CStreamingFilter {
 public:
  SmartTee(IUnknown* outer, HRESULT* result)
      : CStreamingFilter(u"Smart Tee", outer, CLSID_SmartTee),
        m_input(this, &m_csFilter, result),
        m_capture(this, &m_csFilter, result, u"Capture", PIN_CATEGORY_CAPTURE),
        m_preview(this, &m_csFilter, result, u"Preview", PIN_CATEGORY_PREVIEW) {}

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    switch (n) {
      case 0: return &m_input;
      case 1: return &m_capture;
      case 2: return &m_preview;
      default: return nullptr;
    }
  }

  const TeeInputPin& Input() const { return m_input; }
  bool OutputConnected() const { return m_capture.IsConnected() || m_preview.IsConnected(); }
  const CMediaType* OutputType() const {
    if (m_capture.IsConnected()) return &m_capture.CurrentMediaType();
    if (m_preview.IsConnected()) return &m_preview.CurrentMediaType();
    return nullptr;
  }

  HRESULT Deliver(IMediaSample* sample) {
    CAutoLock busy(m_csReceive);
    const bool capture = m_capture.IsConnected();
    const bool preview = m_preview.IsConnected();
    ComPtr<IMediaSample> previewSample;
    if (preview) {
      if (capture) {
        // Copied before the capture side sees the sample, so the copy is the
        // picture as it came whatever the capture chain does.
        previewSample = m_preview.Copy(sample);
      } else {
        previewSample = ComPtr<IMediaSample>(sample);
        previewSample->SetTime(nullptr, nullptr);
      }
    }
    const HRESULT captureResult = capture ? m_capture.Deliver(sample) : S_OK;
    const HRESULT previewResult = previewSample ? m_preview.Deliver(previewSample.Get()) : S_OK;
    if (FAILED(captureResult)) return captureResult;
    if (FAILED(previewResult)) return previewResult;
    return S_OK;
  }

 private:
  TeeInputPin m_input;
  TeeOutputPin m_capture;
  TeeOutputPin m_preview;
};

TeeInputPin::TeeInputPin(SmartTee* tee, CCritSec* lock, HRESULT* result)
    : CBaseInputPin(u"Input", tee, lock, result, u"Input"), m_tee(tee) {}

HRESULT TeeInputPin::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  // Any type, but once the outputs carry one the input keeps it.
  const CMediaType* current = m_tee->OutputType();
  if (current && !SameType(current->Get(), type->Get())) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT TeeInputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  return m_tee->Deliver(sample);
}

TeeOutputPin::TeeOutputPin(SmartTee* tee, CCritSec* lock, HRESULT* result, const char16_t* name,
                           const GUID& category)
    : CBaseOutputPin(name, tee, lock, result, name), PinCategory(category), m_tee(tee) {}

HRESULT TeeOutputPin::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  if (!m_tee->Input().IsConnected()) return VFW_E_NOT_CONNECTED;
  return SameType(m_tee->Input().CurrentMediaType().Get(), type->Get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TeeOutputPin::GetMediaType(int position, CMediaType* type) {
  if (!type) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0 || !m_tee->Input().IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *type = m_tee->Input().CurrentMediaType();
  return S_OK;
}

HRESULT TeeOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  // Preview copies are as large as the input's buffers; the type tells when
  // the input has no allocator yet.
  long bytes = static_cast<long>(m_tee->Input().CurrentMediaType().Get().lSampleSize);
  if (IMemAllocator* upstream = m_tee->Input().Allocator()) {
    ALLOCATOR_PROPERTIES props{};
    if (SUCCEEDED(upstream->GetProperties(&props)) && props.cbBuffer > bytes) bytes = props.cbBuffer;
  }
  if (const auto picture = PictureOf(m_tee->Input().CurrentMediaType()); picture && picture->frameBytes > bytes)
    bytes = picture->frameBytes;
  if (bytes <= 0) return VFW_E_NO_ACCEPTABLE_TYPES;
  ALLOCATOR_PROPERTIES want = *request;
  if (want.cBuffers < 2) want.cBuffers = 2;
  if (want.cbBuffer < bytes) want.cbBuffer = bytes;
  if (want.cbAlign < 1) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer >= bytes && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

ComPtr<IMediaSample> TeeOutputPin::Copy(IMediaSample* sample) {
  BYTE* from = nullptr;
  const long length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&from)) || length < 0) return {};
  ComPtr<IMediaSample> copy;
  if (FAILED(GetDeliveryBuffer(copy.GetAddressOf(), nullptr, nullptr, 0))) return {};
  BYTE* to = nullptr;
  if (length > copy->GetSize() || FAILED(copy->GetPointer(&to))) return {};
  if (length > 0) std::memcpy(to, from, static_cast<std::size_t>(length));
  copy->SetActualDataLength(length);
  copy->SetTime(nullptr, nullptr);
  copy->SetSyncPoint(sample->IsSyncPoint() == S_OK);
  copy->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    copy->SetMediaType(changed);
    DeleteMediaType(changed);
  }
  return copy;
}

}  // namespace

HRESULT CreateSmartTee(IUnknown* outer, REFIID iid, void** object) {
  return CreateFilter<SmartTee>(outer, iid, object);
}

}  // namespace zel::media::filters
