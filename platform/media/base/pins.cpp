/*
 * Connects pins, agrees on a media type and sets up the allocator whose buffers carry the samples.
 * Connect collects candidate types, and AttemptConnection tries one at a time against the peer's
 * ReceiveConnection, with virtual hooks letting derived pins accept, refuse or prepare. On an
 * output pin CompleteConnect then settles the allocator with the peer, Active commits it, and
 * Deliver hands samples to the peer's Receive. A failed attempt is rolled back so that the next
 * type starts from an unconnected pin.
 */
#include "platform/media/base/pins.h"

#include <algorithm>
#include <vector>

#include "platform/com/cocreate.h"
#include "platform/media/base/helpers.h"

using zel::media::base::CopyName;
using zel::media::base::MakeTypeEnum;

namespace {

// A type with every field given can be tried as it is; one with blanks is a
// filter on the candidates.
bool IsComplete(const AM_MEDIA_TYPE& mt) {
  // GUID_NULL stands for a blank: a type with a major type but a null subtype is partial and only
  // narrows the search.
  return mt.majortype != GUID_NULL && mt.subtype != GUID_NULL && mt.formattype != GUID_NULL;
}

}  // namespace

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(const char16_t*, CBaseFilter* filter, CCritSec* lock, HRESULT*, const char16_t* name,
                   PIN_DIRECTION direction)
    : zel::CUnknown(nullptr), m_pFilter(filter), m_pLock(lock), m_pName(name ? name : u""), m_dir(direction) {}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object && iid == IID_IPin) return zel::GetInterface(static_cast<IPin*>(this), object);
  return zel::CUnknown::NonDelegatingQueryInterface(iid, object);
}

// A pin has no lifetime of its own. References to it are counted on the filter's owner, so a held
// pin pointer keeps the whole filter alive.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->GetOwner()->AddRef(); }
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->GetOwner()->Release(); }

// The type may be null, partial or complete; AgreeMediaType tells them apart. The lock stays held
// through the whole negotiation, including the calls into the peer.
HRESULT CBasePin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (!receiver) return E_POINTER;
  CAutoLock lock(*m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return AgreeMediaType(receiver, type);
}

HRESULT CBasePin::AgreeMediaType(IPin* receiver, const AM_MEDIA_TYPE* partial) {
  // A complete type gets exactly one attempt, and its error goes straight back with no fallback to
  // the enumerated types.
  if (partial && IsComplete(*partial)) {
    const CMediaType type(*partial);
    return AttemptConnection(receiver, &type);
  }
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  // The receiver's preferences first, then this pin's own.
  for (int pass = 0; pass < 2; ++pass) {
    zel::ComPtr<IEnumMediaTypes> types;
    const HRESULT hr = pass == 0 ? receiver->EnumMediaTypes(types.GetAddressOf()) : EnumMediaTypes(types.GetAddressOf());
    if (FAILED(hr) || !types) continue;
    const HRESULT tried = TryMediaTypes(receiver, partial, types.Get());
    if (SUCCEEDED(tried)) return S_OK;
    // Keeps the more telling error: if the first pass ends in VFW_E_TYPE_NOT_ACCEPTED and the
    // second finds no candidates, the caller still gets VFW_E_TYPE_NOT_ACCEPTED.
    if (tried != VFW_E_NO_ACCEPTABLE_TYPES) last = tried;
  }
  return last;
}

HRESULT CBasePin::TryMediaTypes(IPin* receiver, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
  HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
  const CMediaType filter = partial ? CMediaType(*partial) : CMediaType();
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (types->Next(1, &mt, &fetched) != S_OK || fetched != 1) break;
    const CMediaType candidate(*mt);
    // Next handed over ownership of mt. Freeing it right after the copy covers every way out of
    // this round, including the skip below.
    DeleteMediaType(mt);
    if (partial && !filter.Matches(candidate.Get())) continue;
    const HRESULT hr = AttemptConnection(receiver, &candidate);
    if (SUCCEEDED(hr)) return S_OK;
    last = hr;
  }
  return last;
}

