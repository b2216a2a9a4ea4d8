/*
 * Changes samples in the buffers they arrive in and sends them on, so both pins carry the same
 * type. The input pin forwards Receive to the filter, which checks the state, copies a read-only
 * sample if the filter modifies data, calls Transform and delivers the result. Type questions
 * cross from one pin to the other: the input asks the connected downstream pin, and the output
 * accepts nothing until the input is connected. Stop changes the state under the receive lock that
 * Receive holds throughout.
 */
#include "platform/media/base/transinplace.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/media/base/helpers.h"

using zel::media::base::MakeTypeEnum;

// ---------------------------------------------------------------------------
// CTransInPlaceFilter

CTransInPlaceFilter::CTransInPlaceFilter(const char16_t* name, IUnknown* owner, REFCLSID clsid, HRESULT* result,
                                         bool modifiesData)
    : CStreamingFilter(name, owner, clsid), m_bModifiesData(modifiesData) {
  m_pInput = new (std::nothrow) InputPin(this, result);
  m_pOutput = new (std::nothrow) OutputPin(this, result);
  if (result && (!m_pInput || !m_pOutput)) *result = E_OUTOFMEMORY;
}

CTransInPlaceFilter::~CTransInPlaceFilter() {
  delete m_pInput;
  delete m_pOutput;
}

CBasePin* CTransInPlaceFilter::GetPin(int n) {
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT CTransInPlaceFilter::Pause() {
  CAutoLock lock(m_csFilter);
  // StartStreaming runs once for each start. The flag stays set even if the base Pause then fails,
  // so a second Pause does not start again and Stop still calls StopStreaming.
  if (m_State == State_Stopped && !m_bStreaming) {
    const HRESULT hr = StartStreaming();
    if (FAILED(hr)) return hr;
    m_bStreaming = true;
  }
  return CBaseFilter::Pause();
}

HRESULT CTransInPlaceFilter::Stop() {
  // The filter lock is taken before the receive lock; keep that order wherever both are needed.
  CAutoLock lock(m_csFilter);
  {
    // Waits for a sample on its way through.
    CAutoLock receiving(m_csReceive);
    // Receive tests the state under the same lock, so a sample is either finished before this line
    // or refused after it.
    m_State = State_Stopped;
  }
  HRESULT hr = S_OK;
  // The receive lock is free again here. The pins' results are dropped; what Stop returns comes
  // from StopStreaming, which runs after both pins are inactive.
  for (int i = 0; i < 2; ++i)
    if (CBasePin* pin = GetPin(i); pin && pin->IsConnected()) pin->Inactive();
  if (m_bStreaming) {
    hr = StopStreaming();
    m_bStreaming = false;
  }
  return hr;
}

HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransInPlaceFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransInPlaceFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }

