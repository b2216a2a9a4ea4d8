// The overlay filter as a COM object: its registration, its interfaces, its
// type negotiation and its property page. Frames through a running graph are
// checked where the package is installed (the installer's tests).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <filesystem>
#include <vector>

#include "filters/interfaces/izelfilter.h"
#include "filters/overlay/zeloverlayfilter.h"
#include "filters/overlay/zeloverlayprop.h"
#include "platform/base/guid.h"
#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/media/graph/tests/testfilters.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/fontcacheleak.h"

namespace {

using zel::ComPtr;

// Looks the export up by name and calls it while the local module handle is still held. A module
// that does not load and an export that is not there both answer E_FAIL, so a test that expects
// S_OK also proves that the export exists.
HRESULT CallModule(const char* exportName) {
  const auto module = zel::Library::Load(zel::PathToWide(ZEL_FILTER_MODULE));
  if (!module) return E_FAIL;
  const auto fn = module->Export<HRESULT (*)()>(exportName);
  return fn ? fn() : E_FAIL;
}

// The path is relative to the ClassesRoot hive, which the callers pass separately.
std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + zel::GuidToString(clsid); }

// The answer points into the caller's vector, so it is valid only as long as that vector is. A
// test that reads the entry must keep the list in a named variable; a temporary list is enough for
// a comparison with null.
const zel::RegisteredFilter* FindFilter(const std::vector<zel::RegisteredFilter>& filters, REFCLSID clsid) {
  for (const auto& f : filters)
    if (f.clsid == clsid) return &f;
  return nullptr;
}

// TearDown runs after the test body's own ComPtrs are gone and before m_root is destroyed, so
// modules no longer in use can be unloaded while the test's platform root still exists.
class OverlayModule : public testing::Test {
 protected:
  void TearDown() override { CoFreeUnusedLibraries(); }
  zel::test::ScopedPlatformRoot m_root;
};

// Registers through the module's own export, then reads the result back in two ways: the class
// keys directly, and the filter entry through the category's enumeration.
TEST_F(OverlayModule, RegistrationWritesBothClassesAndTheFilterWithItsPins) {
  ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
  struct Entry {
    const CLSID* clsid;
    const char16_t* name;
  };
  for (const Entry& e : {Entry{&CLSID_ZelOverlayFilter, u"Zel Overlay Filter"},
                         Entry{&CLSID_ZelOverlayPropertyPage, u"Zel Overlay Property Page"}}) {
    SCOPED_TRACE(zel::Utf16ToUtf8(e.name));
    const std::u16string key = ClassKey(*e.clsid);
    EXPECT_EQ(zel::Registry::QueryString(zel::Hive::ClassesRoot, key), e.name);
    // The expected path is made canonical because the registered one must be the module's real
    // location, with links and relative parts resolved.
    EXPECT_EQ(zel::WideToPath(zel::Registry::QueryString(zel::Hive::ClassesRoot, key + u"\\InprocServer32")),
              std::filesystem::canonical(ZEL_FILTER_MODULE));
    EXPECT_EQ(zel::Registry::QueryString(zel::Hive::ClassesRoot, key + u"\\InprocServer32", u"ThreadingModel"),
              u"Both");
  }
  const auto filters = zel::RegisteredFilters(CLSID_LegacyAmFilterCategory);
  const zel::RegisteredFilter* filter = FindFilter(filters, CLSID_ZelOverlayFilter);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->name, u"Zel Overlay Filter");
  EXPECT_EQ(filter->merit, 0x200000u);
  ASSERT_EQ(filter->pins.size(), 2u);
  EXPECT_EQ(filter->pins[0].name, u"Input");
  EXPECT_FALSE(filter->pins[0].output);
  EXPECT_EQ(filter->pins[0].connectsToPin, u"Output");
  EXPECT_EQ(filter->pins[1].name, u"Output");
  EXPECT_TRUE(filter->pins[1].output);
  EXPECT_EQ(filter->pins[1].connectsToPin, u"Input");
  // GUID_NULL as major type and subtype registers the pins for any type. The narrowing to RGB24
  // video happens in CheckInputType when a connection is tried, not in the registration.
  for (const auto& pin : filter->pins) {
    ASSERT_EQ(pin.mediaTypes.size(), 1u);
    EXPECT_EQ(pin.mediaTypes[0].first, GUID_NULL);
    EXPECT_EQ(pin.mediaTypes[0].second, GUID_NULL);
  }
  // The page is no filter.
  EXPECT_EQ(FindFilter(filters, CLSID_ZelOverlayPropertyPage), nullptr);
}