// Tries one type from start to finish. Both pins either end up connected, or this pin drops the
// peer and the type again and returns the error.
HRESULT CBasePin::AttemptConnection(IPin* receiver, const CMediaType* type) {
  HRESULT hr = CheckConnect(receiver);
  if (FAILED(hr)) {
    // BreakConnect runs even though nothing is connected yet, so an override of CheckConnect that
    // took something before failing can give it back.
    BreakConnect();
    return hr;
  }
  if (CheckMediaType(type) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Stored before the hooks and the peer are called, so they already find this pin connected.
  m_Connected = receiver;
  m_Connected->AddRef();
  hr = SetMediaType(type);
  // A CBasePin peer runs its own checks and its CompleteConnect inside this call, so its side is
  // finished before this pin's CompleteConnect starts.
  if (SUCCEEDED(hr)) hr = receiver->ReceiveConnection(this, type->Ptr());
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(receiver);
    if (SUCCEEDED(hr)) return S_OK;
    // The peer has already accepted and holds a reference to this pin, so it must be told. If
    // ReceiveConnection itself failed, the peer is expected to have cleaned up.
    receiver->Disconnect();
  }
  ClearConnection();
  BreakConnect();
  return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

void CBasePin::ClearConnection() {
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  m_mt.Clear();
}

// The answering half of AttemptConnection: same checks and the same rollback, but it does not call
// back to the connector's ReceiveConnection.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (!connector || !type) return E_POINTER;
  CAutoLock lock(*m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(connector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const CMediaType mt(*type);
  // Only S_OK accepts. S_FALSE is a success code but still means refusal, so SUCCEEDED would be
  // the wrong test.
  if (CheckMediaType(&mt) != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = connector;
  m_Connected->AddRef();
  hr = SetMediaType(&mt);
  if (SUCCEEDED(hr)) hr = CompleteConnect(connector);
  if (SUCCEEDED(hr)) return S_OK;
  ClearConnection();
  BreakConnect();
  return hr;
}

// Ends this side only; the peer needs its own Disconnect. An unconnected pin returns S_FALSE,
// which still counts as success.
HRESULT CBasePin::Disconnect() {
  CAutoLock lock(*m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!m_Connected) return S_FALSE;
  // Runs before ClearConnection so that an override can still use m_Connected and the agreed type.
  // Its failure is reported, but the connection is dropped regardless.
  const HRESULT hr = BreakConnect();
  ClearConnection();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin) {
  if (!pin) return E_POINTER;
  CAutoLock lock(*m_pLock);
  *pin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  CAutoLock lock(*m_pLock);
  if (!m_Connected) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, m_mt.Ptr());
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info) {
  if (!info) return E_POINTER;
  info->pFilter = static_cast<IBaseFilter*>(m_pFilter);
  // The caller receives this reference and must release pFilter.
  info->pFilter->AddRef();
  info->dir = m_dir;
  CopyName(info->achName, MAX_PIN_NAME, m_pName);
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction) {
  if (!direction) return E_POINTER;
  *direction = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id) {
  if (!id) return E_POINTER;
  *id = static_cast<LPWSTR>(CoTaskMemAlloc((m_pName.size() + 1) * sizeof(char16_t)));
  if (!*id) return E_OUTOFMEMORY;
  std::copy(m_pName.begin(), m_pName.end(), *id);
  (*id)[m_pName.size()] = 0;
  return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  const CMediaType mt(*type);
  return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

// Asks GetMediaType for index 0, 1, 2 and so on until it returns something other than S_OK. An
// override must end its list that way, or this loop never stops.
HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
  std::vector<CMediaType> list;
  for (int i = 0;; ++i) {
    CMediaType mt;
    if (GetMediaType(i, &mt) != S_OK) break;
    list.push_back(std::move(mt));
  }
  return MakeTypeEnum(std::move(list), types);
}

// Offers nothing by default, so the second pass of AgreeMediaType has candidates only if a derived
// pin overrides this. VFW_S_NO_MORE_ITEMS is a success code, which is why callers compare with
// S_OK.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

HRESULT CBasePin::SetMediaType(const CMediaType* type) {
  m_mt = *type;
  return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* peer) {
  PIN_DIRECTION direction;
  const HRESULT hr = peer->QueryDirection(&direction);
  if (FAILED(hr)) return hr;
  // A connection needs one input and one output, so equal directions are refused.
  return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBasePin::BreakConnect() { return S_OK; }

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                             const char16_t* name)
    : CBasePin(objectName, filter, lock, result, name, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() = default;

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object && iid == IID_IMemInputPin) return zel::GetInterface(static_cast<IMemInputPin*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(iid, object);
}

// Creates the allocator on first request and returns the same one until NotifyAllocator replaces
// it or BreakConnect drops it. Each caller gets its own reference.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(*m_pLock);
  if (!m_pAllocator) {
    const HRESULT hr = CMemAllocator::Create(m_pAllocator.GetAddressOf());
    if (FAILED(hr)) return hr;
  }
  *allocator = m_pAllocator.Get();
  (*allocator)->AddRef();
  return S_OK;
}

// Brings the output pin's final choice, which may differ from the allocator GetAllocator offered.
HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
  if (!allocator) return E_POINTER;
  CAutoLock lock(*m_pLock);
  m_pAllocator = zel::ComPtr<IMemAllocator>(allocator);
  m_bReadOnly = readOnly != FALSE;
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  return S_OK;
}

