/*
 * Passes each sample from the one input pin to the derived renderer. The pin's base class may
 * refuse a sample first; then the pin takes the receive lock and calls DoRenderSample. Type checks
 * and the type agreed on go the same way, from the pin to the renderer's hooks.
 */
#include "platform/media/base/renderer.h"

#include <new>

CBaseRenderer::CBaseRenderer(const char16_t* name, IUnknown* owner, REFCLSID clsid, HRESULT* result)
    : CStreamingFilter(name, owner, clsid) {
  m_pInputPin = new (std::nothrow) InputPin(this, result);
  if (result && !m_pInputPin) *result = E_OUTOFMEMORY;
}

CBaseRenderer::~CBaseRenderer() { delete m_pInputPin; }

CBasePin* CBaseRenderer::GetPin(int n) { return n == 0 ? m_pInputPin : nullptr; }

CBaseRenderer::InputPin::InputPin(CBaseRenderer* renderer, HRESULT* result)
    : CBaseInputPin(u"Input", renderer, &renderer->m_csFilter, result, u"Input"), m_pRenderer(renderer) {}

HRESULT CBaseRenderer::InputPin::CheckMediaType(const CMediaType* type) {
  if (!type) return E_POINTER;
  return m_pRenderer->CheckMediaType(type);
}

HRESULT CBaseRenderer::InputPin::SetMediaType(const CMediaType* type) {
  const HRESULT hr = CBaseInputPin::SetMediaType(type);
  if (FAILED(hr) || !type) return hr;
  return m_pRenderer->SetMediaType(type);
}

HRESULT CBaseRenderer::InputPin::Receive(IMediaSample* sample) {
  const HRESULT hr = CBaseInputPin::Receive(sample);
  // Only a plain S_OK goes on: S_FALSE and failures go back to the caller before the lock is
  // taken.
  if (hr != S_OK) return hr;
  CAutoLock busy(m_pRenderer->m_csReceive);
  return m_pRenderer->DoRenderSample(sample);
}
