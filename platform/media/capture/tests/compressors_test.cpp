// The video compressor category as installed codecs make it: the "vidc."
// values of Drivers32, each naming a module of the system folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/com/registry.h"
#include "platform/media/deviceregistry.h"
#include "platform/testsupport/testsupport.h"

namespace {

constexpr char16_t kDrivers32[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
constexpr char16_t kDesc[] = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\drivers.desc";
constexpr char16_t kPrefix[] = u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\";

TEST(VideoCompressors, ListedFromDrivers32WithTheirDescriptionAndOnlyModulesOfTheSystemFolder) {
  zel::test::ScopedPlatformRoot root;
  struct Value {
    const char16_t* name;
    const char16_t* module;
  };
  const Value values[] = {
      {u"vidc.MP42", u"codec.dll"},        // listed, named in lower case
      {u"vidc.xvid", u"plain.dll"},        // listed, no description: named by its code
      {u"vidc.evil", u"../escape.dll"},    // leaves the system folder: not listed
      {u"vidc.sub", u"sub\\codec.dll"},    // not a plain name
      {u"vidc.toolong", u"long.dll"},      // no four-character code
      {u"msacm.imaadpcm", u"audio.acm"},   // an audio codec
  };
  for (const Value& v : values)
    ASSERT_EQ(zel::Registry::SetValue(zel::Hive::LocalMachine, kDrivers32, v.name, std::u16string(v.module)), 0);
  ASSERT_EQ(zel::Registry::SetValue(zel::Hive::LocalMachine, kDesc, u"codec.dll", std::u16string(u"Test Codec V2")), 0);

  std::vector<std::pair<std::u16string, std::u16string>> listed;  // display name, friendly name
  for (const auto& e : zel::media::ListDevices(CLSID_VideoCompressorCategory))
    if (e.displayName.starts_with(kPrefix)) listed.emplace_back(e.displayName.substr(std::size(kPrefix) - 1), e.friendlyName);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::u16string, std::u16string>>{{u"mp42", u"Test Codec V2"},
                                                                            {u"xvid", u"xvid"}}));

  // A listed codec whose module is not installed cannot be made.
  for (const auto& e : zel::media::ListDevices(CLSID_VideoCompressorCategory)) {
    if (e.displayName != std::u16string(kPrefix) + u"mp42") continue;
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(e.bind(IID_IBaseFilter, &object), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  }
}

}  // namespace
