// The reversal filter as a COM object: its registration, its interface, its
// type negotiation, and its setters seen through the frames it changes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "filters/interfaces/izelreversal.h"
#include "filters/reversal/reversaltransform.h"
#include "filters/reversal/zelreversalfilter.h"
#include "platform/base/guid.h"
#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/testsupport/testsupport.h"

namespace {

using zel::ComPtr;

// Loads the built module and calls one of its argument-less exports. A module that won't load and
// an export that isn't found both give E_FAIL, so callers check a single result.
HRESULT CallModule(const char* exportName) {
  const auto module = zel::Library::Load(zel::PathToWide(ZEL_REVERSAL_MODULE));
  if (!module) return E_FAIL;
  const auto fn = module->Export<HRESULT (*)()>(exportName);
  return fn ? fn() : E_FAIL;
}

class ReversalModule : public testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so unused modules are unloaded while m_root
  // still exists.
  void TearDown() override { CoFreeUnusedLibraries(); }
  zel::test::ScopedPlatformRoot m_root;
};

TEST_F(ReversalModule, RegistersItsOneClassAndFilterAndUnregistersThem) {
  // Unregistering must succeed even before this test has registered anything.
  EXPECT_EQ(CallModule("DllUnregisterServer"), S_OK);
  ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
  // Registering twice must succeed too; the count of one below shows that the second call adds no
  // duplicate filter entry.
  ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
  const std::u16string key = u"CLSID\\{C7069381-7B26-4CAD-8FE2-3BDFA4572D06}";
  EXPECT_EQ(zel::Registry::QueryString(zel::Hive::ClassesRoot, key), u"Zel Reversal Filter");
  // The expected path is made canonical, so the registered one has to be absolute with its links
  // resolved.
  EXPECT_EQ(zel::WideToPath(zel::Registry::QueryString(zel::Hive::ClassesRoot, key + u"\\InprocServer32")),
            std::filesystem::canonical(ZEL_REVERSAL_MODULE));
  EXPECT_EQ(zel::Registry::QueryString(zel::Hive::ClassesRoot, key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  int found = 0;
  for (const auto& f : zel::RegisteredFilters(CLSID_LegacyAmFilterCategory)) {
    if (f.clsid != CLSID_ZelReversalFilter) continue;
    ++found;
    EXPECT_EQ(f.name, u"Zel Reversal Filter");
    // This is the value of MERIT_DO_NOT_USE, which keeps the filter out of automatic graph
    // building; an application has to create it by its class id.
    EXPECT_EQ(f.merit, 0x200000u);
    // Stops the test here if the count differs, since both pins are indexed next.
    ASSERT_EQ(f.pins.size(), 2u);
    EXPECT_EQ(f.pins[0].name, u"Input");
    EXPECT_EQ(f.pins[1].name, u"Output");
    EXPECT_TRUE(f.pins[1].output);
  }
  EXPECT_EQ(found, 1);

  ComPtr<IZelReversal> reversal;
  ASSERT_EQ(CoCreateInstance(CLSID_ZelReversalFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IZelReversal,
                             reversal.GetVoidAddressOf()),
            S_OK);
  ComPtr<IBaseFilter> base;
  ASSERT_EQ(reversal.As(&base), S_OK);
  ComPtr<IZelReversal> again;
  ASSERT_EQ(base.As(&again), S_OK);
  // Going from the custom interface to IBaseFilter and back must end at the same pointer, so both
  // belong to one object.
  EXPECT_EQ(again.Get(), reversal.Get());
  // No property page.
  ComPtr<IUnknown> pages;
  EXPECT_EQ(base->QueryInterface(IID_ISpecifyPropertyPages, pages.GetVoidAddressOf()), E_NOINTERFACE);
  // All references to the filter are dropped before its module is unregistered.
  reversal.Reset();
  base.Reset();
  again.Reset();

  EXPECT_EQ(CallModule("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(zel::Registry::KeyExists(zel::Hive::ClassesRoot, key));
  for (const auto& f : zel::RegisteredFilters(CLSID_LegacyAmFilterCategory)) EXPECT_NE(f.clsid, CLSID_ZelReversalFilter);
}

// The filter object with a sample to push through its transform.
class Reversal : public testing::Test {
 protected:
  static constexpr int kW = 640, kH = 480;
  // 640 x 480 x 3 = 921600 bytes, the length of one packed RGB24 frame.
  static constexpr long kBytes = kW * kH * 3;

  void SetUp() override {
    HRESULT hr = S_OK;
    m_object = CZelOverlayFilter::CreateInstance(nullptr, &hr);
    ASSERT_NE(m_object, nullptr);
    // Takes the reference that TearDown releases; the raw pointers m_object and m_filter rely on
    // it for the length of the test.
    m_object->NonDelegatingAddRef();
    m_filter = static_cast<CZelOverlayFilter*>(m_object);
    ASSERT_EQ(CMemAllocator::Create(m_allocator.GetAddressOf()), S_OK);
    // One buffer of exactly one frame, with no alignment demand and no prefix. As there is only
    // one, a sample must be released before the next GetBuffer call can return.
    ALLOCATOR_PROPERTIES want{1, kBytes, 1, 0}, got{};
    ASSERT_EQ(m_allocator->SetProperties(&want, &got), S_OK);
    // The allocator hands out buffers only once it is committed.
    ASSERT_EQ(m_allocator->Commit(), S_OK);
  }
  void TearDown() override {
    m_allocator->Decommit();
    m_object->NonDelegatingRelease();
  }

  // A frame where every byte tells its place, through the filter.
  std::vector<BYTE> Through() {
    // The sample is local, so the allocator's only buffer is free again when this returns and the
    // helper can be called repeatedly.
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(m_allocator->GetBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), S_OK);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, Pattern().data(), kBytes);
    sample->SetActualDataLength(kBytes);
    EXPECT_EQ(m_filter->Transform(sample.Get()), S_OK);
    // Copies the bytes out while the sample still owns the buffer.
    return std::vector<BYTE>(data, data + kBytes);
  }
  static std::vector<BYTE> Pattern() {
    std::vector<BYTE> frame(kBytes);
    // Mixes the pixel index, channel and row, kept to the low byte. Byte 1925 is channel 2 of
    // pixel 641 in row 1: 4487 + 170 + 1 = 4658, stored as 50.
    for (long i = 0; i < kBytes; ++i) frame[i] = static_cast<BYTE>((i / 3) * 7 + (i % 3) * 85 + i / (kW * 3));
    return frame;
  }
  // Builds the expected picture with the zoom routine itself, so these tests check that the setter
  // reaches the pass with the right geometry rather than the scaling arithmetic. Factor 4 gives a
  // 160 x 120 crop at (240, 180).
  static std::vector<BYTE> Zoomed(int factor) {
    std::vector<BYTE> frame = Pattern();
    const int cw = kW / factor, ch = kH / factor;
    std::vector<BYTE> crop(static_cast<std::size_t>(cw) * ch * 3 + 16);
    zel::reversal::Zoom(frame.data(), kW, kH, (kW - cw) / 2, (kH - ch) / 2, cw, ch, crop.data());
    return frame;
  }

  zel::CUnknown* m_object = nullptr;
  CZelOverlayFilter* m_filter = nullptr;
  ComPtr<IMemAllocator> m_allocator;
};

TEST_F(Reversal, ZoomCropsTheCentreAndIgnoresRepeatsAndNonPositiveFactors) {
  IZelReversal* r = m_filter;
  EXPECT_EQ(r->SetVideoSize(kW, kH), 1);
  EXPECT_EQ(Through(), Pattern());
  // Factor 2 on 640 x 480: the 320 x 240 crop at (160, 120), scaled back up.
  EXPECT_EQ(r->SetZoom(2), 1);
  const std::vector<BYTE> zoom2 = Zoomed(2);
  // Makes sure the zoom alters this pattern at all; otherwise the next comparison would also pass
  // with the zoom ignored.
  EXPECT_NE(zoom2, Pattern());
  EXPECT_EQ(Through(), zoom2);
  EXPECT_EQ(r->SetZoom(2), 1);
  EXPECT_EQ(r->SetZoom(0), 1);
  // Ignored values still return 1, so only the frame shows that factor 2 is still in force.
  EXPECT_EQ(r->SetZoom(-3), 1);
  EXPECT_EQ(Through(), zoom2);
  EXPECT_EQ(r->SetZoom(4), 1);
  EXPECT_EQ(Through(), Zoomed(4));
  EXPECT_EQ(r->SetZoom(1), 1);
  EXPECT_EQ(Through(), Pattern());
}

TEST_F(Reversal, FlagSettersReachTheFrame) {
  IZelReversal* r = m_filter;
  r->SetVideoSize(kW, kH);
  std::vector<BYTE> flipped = Pattern();
  std::vector<BYTE> row(kW * 3);
  zel::reversal::ReverseV(flipped.data(), kW, kH, row.data());
  EXPECT_EQ(r->SetReversalV(1), 1);
  EXPECT_EQ(Through(), flipped);
  // Works on the frame already flipped vertically, because the first flag stays on when the second
  // is set.
  zel::reversal::ReverseH(flipped.data(), kW, kH);
  EXPECT_EQ(r->SetReversalH(1), 1);
  EXPECT_EQ(Through(), flipped);
  // Settings last from one frame to the next, so both flips must be cleared before comparing with
  // the plain pattern.
  r->SetReversalV(0);
  r->SetReversalH(0);
  // Mosaic 1, 0 or negative and effect 12 change nothing.
  for (int block : {1, 0, -4}) {
    EXPECT_EQ(r->SetMosaicWidth(block), 1);
    EXPECT_EQ(Through(), Pattern());
  }
  EXPECT_EQ(r->SetEffectNumber(12), 1);
  EXPECT_EQ(Through(), Pattern());
  std::vector<BYTE> mosaic = Pattern();
  zel::reversal::Mosaic(mosaic.data(), kW, kH, 8);
  r->SetEffectNumber(0);
  // Both 640 and 480 divide by 8, so this mosaic has whole blocks only.
  EXPECT_EQ(r->SetMosaicWidth(8), 1);
  EXPECT_EQ(Through(), mosaic);
}

TEST_F(Reversal, TakesOnlyRgb24VideoWhileStopped) {
  CMediaType mt;
  // Ptr() gives a const view; the cast lets the test fill in the type's fields in place.
  AM_MEDIA_TYPE& t = *const_cast<AM_MEDIA_TYPE*>(mt.Ptr());
  t.majortype = MEDIATYPE_Video;
  for (const GUID& sub : {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_YUY2}) {
    t.subtype = sub;
    EXPECT_EQ(m_filter->CheckInputType(&mt), E_INVALIDARG);
  }
  t.subtype = MEDIASUBTYPE_RGB24;
  EXPECT_EQ(m_filter->CheckInputType(&mt), S_OK);
  // Once paused, the filter refuses even the RGB24 type it has just accepted, and it takes that
  // type again after Stop.
  ASSERT_EQ(m_filter->Pause(), S_OK);
  EXPECT_EQ(m_filter->CheckInputType(&mt), E_INVALIDARG);
  ASSERT_EQ(m_filter->Stop(), S_OK);
  EXPECT_EQ(m_filter->CheckInputType(&mt), S_OK);
}

}  // namespace