// Both exports must be repeatable: an unregister with nothing to remove succeeds, before the first
// registration as well as after the last removal.
TEST_F(OverlayModule, RegistersTwiceAndUnregistersCleanlyEvenWhenNeverRegistered) {
  EXPECT_EQ(CallModule("DllUnregisterServer"), S_OK);  // nothing there yet
  ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
  ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
  // Counts the matches instead of using FindFilter, which stops at the first one and would hide a
  // duplicate left by the second registration.
  int found = 0;
  for (const auto& f : zel::RegisteredFilters(CLSID_LegacyAmFilterCategory))
    if (f.clsid == CLSID_ZelOverlayFilter) ++found;
  EXPECT_EQ(found, 1);

  EXPECT_EQ(CallModule("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(zel::Registry::KeyExists(zel::Hive::ClassesRoot, ClassKey(CLSID_ZelOverlayFilter)));
  EXPECT_FALSE(zel::Registry::KeyExists(zel::Hive::ClassesRoot, ClassKey(CLSID_ZelOverlayPropertyPage)));
  EXPECT_EQ(FindFilter(zel::RegisteredFilters(CLSID_LegacyAmFilterCategory), CLSID_ZelOverlayFilter), nullptr);
  EXPECT_EQ(CallModule("DllUnregisterServer"), S_OK);
}

// Creates the filter through its registry entry, then walks between its interfaces to check the
// COM identity rules.
TEST_F(OverlayModule, CreatedFromTheRegistryAnswersItsInterfacesOnOneIdentity) {
  ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
  ComPtr<IZelFilter> zel;
  ASSERT_EQ(CoCreateInstance(CLSID_ZelOverlayFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IZelFilter,
                             zel.GetVoidAddressOf()),
            S_OK);
  // Going from IZelFilter to IBaseFilter and back must end at the same pointer.
  ComPtr<IBaseFilter> base;
  ASSERT_EQ(zel.As(&base), S_OK);
  ComPtr<IZelFilter> again;
  ASSERT_EQ(base.As(&again), S_OK);
  EXPECT_EQ(again.Get(), zel.Get());
  // COM promises a stable pointer only for IUnknown, so two interfaces belong to one object
  // exactly when their IUnknown pointers are equal.
  ComPtr<IUnknown> id1, id2;
  ASSERT_EQ(zel.As(&id1), S_OK);
  ASSERT_EQ(base.As(&id2), S_OK);
  EXPECT_EQ(id1.Get(), id2.Get());
  EXPECT_EQ(zel->QueryInterface(IID_IZelFilter, nullptr), E_POINTER);

  CLSID clsid{};
  EXPECT_EQ(base->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ZelOverlayFilter);

  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(zel.As(&pages), S_OK);
  CAUUID list{};
  // GetPages allocates the array and the caller owns it, hence the CoTaskMemFree below.
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_ZelOverlayPropertyPage);
  CoTaskMemFree(list.pElems);
}

// Registers properly first and then overwrites only the server path, so each failure comes from
// the module named there and not from an absent class entry.
TEST_F(OverlayModule, ARegistryEntryNamingAMissingOrForeignModuleFailsCleanly) {
  ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
  const std::u16string server = ClassKey(CLSID_ZelOverlayFilter) + u"\\InprocServer32";
  const std::filesystem::path text = m_root.path() / "ZelFilter.dll";
  zel::test::WriteFile(text, "not a module");
  struct Case {
    const char* what;
    std::filesystem::path module;
    HRESULT expected;
  };
  // The first two modules cannot be loaded and give the same error. The third one loads, but its
  // server does not offer this CLSID, so the refusal comes from the class lookup instead.
  const Case cases[] = {
      {"missing", m_root.path() / "gone" / "ZelFilter.dll", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"a text file", text, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"another filter's server", ZEL_REVERSAL_MODULE, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(zel::Registry::SetValue(zel::Hive::ClassesRoot, server, u"", zel::PathToWide(c.module)), ERROR_SUCCESS);
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(CLSID_ZelOverlayFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.GetVoidAddressOf()),
              c.expected);
    EXPECT_FALSE(filter);
  }
}

// An owner that aggregates the filter: every IUnknown call of the filter's
// interfaces must reach the owner.
class Owner final : public IUnknown {
 public:
  // IUnknown is answered with the owner itself, which makes it the identity of the whole
  // aggregate. Other interfaces are passed to the inner object. The counter rises on each call, so
  // a test can tell whether a query came through the owner.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    ++m_queries;
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return m_inner ? m_inner->QueryInterface(iid, object) : E_NOINTERFACE;
  }
  // Plain counting without deletion: the owner lives on the test's stack and starts with one
  // reference of its own, so the count shows just what the filter's interfaces add and give back.
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override { return --m_refs; }
  // The inner object's own IUnknown, the one that does not delegate; holding it keeps the filter
  // alive without raising m_refs.
  ComPtr<IUnknown> m_inner;
  int m_queries = 0;
  ULONG m_refs = 1;
};

