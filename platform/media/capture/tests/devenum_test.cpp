/*
 * Checks the device enumerator from end to end against devices made up here, so the expected
 * results don't hang on what the machine has installed. The suite's setup registers a provider
 * that answers for a private test category and for the video compressors. The test then goes from
 * category to enumerator to monikers, and reads and binds each one. Finally it takes the opposite
 * way, from a display name back to a moniker, which needs the compressor entry because the private
 * category is not searched.
 */
#include <gtest/gtest.h>

#include "platform/com/cocreate.h"
#include "platform/com/comptr.h"
#include "platform/media/deviceregistry.h"

namespace {

using zel::ComPtr;

// A compressor category entry, as an installed codec lists itself.
const GUID kTestCategory = zel::MakeGuid("{5A4C0B01-0000-4000-8000-000000000001}");

// GetDisplayName hands over a string the caller must free, so the text is copied out before
// CoTaskMemFree. A null name becomes an empty string.
std::u16string DisplayName(IMoniker* moniker) {
  LPWSTR name = nullptr;
  EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
  std::u16string text = name ? name : u"";
  CoTaskMemFree(name);
  return text;
}

class DeviceEnumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zel::media::RegisterDeviceProvider([](REFGUID category) {
      std::vector<zel::media::DeviceEntry> list;
      // Any category not matched here or below gets an empty list; the test's S_FALSE case relies
      // on that.
      if (category == kTestCategory) {
        for (int i = 0; i < 2; ++i) {
          zel::media::DeviceEntry e;
          e.category = category;
          e.friendlyName = i == 0 ? u"First" : u"Second";
          // The second device has an empty path, which must show up as a property the bag lacks,
          // not as an empty string.
          e.devicePath = i == 0 ? u"\\\\?\\usb#vid_5a4c&pid_0c31" : u"";
          e.displayName = u"@device:pnp:test" + std::u16string(1, u'0' + i);
          // E_NOTIMPL serves as a marker: seeing it come out of BindToObject shows that the
          // entry's own bind was called.
          e.bind = [](REFIID, void** object) {
            *object = nullptr;
            return E_NOTIMPL;
          };
          list.push_back(std::move(e));
        }
      }
      if (category == CLSID_VideoCompressorCategory) {
        zel::media::DeviceEntry e;
        e.category = category;
        e.friendlyName = u"Test Codec";
        e.displayName = u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\test";
        list.push_back(std::move(e));
      }
      return list;
    });
  }
};

TEST_F(DeviceEnumTest, ListsMonikersWithTheirPropertiesAndAnEmptyCategoryAnswersSFalse) {
  ComPtr<ICreateDevEnum> devices;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                             devices.GetVoidAddressOf()),
            S_OK);
  ComPtr<IEnumMoniker> none;
  const GUID kEmpty = zel::MakeGuid("{5A4C0B01-0000-4000-8000-000000000002}");
  // S_FALSE passes SUCCEEDED, so callers must compare with S_OK or check the pointer, which is
  // null here.
  EXPECT_EQ(devices->CreateClassEnumerator(kEmpty, none.GetAddressOf(), 0), S_FALSE);
  EXPECT_EQ(none.Get(), nullptr);

  ComPtr<IEnumMoniker> monikers;
  ASSERT_EQ(devices->CreateClassEnumerator(kTestCategory, monikers.GetAddressOf(), 0), S_OK);
  // One slot more than there are devices: Next answers S_FALSE with two fetched, and the third
  // stays null.
  IMoniker* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(monikers->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);

  struct Row {
    const char16_t* friendly;
    const char16_t* path;  // null: the bag has none
  } rows[] = {{u"First", u"\\\\?\\usb#vid_5a4c&pid_0c31"}, {u"Second", nullptr}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(got[i]->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.GetVoidAddressOf()), S_OK);
    std::u16string value;
    ASSERT_EQ(bag->Read(u"FriendlyName", &value), S_OK);
    EXPECT_EQ(value, rows[i].friendly);
    // A marker value, to show that a failed Read leaves the caller's string alone.
    value = u"untouched";
    if (rows[i].path) {
      ASSERT_EQ(bag->Read(u"DevicePath", &value), S_OK);
      EXPECT_EQ(value, rows[i].path);
    } else {
      EXPECT_EQ(bag->Read(u"DevicePath", &value), E_INVALIDARG);
      EXPECT_EQ(value, u"untouched");
    }
    ComPtr<IUnknown> filter;
    EXPECT_EQ(got[i]->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.GetVoidAddressOf()), E_NOTIMPL);
  }
  EXPECT_EQ(got[0]->IsEqual(got[1]), S_FALSE);

  // A display name parses back into a moniker for the same device.
  ComPtr<IBindCtx> context;
  ASSERT_EQ(CreateBindCtx(0, context.GetAddressOf()), S_OK);
  const std::u16string codec = u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\test";
  ComPtr<IMoniker> parsed;
  ULONG eaten = 0;
  ASSERT_EQ(MkParseDisplayName(context.Get(), codec.c_str(), &eaten, parsed.GetAddressOf()), S_OK);
  EXPECT_EQ(eaten, codec.size());
  EXPECT_EQ(DisplayName(parsed.Get()), codec);
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(parsed->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.GetVoidAddressOf()), S_OK);
  std::u16string value;
  EXPECT_EQ(bag->Read(u"FriendlyName", &value), S_OK);
  EXPECT_EQ(value, u"Test Codec");
  // Only the capture and compressor categories are searched.
  const std::u16string other = DisplayName(got[1]);
  // In turn: a listed device of a category that isn't searched, text naming no device, and a valid
  // name with one character too many.
  for (const std::u16string& bad : {other, std::u16string(u"no device"), codec + u"x"}) {
    SCOPED_TRACE(std::string(bad.begin(), bad.end()));
    EXPECT_EQ(MkParseDisplayName(context.Get(), bad.c_str(), &eaten, parsed.GetAddressOf()), MK_E_SYNTAX);
    EXPECT_EQ(parsed.Get(), nullptr);
  }
  // Next gave the test a reference to each moniker in this raw array.
  for (IMoniker* m : got)
    if (m) m->Release();
}

}  // namespace
