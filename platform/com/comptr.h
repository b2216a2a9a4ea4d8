// An owning interface pointer: releases its reference when it goes.
#pragma once

#include <utility>

#include "platform/com/unknown.h"

namespace zel {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on `p`.
  explicit ComPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
  ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  // For out-parameters: releases what is held first.
  T** GetAddressOf() {
    Reset();
    return &m_p;
  }
  void** GetVoidAddressOf() { return reinterpret_cast<void**>(GetAddressOf()); }

  // Adopts a reference the caller already owns.
  void Attach(T* p) {
    Reset();
    m_p = p;
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(m_p, nullptr); }

  void Reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

  // QueryInterface for U (by U::kIid).
  template <typename U>
  HRESULT As(ComPtr<U>* out) const {
    if (!m_p) return E_POINTER;
    return m_p->QueryInterface(U::kIid, out->GetVoidAddressOf());
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.m_p == b.m_p; }

 private:
  T* m_p = nullptr;
};

}  // namespace zel