HRESULT CTransInPlaceFilter::Receive(IMediaSample* sample) {
  CAutoLock receiving(m_csReceive);
  // The call names the base class on purpose: the pin's own Receive forwards to this method and
  // would recurse without end.
  HRESULT hr = m_pInput->CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  zel::ComPtr<IMediaSample> work(sample);
  if (m_bModifiesData && m_pInput->IsReadOnly() && m_pOutput->IsConnected()) {
    // Someone else still reads this buffer: change a copy.
    zel::ComPtr<IMediaSample> copy;
    hr = m_pOutput->GetDeliveryBuffer(copy.GetAddressOf(), nullptr, nullptr, 0);
    // A stop can make the wait for a buffer fail; that is reported as a wrong state and not as a
    // streaming error.
    if (FAILED(hr)) return IsStopped() ? VFW_E_WRONG_STATE : hr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    sample->GetPointer(&from);
    copy->GetPointer(&to);
    // Limits the copy to what the target holds: 5000 bytes of data and a 4096-byte buffer copy
    // 4096, and that becomes the copy's length.
    const long bytes = std::min(sample->GetActualDataLength(), copy->GetSize());
    std::memcpy(to, from, static_cast<std::size_t>(bytes));
    copy->SetActualDataLength(bytes);
    REFERENCE_TIME start = 0, end = 0;
    // GetTime fails for a sample without times, and the copy is then not given any.
    if (SUCCEEDED(sample->GetTime(&start, &end))) copy->SetTime(&start, &end);
    work = std::move(copy);
  }
  try {
    hr = Transform(work.Get());
  } catch (...) {
    // An exception must not cross into the upstream caller; it becomes a failure and ends in the
    // abort event below.
    hr = E_FAIL;
  }
  // S_FALSE is not passed up, since an upstream pin takes it from Receive as a request to stop
  // sending.
  if (hr == S_FALSE) return S_OK;  // frame dropped, streaming goes on
  if (FAILED(hr)) {
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
  // With nothing downstream the filter still works as the end of the stream, and the sample counts
  // as handled.
  if (!m_pOutput->IsConnected()) return S_OK;
  return m_pOutput->Deliver(work.Get());
}

CTransInPlaceFilter::InputPin::InputPin(CTransInPlaceFilter* filter, HRESULT* result)
    : CBaseInputPin(u"Input", filter, &filter->m_csFilter, result, u"Input"), m_pTIPFilter(filter) {}

HRESULT CTransInPlaceFilter::InputPin::CheckMediaType(const CMediaType* type) {
  HRESULT hr = m_pTIPFilter->CheckInputType(type);
  // A specific failure is kept, while S_FALSE becomes a refusal so that it cannot pass for
  // success.
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  // The same type goes out: the downstream pin must take it too.
  if (m_pTIPFilter->m_pOutput->IsConnected()) {
    hr = m_pTIPFilter->m_pOutput->GetConnected()->QueryAccept(type->Ptr());
    if (hr != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

// The pin has no types of its own to propose; EnumMediaTypes passes on the downstream pin's
// instead.
HRESULT CTransInPlaceFilter::InputPin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT CTransInPlaceFilter::InputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  // What the downstream pin prefers, when there is one.
  if (IPin* downstream = m_pTIPFilter->m_pOutput->GetConnected()) return downstream->EnumMediaTypes(types);
  return MakeTypeEnum({}, types);
}

HRESULT CTransInPlaceFilter::InputPin::CheckConnect(IPin* peer) {
  const HRESULT hr = CBaseInputPin::CheckConnect(peer);
  return FAILED(hr) ? hr : m_pTIPFilter->CheckConnect(PINDIR_INPUT, peer);
}

HRESULT CTransInPlaceFilter::InputPin::CompleteConnect(IPin* receiver) {
  const HRESULT hr = CBaseInputPin::CompleteConnect(receiver);
  return FAILED(hr) ? hr : m_pTIPFilter->CompleteConnect(PINDIR_INPUT, receiver);
}

HRESULT CTransInPlaceFilter::InputPin::BreakConnect() {
  // The filter's hook runs before the base class undoes its part, the reverse of CompleteConnect,
  // and its result is ignored.
  m_pTIPFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransInPlaceFilter::InputPin::Receive(IMediaSample* sample) { return m_pTIPFilter->Receive(sample); }

CTransInPlaceFilter::OutputPin::OutputPin(CTransInPlaceFilter* filter, HRESULT* result)
    : CBaseOutputPin(u"Output", filter, &filter->m_csFilter, result, u"Output"), m_pTIPFilter(filter) {}

HRESULT CTransInPlaceFilter::OutputPin::CheckMediaType(const CMediaType* type) {
  InputPin* input = m_pTIPFilter->m_pInput;
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  // In place: the output carries exactly what came in.
  const CMediaType& in = input->CurrentMediaType();
  // Major type and subtype must match the input's; other differences, such as in the format, are
  // left to CheckInputType.
  if (type->Major() != in.Major() || type->Sub() != in.Sub()) return VFW_E_TYPE_NOT_ACCEPTED;
  return m_pTIPFilter->CheckInputType(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceFilter::OutputPin::GetMediaType(int position, CMediaType* type) {
  InputPin* input = m_pTIPFilter->m_pInput;
  if (!input->IsConnected()) return VFW_E_NOT_CONNECTED;
  // One type is on offer, the input's current one, at position 0.
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  *type = input->CurrentMediaType();
  return S_OK;
}

HRESULT CTransInPlaceFilter::OutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  // Upstream's preferences stand for this pin's own.
  if (!m_pTIPFilter->m_pInput->IsConnected()) return MakeTypeEnum({}, types);
  return CBaseOutputPin::EnumMediaTypes(types);
}

HRESULT CTransInPlaceFilter::OutputPin::CheckConnect(IPin* peer) {
  const HRESULT hr = CBaseOutputPin::CheckConnect(peer);
  return FAILED(hr) ? hr : m_pTIPFilter->CheckConnect(PINDIR_OUTPUT, peer);
}

HRESULT CTransInPlaceFilter::OutputPin::CompleteConnect(IPin* receiver) {
  const HRESULT hr = CBaseOutputPin::CompleteConnect(receiver);
  return FAILED(hr) ? hr : m_pTIPFilter->CompleteConnect(PINDIR_OUTPUT, receiver);
}

HRESULT CTransInPlaceFilter::OutputPin::BreakConnect() {
  m_pTIPFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransInPlaceFilter::OutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // Only for copies of read-only samples: frames of the connected type.
  const CMediaType& mt = m_pTIPFilter->m_pInput->CurrentMediaType();
  long bytes = static_cast<long>(mt.Get().lSampleSize);
  // The larger of the two sizes counts: lSampleSize 1 and biSizeImage 230400 give 230400 bytes.
  if (const VIDEOINFOHEADER* vih = mt.VideoInfo()) bytes = std::max(bytes, static_cast<long>(vih->bmiHeader.biSizeImage));
  ALLOCATOR_PROPERTIES want{};
  // Each value is raised to at least 1, as an allocator needs one buffer or more. A zeroed request
  // with the sizes above asks for 1 buffer of 230400 bytes at alignment 1. The prefix stays 0,
  // which CMemAllocator insists on.
  want.cBuffers = std::max(request->cBuffers, 1L);
  want.cbBuffer = std::max({request->cbBuffer, bytes, 1L});
  want.cbAlign = std::max(request->cbAlign, 1L);
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&want, &actual);
}
