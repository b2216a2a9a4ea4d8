// The base for objects that may be aggregated.
//
// An object derived from CUnknown has a non-delegating IUnknown that owns its
// reference count, and a controlling IUnknown (its owner's when aggregated,
// its own otherwise) to which the IUnknown methods of its other interfaces
// delegate; ZEL_DECLARE_IUNKNOWN writes that delegation. Live objects count in
// their own module, which is what DllCanUnloadNow answers from.
#pragma once

#include <atomic>

#include "platform/com/unknown.h"

namespace zel {

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

// Objects and server locks alive in this module (one count per module).
__attribute__((visibility("hidden"))) inline std::atomic<long>& ModuleLockCount() {
  static std::atomic<long> count{0};
  return count;
}

// Answers `p` through `object` with a reference added.
inline HRESULT GetInterface(IUnknown* p, void** object) {
  if (!object) return E_POINTER;
  *object = p;
  p->AddRef();
  return S_OK;
}

class CUnknown : public INonDelegatingUnknown {
 public:
  // `outer` null: the object controls itself.
  explicit CUnknown(IUnknown* outer) : m_inner(this), m_outer(outer ? outer : &m_inner) {
    ModuleLockCount().fetch_add(1);
  }
  virtual ~CUnknown() { ModuleLockCount().fetch_sub(1); }
  CUnknown(const CUnknown&) = delete;
  CUnknown& operator=(const CUnknown&) = delete;

  // The controlling IUnknown: the aggregating owner's, or this object's own.
  IUnknown* GetOwner() const { return m_outer; }
  // The non-delegating face, which an aggregating owner holds.
  IUnknown* NonDelegatingUnknown() { return &m_inner; }

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown) return GetInterface(&m_inner, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG NonDelegatingAddRef() override { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }
  ULONG NonDelegatingRelease() override {
    const long left = m_refs.fetch_sub(1) - 1;
    if (left == 0) {
      // Guard against re-entry while the destructor releases what it holds.
      m_refs.store(1);
      delete this;
    }
    return static_cast<ULONG>(left > 0 ? left : 0);
  }

 private:
  // A real IUnknown whose methods are the object's non-delegating ones.
  class Inner final : public IUnknown {
   public:
    explicit Inner(CUnknown* self) : m_self(self) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return m_self->NonDelegatingQueryInterface(iid, object); }
    ULONG AddRef() override { return m_self->NonDelegatingAddRef(); }
    ULONG Release() override { return m_self->NonDelegatingRelease(); }

   private:
    CUnknown* m_self;
  };

  Inner m_inner;
  IUnknown* m_outer;
  std::atomic<long> m_refs{0};
};

}  // namespace zel

// IUnknown for every interface of a CUnknown-derived class: all go to the owner.
#define ZEL_DECLARE_IUNKNOWN                                                               \
  HRESULT QueryInterface(REFIID iid, void** object) override {                              \
    return GetOwner()->QueryInterface(iid, object);                                         \
  }                                                                                          \
  ULONG AddRef() override { return GetOwner()->AddRef(); }                                   \
  ULONG Release() override { return GetOwner()->Release(); }
