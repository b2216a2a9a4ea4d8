/*
 * Takes one filter through its whole life in the filter mapper: unregistering it while unknown,
 * registering it twice, reading it back, and removing it. RegisteredFilters supplies the view that
 * the registrations are checked against, and the steps build on each other, so their order
 * matters.
 */
#include "platform/com/filtermapper.h"

#include <gtest/gtest.h>

#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/testsupport/testsupport.h"

namespace {

constexpr CLSID kFilter = zel::MakeGuid("{3008202E-1C94-492A-8309-94FEB1CEE6AB}");
constexpr GUID kVideo = zel::MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure the
// pointer comes back empty, and the test's ASSERT_TRUE stops before using it.
zel::ComPtr<IFilterMapper2> Mapper() {
  zel::ComPtr<IFilterMapper2> mapper;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                             mapper.GetVoidAddressOf()),
            S_OK);
  return mapper;
}

TEST(FilterMapper, RegistersReplacesAndUnregisters) {
  zel::test::ScopedPlatformRoot root;
  auto mapper = Mapper();
  ASSERT_TRUE(mapper);

  // This is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), written out as a number so that the exact
  // code is pinned.
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kFilter), static_cast<HRESULT>(0x80070002u));

  // Both pins share this array: "Input" passes a count of 1 and takes the first pair only, while
  // "Output" takes both.
  const REGPINTYPES types[] = {{&GUID_NULL, &GUID_NULL}, {&kVideo, &GUID_NULL}};
  const REGFILTERPINS pins[] = {
      {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, types},
      {u"Output", FALSE, TRUE, TRUE, TRUE, &CLSID_NULL, u"Input", 2, types},
  };
  const REGFILTER2 info = {1, MERIT_DO_NOT_USE, 2, pins};
  ASSERT_EQ(mapper->RegisterFilter(kFilter, u"Zel Overlay Filter", nullptr, nullptr, nullptr, &info), S_OK);
  // Registering again replaces the entry; it does not add a second one.
  ASSERT_EQ(mapper->RegisterFilter(kFilter, u"Zel Overlay Filter", nullptr, nullptr, nullptr, &info), S_OK);

  // RegisterFilter was given no category, and the entry is expected in this one.
  const auto filters = zel::RegisteredFilters(CLSID_LegacyAmFilterCategory);
  ASSERT_EQ(filters.size(), 1u);
  const auto& f = filters[0];
  EXPECT_EQ(f.clsid, kFilter);
  EXPECT_EQ(f.name, u"Zel Overlay Filter");
  EXPECT_EQ(f.merit, 0x200000u);
  ASSERT_EQ(f.pins.size(), 2u);
  EXPECT_EQ(f.pins[0].name, u"Input");
  EXPECT_FALSE(f.pins[0].output);
  EXPECT_EQ(f.pins[0].connectsToPin, u"Output");
  EXPECT_EQ(f.pins[1].name, u"Output");
  EXPECT_TRUE(f.pins[1].output && f.pins[1].zero && f.pins[1].many && !f.pins[1].rendered);
  ASSERT_EQ(f.pins[1].mediaTypes.size(), 2u);
  EXPECT_EQ(f.pins[1].mediaTypes[1].first, kVideo);

  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, kFilter), S_OK);
  EXPECT_TRUE(zel::RegisteredFilters(CLSID_LegacyAmFilterCategory).empty());

  // Differs from the accepted structure in its version, 2 instead of 1, and describes no pins.
  const REGFILTER2 wrongVersion = {2, MERIT_NORMAL, 0, nullptr};
  EXPECT_EQ(mapper->RegisterFilter(kFilter, u"x", nullptr, nullptr, nullptr, &wrongVersion), E_INVALIDARG);
}

}  // namespace
