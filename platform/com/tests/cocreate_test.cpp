/*
 * Exercises object creation against a real server module and a registry under a scoped platform
 * root. Each CoCreate test first registers the test server, then creates objects by class id and
 * checks identity, error codes, aggregation or unloading; teardown frees the libraries no longer
 * in use. Owner plays the outer object in the aggregation tests, and CreateBuiltin stands for a
 * class that needs no module. The CoTaskMem test uses no fixture, as it needs neither server nor
 * registry.
 */
#include "platform/com/cocreate.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <new>

#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/comptr.h"
#include "platform/com/registry.h"
#include "platform/com/tests/test_interface.h"
#include "platform/com/unknownbase.h"
#include "platform/testsupport/testsupport.h"

namespace {

using zel::ComPtr;

// Registers the test server the way an installer does: load it by path and
// call its registration export.
HRESULT RegisterTestServer() {
  // RTLD_LOCAL keeps the module's symbols out of the global lookup scope, so its exports are
  // reached only through dlsym on this handle.
  void* module = dlopen(ZEL_TEST_SERVER, RTLD_NOW | RTLD_LOCAL);
  if (!module) return E_FAIL;
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  const HRESULT hr = reg ? reg() : E_FAIL;
  // Registration leaves its result in the registry, so the module need not stay loaded for the
  // tests that follow.
  dlclose(module);
  return hr;
}

// Writes only the module path, which is enough to send CoCreateInstance to that file. Returns void
// because ASSERT_EQ needs it; a failed assertion leaves this helper but not the calling test.
void PointClassAt(REFCLSID clsid, const char* path) {
  ASSERT_EQ(zel::Registry::SetValue(zel::Hive::ClassesRoot, u"CLSID\\" + zel::GuidToString(clsid) + u"\\InprocServer32",
                                    u"", zel::Utf8ToUtf16(path)),
            ERROR_SUCCESS);
}

// m_root is constructed before SetUp and destroyed after TearDown, so registration and the final
// unloading both happen under the same root.
class CoCreate : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RegisterTestServer(), S_OK); }
  void TearDown() override { CoFreeUnusedLibraries(); }
  zel::test::ScopedPlatformRoot m_root;
};

TEST_F(CoCreate, RegistrationWritesTheClassKeys) {
  const std::u16string key = u"CLSID\\" + zel::GuidToString(CLSID_TestCounter);
  EXPECT_EQ(zel::Registry::QueryString(zel::Hive::ClassesRoot, key), u"Test Counter");
  // canonical resolves links and relative parts, so the registered path must name the real file
  // and not merely the spelling given to dlopen.
  EXPECT_EQ(zel::WideToPath(zel::Registry::QueryString(zel::Hive::ClassesRoot, key + u"\\InprocServer32")),
            std::filesystem::canonical(ZEL_TEST_SERVER));
  EXPECT_EQ(zel::Registry::QueryString(zel::Hive::ClassesRoot, key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(RegisterTestServer(), S_OK);  // registering twice is fine
}

TEST_F(CoCreate, CreatesRegisteredObjectsAndQueriesTheirInterfaces) {
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             counter.GetVoidAddressOf()),
            S_OK);
  EXPECT_EQ(counter->Increment(), 1);
  EXPECT_EQ(counter->Increment(), 2);

  // Going to IUnknown and back must end at the same pointer, which shows that both interfaces
  // belong to one object.
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(counter.As(&unknown), S_OK);
  ComPtr<ITestCounter> again;
  ASSERT_EQ(unknown.As(&again), S_OK);
  EXPECT_EQ(again.Get(), counter.Get());  // the same object
  ComPtr<IClassFactory> wrong;
  EXPECT_EQ(counter.As(&wrong), E_NOINTERFACE);
  EXPECT_FALSE(wrong);

  // A second object is a new one.
  ComPtr<ITestCounter> other;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             other.GetVoidAddressOf()),
            S_OK);
  // The first counter stands at 2 by now, so 0 here shows that the two objects share no state.
  EXPECT_EQ(other->Value(), 0);
}

