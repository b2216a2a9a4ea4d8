// The filter mapper: the registry of media-graph filters by category, with
// their merit and pins, which intelligent connection consults.
#pragma once

#include <string>
#include <vector>

#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_FilterMapper2 = zel::MakeGuid("{CDA42200-BD88-11D0-BD4E-00A0C911CE86}");
inline constexpr IID IID_IFilterMapper2 = zel::MakeGuid("{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}");
// The default category, "DirectShow Filters".
inline constexpr CLSID CLSID_LegacyAmFilterCategory = zel::MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");

inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};

struct REGFILTERPINS {
  const char16_t* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const char16_t* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};

// Version 1 of the filter registration record (pins as REGFILTERPINS).
struct REGFILTER2 {
  DWORD dwVersion;
  DWORD dwMerit;
  ULONG cPins;
  const REGFILTERPINS* rgPins;
};

struct IFilterMapper2 : IUnknown {
  static constexpr const IID& kIid = IID_IFilterMapper2;
  virtual HRESULT CreateCategory(REFCLSID category, DWORD merit, const char16_t* description) = 0;
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (0x80070002) when the filter is not registered.
  virtual HRESULT UnregisterFilter(const CLSID* category, const char16_t* instance, REFCLSID filter) = 0;
  // `moniker` must be null (no moniker is handed back); `category` null is the default category.
  virtual HRESULT RegisterFilter(REFCLSID filter, const char16_t* name, void** moniker, const CLSID* category,
                                 const char16_t* instance, const REGFILTER2* info) = 0;

 protected:
  ~IFilterMapper2() = default;
};

namespace zel {

// A registered filter as the mapper keeps it.
struct RegisteredPin {
  std::u16string name;
  bool rendered = false, output = false, zero = false, many = false;
  CLSID connectsToFilter{};
  std::u16string connectsToPin;
  std::vector<std::pair<GUID, GUID>> mediaTypes;  // major, minor
};
struct RegisteredFilter {
  CLSID clsid{};
  CLSID category{};
  std::u16string name;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};

// The filters registered in a category, in registration-key order.
ZEL_PLATFORM_API std::vector<RegisteredFilter> RegisteredFilters(REFCLSID category);

}  // namespace zel