// Traces the owner's count: 1 at the start, 2 once IZelFilter is handed out, 3 with the identity
// pointer, and 1 again after both are released.
TEST_F(OverlayModule, AggregatedFilterDelegatesToItsOwner) {
  ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
  Owner owner;
  // An aggregating caller has to ask for IUnknown, since it needs the inner object's own one; a
  // request for any other interface is refused.
  EXPECT_EQ(CoCreateInstance(CLSID_ZelOverlayFilter, &owner, CLSCTX_INPROC_SERVER, IID_IZelFilter,
                             owner.m_inner.GetVoidAddressOf()),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CoCreateInstance(CLSID_ZelOverlayFilter, &owner, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             owner.m_inner.GetVoidAddressOf()),
            S_OK);
  IZelFilter* zel = nullptr;
  ASSERT_EQ(owner.m_inner->QueryInterface(IID_IZelFilter, reinterpret_cast<void**>(&zel)), S_OK);
  // The reference went to the owner, and the filter's own QueryInterface asks the owner.
  EXPECT_EQ(owner.m_refs, 2u);
  IUnknown* identity = nullptr;
  ASSERT_EQ(zel->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, &owner);
  // One query only: the request on m_inner was answered by the filter itself, and just the one
  // made on the IZelFilter pointer reached the owner.
  EXPECT_EQ(owner.m_queries, 1);
  identity->Release();
  zel->Release();
  EXPECT_EQ(owner.m_refs, 1u);
  // Lets the filter go while its owner is still whole, because the filter's interfaces call back
  // into the owner.
  owner.m_inner.Reset();
}

// The filter object itself, without the module.
struct Filter {
  // Takes one reference on the new object, which the destructor gives back. Both pointers name the
  // same object, and neither may be used after this wrapper is gone.
  Filter() {
    HRESULT hr = S_OK;
    object = CZelOverlayFilter::CreateInstance(nullptr, &hr);
    object->NonDelegatingAddRef();
    filter = static_cast<CZelOverlayFilter*>(object);
  }
  ~Filter() { object->NonDelegatingRelease(); }
  zel::CUnknown* object;
  CZelOverlayFilter* filter;
};

// Sets the three GUIDs and no format bytes. Ptr() gives read access only, so the cast is what
// allows the fields to be written.
CMediaType VideoType(const GUID& subtype, const GUID& format) {
  CMediaType mt;
  AM_MEDIA_TYPE& t = *const_cast<AM_MEDIA_TYPE*>(mt.Ptr());
  t.majortype = MEDIATYPE_Video;
  t.subtype = subtype;
  t.formattype = format;
  return mt;
}

