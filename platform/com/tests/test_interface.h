// The interface of the tests' in-process server.
#pragma once

#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_TestCounter = zel::MakeGuid("{6E1C3D2A-5B4F-4C8E-9A71-0D2B3C4E5F60}");
inline constexpr CLSID CLSID_TestFailing = zel::MakeGuid("{6E1C3D2A-5B4F-4C8E-9A71-0D2B3C4E5F61}");
inline constexpr IID IID_ITestCounter = zel::MakeGuid("{6E1C3D2A-5B4F-4C8E-9A71-0D2B3C4E5F70}");

struct ITestCounter : IUnknown {
  // Hides the id inherited from IUnknown, so ITestCounter::kIid names this interface and not its
  // base.
  static constexpr const IID& kIid = IID_ITestCounter;
  virtual int Increment() = 0;
  virtual int Value() = 0;

 protected:
  // Protected and non-virtual: a client cannot delete through this pointer and gives its reference
  // back with Release.
  ~ITestCounter() = default;
};
