/*
 * Gives each incoming sample to the derived filter's Transform under the receive lock, and sends
 * the type and buffer questions of both pins to that filter's hooks. The input pin's base class
 * may refuse a sample before the lock is taken. At connection the output pin makes its own
 * allocator, has the derived filter size it and then offers it to the peer.
 */
#include "platform/media/base/transform.h"

#include <new>

CTransformFilter::CTransformFilter(const char16_t* name, IUnknown* owner, REFCLSID clsid, HRESULT* result)
    : CStreamingFilter(name, owner, clsid) {
  m_pInput.reset(new (std::nothrow) InputPin(this, result));
  m_pOutput.reset(new (std::nothrow) OutputPin(this, result));
  if (result && (!m_pInput || !m_pOutput)) *result = E_OUTOFMEMORY;
}

CTransformFilter::~CTransformFilter() {
  m_pOutput.reset();
  m_pInput.reset();
}

CBasePin* CTransformFilter::GetPin(int n) {
  if (n == 0) return m_pInput.get();
  if (n == 1) return m_pOutput.get();
  return nullptr;
}

CTransformFilter::InputPin::InputPin(CTransformFilter* filter, HRESULT* result)
    : CBaseInputPin(u"Input", filter, &filter->m_csFilter, result, u"Input"), m_pTransform(filter) {}

HRESULT CTransformFilter::InputPin::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  return m_pTransform->CheckInputType(type);
}

HRESULT CTransformFilter::InputPin::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBaseInputPin::SetMediaType(type);
  // The filter hears of a type after the base pin has taken it; a null type goes no further than
  // the base pin.
  if (FAILED(hr) || !type) return hr;
  return m_pTransform->SetInputType(type);
}

HRESULT CTransformFilter::InputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  CAutoLock busy(m_pTransform->m_csReceive);
  return m_pTransform->Transform(sample);
}

CTransformFilter::OutputPin::OutputPin(CTransformFilter* filter, HRESULT* result)
    : CBaseOutputPin(u"Output", filter, &filter->m_csFilter, result, u"Output"), m_pTransform(filter) {}

HRESULT CTransformFilter::OutputPin::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  return m_pTransform->CheckOutputType(type);
}

HRESULT CTransformFilter::OutputPin::GetMediaType(int position, CMediaType* type) {
  if (!type) return E_POINTER;
  return m_pTransform->GetOutputType(position, type);
}

HRESULT CTransformFilter::OutputPin::CheckConnect(IPin* peer) {
  // The filter can turn a peer down before the base pin looks at it; any success code goes on to
  // the base checks.
  const HRESULT hr = m_pTransform->CheckOutputConnect(peer);
  return FAILED(hr) ? hr : CBaseOutputPin::CheckConnect(peer);
}

HRESULT CTransformFilter::OutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  return m_pTransform->DecideBufferSize(allocator, request);
}

HRESULT CTransformFilter::OutputPin::DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator) {
  if (!peer || !allocator) return E_POINTER;
  *allocator = nullptr;
  zel::ComPtr<IMemAllocator> own;
  HRESULT hr = CMemAllocator::Create(own.GetAddressOf());
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES request{};
  // The result is not checked, so a peer that states no requirements does not end the connection;
  // request starts zeroed for that case.
  peer->GetAllocatorRequirements(&request);
  // Sized before the peer is told of it. If this or the peer's answer fails, own lets the
  // allocator go and the caller gets null.
  hr = DecideBufferSize(own.Get(), &request);
  if (FAILED(hr)) return hr;
  // The buffers are ours to write, and downstream may write into them too.
  hr = peer->NotifyAllocator(own.Get(), FALSE);
  if (FAILED(hr)) return hr;
  *allocator = own.Detach();
  return S_OK;
}
