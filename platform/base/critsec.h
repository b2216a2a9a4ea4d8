// A critical section: a lock the owning thread may enter again, as the
// system's filters and settings objects expect of their locks.
#pragma once

#include <mutex>

namespace zel {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  bool TryLock() { return m_mutex.try_lock(); }

  // BasicLockable, so std::scoped_lock works too.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds a critical section for the lifetime of the guard.
class AutoLock {
 public:
  explicit AutoLock(CriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
  ~AutoLock() { m_cs.Unlock(); }
  AutoLock(const AutoLock&) = delete;
  AutoLock& operator=(const AutoLock&) = delete;

 private:
  CriticalSection& m_cs;
};

}  // namespace zel