TEST_F(CoCreate, FailsCleanly) {
  struct Case {
    const char* what;
    CLSID clsid;
    IID iid;
    HRESULT expected;
  };
  const Case cases[] = {
      {"unregistered class", zel::MakeGuid("{00000000-1111-2222-3333-444444444444}"), IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"interface the object lacks", CLSID_TestCounter, IID_IClassFactory, E_NOINTERFACE},
      {"creation failure", CLSID_TestFailing, IID_IUnknown, E_OUTOFMEMORY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from a non-null pointer: only then does the null check below prove that a failed call
    // clears the output.
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, c.iid, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

  // The next three cases fail one step later each time: the file cannot be loaded, the file loads
  // but lacks the server export, and the server loads but has no entry for the class. Each uses
  // its own class id, so no earlier registration can influence it.
  const CLSID missingModule = zel::MakeGuid("{00000000-1111-2222-3333-555555555555}");
  PointClassAt(missingModule, "/nonexistent/libnothing.so");
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(missingModule, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));

  const CLSID noExports = zel::MakeGuid("{00000000-1111-2222-3333-666666666666}");
  PointClassAt(noExports, ZEL_NOT_A_SERVER);
  EXPECT_EQ(CoCreateInstance(noExports, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));

  // A registered module that does not serve the class.
  const CLSID notServed = zel::MakeGuid("{00000000-1111-2222-3333-777777777777}");
  PointClassAt(notServed, ZEL_TEST_SERVER);
  // The answer comes from DllGetClassObject, whose search through the server's table ends without
  // a match.
  EXPECT_EQ(CoCreateInstance(notServed, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
}

// An owner that aggregates the test counter: ITestCounter comes from the
// inner object, yet every IUnknown answer is the owner's.
class Owner final : public zel::CUnknown {
 public:
  Owner() : CUnknown(nullptr) {}
  // Passes the owner as the outer object and asks for IUnknown, the one interface allowed when
  // aggregating. Callers hold a reference on the owner before they call this.
  HRESULT Init() {
    return CoCreateInstance(CLSID_TestCounter, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                            m_counter.GetVoidAddressOf());
  }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // Before Init has succeeded m_counter is empty, and the request falls through to the base
    // class.
    if (iid == IID_ITestCounter && m_counter) return m_counter->QueryInterface(iid, object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  // The inner object's own IUnknown, not the owner's: queries on it reach the counter directly,
  // and holding it keeps the inner object alive.
  ComPtr<IUnknown> m_counter;
};

TEST_F(CoCreate, AggregationDelegatesIdentityToTheOwner) {
  auto* owner = new Owner;
  // The test holds the owner by this one manual reference, given back at the end.
  owner->NonDelegatingAddRef();
  ASSERT_EQ(owner->Init(), S_OK);

  ComPtr<ITestCounter> counter;
  ASSERT_EQ(owner->NonDelegatingQueryInterface(IID_ITestCounter, counter.GetVoidAddressOf()), S_OK);
  EXPECT_EQ(counter->Increment(), 1);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(counter.As(&identity), S_OK);
  // The query started at the inner object's ITestCounter, yet the answer is the owner's IUnknown.
  EXPECT_EQ(identity.Get(), owner->GetOwner());

  // Both pointers came through the aggregate and count on the owner, so they go first and the
  // manual release below is the last one.
  counter.Reset();
  identity.Reset();
  owner->NonDelegatingRelease();
}

// A built-in class that counts what it was asked to create.
int g_builtinCreations = 0;
const CLSID CLSID_TestBuiltin = zel::MakeGuid("{6E1C3D2A-5B4F-4C8E-9A71-0D2B3C4E5F62}");

HRESULT CreateBuiltin(IUnknown* outer, REFIID iid, void** object) {
  // Counted before the allocation, so the tests see each call that gets this far, even one that
  // then fails.
  ++g_builtinCreations;
  auto* created = new (std::nothrow) zel::CUnknown(outer);  // an object with only IUnknown
  if (!created) return E_OUTOFMEMORY;
  created->NonDelegatingAddRef();
  const HRESULT hr = created->NonDelegatingQueryInterface(iid, object);
  created->NonDelegatingRelease();
  return hr;
}

// Built-in classes and server classes go through one factory: an owner that
// asks for anything but IUnknown is told CLASS_E_NOAGGREGATION by both, and
// nothing is created.
TEST_F(CoCreate, AggregationAsksForIUnknownOnlyInEveryFactory) {
  // Registered by function pointer, with no key in the registry.
  zel::RegisterBuiltinClass(CLSID_TestBuiltin, &CreateBuiltin);
  auto* owner = new Owner;
  owner->NonDelegatingAddRef();
  struct Case {
    const char* what;
    CLSID clsid;
  };
  const Case cases[] = {{"class of a server", CLSID_TestCounter}, {"built-in class", CLSID_TestBuiltin}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each case, because the allowed requests further down raise it for the built-in
    // class.
    g_builtinCreations = 0;
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(c.clsid, owner->GetOwner(), CLSCTX_INPROC_SERVER, IID_ITestCounter, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // Zero shows that the refusal comes before the create function runs. Only the built-in class
    // touches this counter; for the server class the check holds trivially.
    EXPECT_EQ(g_builtinCreations, 0);

    // The inner IUnknown is what an owner may have.
    ComPtr<IUnknown> inner;
    EXPECT_EQ(CoCreateInstance(c.clsid, owner->GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown, inner.GetVoidAddressOf()),
              S_OK);
    EXPECT_TRUE(inner);

    // Without an owner any interface may be asked for; what the object lacks is E_NOINTERFACE.
    object = reinterpret_cast<void*>(0x1);
    // Here the object is created first and its query then fails, unlike the refusal above, which
    // comes before creation.
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  owner->NonDelegatingRelease();
}

TEST_F(CoCreate, ServersUnloadOnlyWhenUnused) {
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             counter.GetVoidAddressOf()),
            S_OK);
  ASSERT_GE(zel::LoadedServerCount(), 1u);
  CoFreeUnusedLibraries();
  // At least one and not exactly one, since other servers may be loaded as well; the last check
  // needs all of them gone.
  EXPECT_GE(zel::LoadedServerCount(), 1u);  // an object is alive
  EXPECT_EQ(counter->Increment(), 1);
  counter.Reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(zel::LoadedServerCount(), 0u);
}

TEST(CoTaskMem, AllocatesAndFrees) {
  // Even a request for zero bytes must give a real pointer, which is freed like any other.
  void* p = CoTaskMemAlloc(0);
  EXPECT_NE(p, nullptr);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  // S_OK requires that no earlier initialisation is still open. The nested call answers S_FALSE
  // but counts too, hence the two CoUninitialize calls.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

}  // namespace
