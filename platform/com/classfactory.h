// The class factory the platform's built-in classes and every in-process
// server share: its identity, its reference count and the aggregation rule,
// so that both answer a request the same way. A kind of factory supplies
// only how it creates the object and what a server lock holds.
#pragma once

#include <atomic>

#include "platform/com/unknown.h"

namespace zel {

class ClassFactoryBase : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  // CLASS_E_NOAGGREGATION when an owner asks for anything but IUnknown: an
  // aggregated object can only be handed to its owner as its inner IUnknown,
  // so the class is never asked to create it.
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) final {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return Create(outer, iid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 protected:
  ClassFactoryBase() = default;
  virtual ~ClassFactoryBase() = default;
  ClassFactoryBase(const ClassFactoryBase&) = delete;
  ClassFactoryBase& operator=(const ClassFactoryBase&) = delete;

  // Creates the object and answers its `iid` through `object` (already null).
  virtual HRESULT Create(IUnknown* outer, REFIID iid, void** object) = 0;

 private:
  std::atomic<ULONG> m_refs{0};
};

}  // namespace zel
