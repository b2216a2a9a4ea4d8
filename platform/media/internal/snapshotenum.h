// An enumerator over a snapshot of items (pins, filters, media types,
// monikers): the list is copied when the enumerator is made, so what it hands
// out stays valid while the graph changes underneath.
#pragma once

#include <algorithm>
#include <new>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/unknownbase.h"

namespace zel::media {

// HandOut makes the caller's copy of one item (a new reference, a new record).
template <typename Interface, typename Out, typename Stored, HRESULT (*HandOut)(const Stored&, Out*)>
class SnapshotEnum final : public CUnknown, public Interface {
 public:
  explicit SnapshotEnum(std::vector<Stored> items, std::size_t position = 0)
      : CUnknown(nullptr), m_items(std::move(items)), m_position(position) {}

  static HRESULT Create(std::vector<Stored> items, Interface** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* e = new (std::nothrow) SnapshotEnum(std::move(items));
    if (!e) return E_OUTOFMEMORY;
    return e->NonDelegatingQueryInterface(Interface::kIid, reinterpret_cast<void**>(out));
  }

  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == Interface::kIid) return GetInterface(static_cast<Interface*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }

  // S_FALSE when fewer than `count` came.
  HRESULT Next(ULONG count, Out* items, ULONG* fetched) override {
    if (!items || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && m_position < m_items.size()) {
      if (FAILED(HandOut(m_items[m_position], &items[n]))) break;
      ++m_position;
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    m_position = std::min(m_items.size(), m_position + count);
    return m_position < m_items.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT Clone(Interface** copy) override {
    if (!copy) return E_POINTER;
    auto* e = new (std::nothrow) SnapshotEnum(m_items, m_position);
    if (!e) return E_OUTOFMEMORY;
    return e->NonDelegatingQueryInterface(Interface::kIid, reinterpret_cast<void**>(copy));
  }

 private:
  std::vector<Stored> m_items;
  std::size_t m_position;
};

// Hands out an interface with a reference for the caller.
template <typename I>
HRESULT HandOutReference(const ComPtr<I>& item, I** out) {
  *out = item.Get();
  (*out)->AddRef();
  return S_OK;
}

}  // namespace zel::media