TEST(OverlayFilter, TakesOnlyRgb24VideoAndOnlyWhileStopped) {
  Filter f;
  struct Case {
    const char* what;
    GUID major, subtype;
    HRESULT expected;
  };
  // These types carry GUID_NULL as their format, and RGB24 video still passes: CheckInputType does
  // not judge the format type. The connection test below covers that part.
  const Case cases[] = {
      {"RGB24 video", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, S_OK},
      {"RGB32 video", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, E_INVALIDARG},
      {"YUY2 video", MEDIATYPE_Video, MEDIASUBTYPE_YUY2, E_INVALIDARG},
      {"RGB24, not video", MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMediaType mt = VideoType(c.subtype, GUID_NULL);
    const_cast<AM_MEDIA_TYPE*>(mt.Ptr())->majortype = c.major;
    EXPECT_EQ(f.filter->CheckInputType(&mt), c.expected);
  }
  const CMediaType rgb24 = VideoType(MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
  // The same type is refused while paused and while running, then accepted again after Stop, so
  // the refusals come from the filter's state and not from the type.
  ASSERT_EQ(f.filter->Pause(), S_OK);
  EXPECT_EQ(f.filter->CheckInputType(&rgb24), E_INVALIDARG);
  ASSERT_EQ(f.filter->Run(0), S_OK);
  EXPECT_EQ(f.filter->CheckInputType(&rgb24), E_INVALIDARG);
  ASSERT_EQ(f.filter->Stop(), S_OK);
  EXPECT_EQ(f.filter->CheckInputType(&rgb24), S_OK);
}

// A source whose one pin offers RGB24 with a chosen format block.
class OfferingSource final : public CBaseFilter {
 public:
  explicit OfferingSource(const GUID& format) : CBaseFilter(u"Offer", nullptr, &m_lock, GUID_NULL) {
    HRESULT hr = S_OK;
    m_out = std::make_unique<zel::media::test::TypedOutput>(this, &m_lock, &hr, u"Out");
    m_out->m_offer = VideoType(MEDIASUBTYPE_RGB24, format);
    NonDelegatingAddRef();  // the reference Make takes over
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_out.get() : nullptr; }
  // Declared before m_out so that the pin, which holds a pointer to this lock, is destroyed first.
  CCritSec m_lock;
  std::unique_ptr<zel::media::test::TypedOutput> m_out;
};

// Both offers are RGB24 video and differ only in the format type, so a failure with GUID_NULL
// comes from the format and not from the subtype.
TEST(OverlayFilter, RefusesAnInputConnectionWithoutAVideoInfoFormat) {
  for (const GUID& format : {FORMAT_VideoInfo, GUID_NULL}) {
    Filter f;
    auto source = zel::media::test::Make<OfferingSource>(format);
    IPin* input = f.filter->GetPin(0);
    const HRESULT hr = source->m_out->Connect(input, nullptr);
    if (format == FORMAT_VideoInfo) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(f.filter->GetPin(0)->IsConnected());
      // Disconnecting a pin clears its own side only, so both ends are told before the source and
      // the filter are destroyed.
      source->m_out->Disconnect();
      input->Disconnect();
    } else {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_FALSE(f.filter->GetPin(0)->IsConnected());
    }
  }
}

TEST(OverlayFilter, SettersKeepTheirSizesAsTheyAreHandedOver) {
  Filter f;
  IZelFilter* zel = f.filter;
  int w = -1, h = -1;
  // Nothing held, nothing given: nothing happens.
  EXPECT_EQ(zel->SetPhotoFrame(nullptr, 0, 0), 1);
  // A null destination is allowed and the size is still reported. Starting w and h at -1 shows
  // that the zeros were really written.
  EXPECT_EQ(zel->GetPhotoFrame(nullptr, &w, &h), 1);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);

  EXPECT_EQ(zel->SetVideoSize(4, 2), 1);
  std::vector<BYTE> picture(4 * 2 * 4);
  // 32 bytes with values from 0 to 217, none of them repeated, so a shifted or swapped copy cannot
  // compare equal.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<BYTE>(i * 7);
  EXPECT_EQ(zel->SetPhotoFrame(picture.data(), 4, 2), 1);
  std::vector<BYTE> out(picture.size());
  EXPECT_EQ(zel->GetPhotoFrame(out.data(), &w, &h), 1);
  EXPECT_EQ(out, picture);

  // A new size replaces the picture and becomes the video size.
  std::vector<BYTE> bigger(3 * 3 * 4, 0x5A);
  EXPECT_EQ(zel->SetPhotoFrame(bigger.data(), 3, 3), 1);
  // GetPhotoFrame takes no buffer length, so the caller must provide room for the held picture: 3
  // x 3 x 4 = 36 bytes, more than the 32 used before.
  out.assign(bigger.size(), 0);
  EXPECT_EQ(zel->GetPhotoFrame(out.data(), &w, &h), 1);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(out, bigger);

  // Removing it keeps the size; nothing is copied out any more.
  EXPECT_EQ(zel->SetPhotoFrame(nullptr, 0, 0), 1);
  // 0xEE differs from the removed picture's 0x5A and from zero, so any byte written to the buffer
  // would show.
  out.assign(bigger.size(), 0xEE);
  EXPECT_EQ(zel->GetPhotoFrame(out.data(), &w, &h), 1);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(out, std::vector<BYTE>(bigger.size(), 0xEE));

  // Only the answers are checked here; what a mask paints is tested on COverlayTransform.
  const BYTE mask[2] = {1, 0};
  EXPECT_EQ(zel->SetTextMask(mask, 2, 1, 0x000000FF), 1);
  EXPECT_EQ(zel->SetTextMask(nullptr, 0, 0, 0), 1);
}