// Only tests whether a sample may arrive now; the sample itself is not used here.
HRESULT CBaseInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return CheckStreaming();
}

HRESULT CBaseInputPin::BreakConnect() {
  // Dropped so that the next connection negotiates from nothing instead of inheriting the old
  // peer's allocator.
  m_pAllocator.Reset();
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() { return S_OK; }

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(const char16_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                               const char16_t* name)
    : CBasePin(objectName, filter, lock, result, name, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() = default;

// Tries the peer's allocator first and falls back to a new one if the peer has none, or if sizing
// or notifying fails. On success the caller owns the reference in *allocator; on failure it is
// null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* peer, IMemAllocator** allocator) {
  *allocator = nullptr;
  ALLOCATOR_PROPERTIES request{};
  // The result is ignored on purpose of having defaults: an input pin that returns E_NOTIMPL
  // leaves the request zeroed, and the alignment is then raised from 0 to 1.
  peer->GetAllocatorRequirements(&request);
  if (request.cbAlign == 0) request.cbAlign = 1;
  HRESULT hr = peer->GetAllocator(allocator);
  if (SUCCEEDED(hr) && *allocator) {
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr)) hr = peer->NotifyAllocator(*allocator, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
    (*allocator)->Release();
    *allocator = nullptr;
  }
  hr = CMemAllocator::Create(allocator);
  if (FAILED(hr)) return hr;
  hr = DecideBufferSize(*allocator, &request);
  if (SUCCEEDED(hr)) hr = peer->NotifyAllocator(*allocator, FALSE);
  if (FAILED(hr)) {
    (*allocator)->Release();
    *allocator = nullptr;
  }
  return hr;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* receiver) {
  zel::ComPtr<IMemInputPin> input;
  HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, input.GetVoidAddressOf());
  // Samples are delivered through IMemInputPin, so a peer without it cannot be connected.
  if (FAILED(hr)) return VFW_E_NO_ALLOCATOR;
  zel::ComPtr<IMemAllocator> allocator;
  hr = DecideAllocator(input.Get(), allocator.GetAddressOf());
  if (FAILED(hr)) return hr;
  // Members are set only after every step has succeeded; a failure above leaves them as they were.
  m_pInputPin = std::move(input);
  m_pAllocator = std::move(allocator);
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  // The peer may hold its own reference to this allocator, so releasing ours alone would not
  // decommit it.
  if (m_pAllocator) m_pAllocator->Decommit();
  m_pAllocator.Reset();
  m_pInputPin.Reset();
  return S_OK;
}

// Without an allocator this fails, which makes the filter's Pause undo the pins already activated.
// Inactive treats the same case as success, since there is nothing to decommit.
HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR; }

HRESULT CBaseOutputPin::Inactive() { return m_pAllocator ? m_pAllocator->Decommit() : S_OK; }

// The allocator hands out buffers only while committed, so this belongs between Active and
// Inactive.
HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                                          DWORD flags) {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(sample, start, end, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample) {
  IMemInputPin* peer = m_pInputPin.Get();
  if (!peer) return VFW_E_NOT_CONNECTED;
  // The peer's answer is passed back unchanged, so the caller can see when the peer stops
  // accepting samples.
  return peer->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  // End of stream belongs to IPin, not IMemInputPin, so it goes through m_Connected instead of
  // m_pInputPin.
  return m_Connected->EndOfStream();
}