// The page's site, recording what the page says.
class Site final : public IPropertyPageSite {
 public:
  // Hands itself out without counting, which fits the fixed answers of AddRef and Release: the
  // site lives on the test's stack and is never deleted through its interface.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IPropertyPageSite) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnStatusChange(DWORD flags) override {
    // Collects the flags over all calls, so a later status without the dirty bit does not erase an
    // earlier one.
    m_flags |= flags;
    return S_OK;
  }
  DWORD m_flags = 0;
};

// Qt allows one application object per process, created before any widget. It keeps referring to
// argc and argv, so these are static as well and outlive it.
QApplication& App() {
  static int argc = 1;
  static char name[] = "zel_zelfilter_tests";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

TEST_F(OverlayModule, PropertyPageShowsTheFileNameFieldAndTurnsDirtyWhenTouched) {
  App();
  ASSERT_EQ(CallModule("DllRegisterServer"), S_OK);
  ComPtr<IPropertyPage> page;
  ASSERT_EQ(CoCreateInstance(CLSID_ZelOverlayPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                             page.GetVoidAddressOf()),
            S_OK);
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(info.title, u"Zel Overlay");

  // Only an object with IZelFilter can be edited.
  Site site;
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  // A second property page serves as the wrong object: a real COM object that has no IZelFilter.
  ComPtr<IUnknown> notAFilter;
  ASSERT_EQ(CoCreateInstance(CLSID_ZelOverlayPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             notAFilter.GetVoidAddressOf()),
            S_OK);
  IUnknown* objects[] = {notAFilter.Get()};
  EXPECT_EQ(page->SetObjects(1, objects), E_NOINTERFACE);

  ComPtr<IUnknown> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_ZelOverlayFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             filter.GetVoidAddressOf()),
            S_OK);
  objects[0] = filter.Get();
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);

  ComPtr<IPropertyPageView> viewer;
  ASSERT_EQ(page.As(&viewer), S_OK);
  auto* parent = new QWidget;
  auto* view = static_cast<QWidget*>(viewer->CreateView(parent));
  ASSERT_NE(view, nullptr);
  const auto labels = view->findChildren<QLabel*>();
  const auto edits = view->findChildren<QLineEdit*>();
  ASSERT_EQ(labels.size(), 1);
  ASSERT_EQ(edits.size(), 1);
  EXPECT_EQ(labels[0]->text(), QString::fromUtf8("文件名"));
  EXPECT_TRUE(edits[0]->text().isEmpty());
  // The label sits left of the field, both inside the 236-unit-wide page.
  EXPECT_LT(labels[0]->geometry().right(), edits[0]->geometry().left());
  // In dialog units the label ends at 6 + 25 = 31, before the field's start at 35, and the field
  // ends at 35 + 177 = 212.
  EXPECT_GE(view->minimumWidth(), edits[0]->geometry().right());

  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  // Raised by hand because QLineEdit sends textEdited only for a user's typing; setText would not
  // send it.
  Q_EMIT edits[0]->textEdited(QStringLiteral("x"));
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  EXPECT_TRUE(site.m_flags & PROPPAGESTATUS_DIRTY);
  // Apply must clear the dirty state, so IsPageDirty goes from S_OK (yes) back to S_FALSE (no).
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);

  delete parent;  // the view goes with its frame
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  // The page was declared before the site and so outlives it; the site pointer has to be withdrawn
  // here, or the page would be left with a dangling one.
  EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
}

}  // namespace
