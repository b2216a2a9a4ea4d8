/*
 * Looks up embedded resources by name and type, in the program and in a separate library. The
 * library holds a resource under the same number and type with other contents, so a lookup that
 * strays into the wrong module is noticed.
 */
#include "platform/base/resources.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/lasterror.h"

extern "C" zel::ModuleHandle ZelResourceProbeModule();

namespace {

// The length is passed along, so zero bytes do not cut the text short.
std::string AsText(std::span<const std::byte> data) {
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

TEST(Resources, FoundByNameAndTypeInTheProgram) {
  const zel::ModuleHandle self = zel::MainProgramModule();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(AsText(zel::FindResourceData(self, 312, u"Xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config><Version>1</Version></Config>\n");
  // Compares addresses, not contents: both spellings must lead to the very same data.
  EXPECT_EQ(zel::FindResourceData(self, u"#312", u"XML").data(),  // "#312" and type case
            zel::FindResourceData(self, 312, u"Xml").data());
  const auto logo = zel::FindResourceData(self, u"logo", u"Picture");
  ASSERT_EQ(logo.size(), 10u);  // binary bytes kept, zeros included
  EXPECT_EQ(logo[0], std::byte{0});
  EXPECT_EQ(logo[3], std::byte{0xFF});
}

TEST(Resources, MissingNamesTypesAndModulesFail) {
  const zel::ModuleHandle self = zel::MainProgramModule();
  // The type exists here but the name does not; in the next lookup it is the type that is missing.
  // Each has its own error code.
  EXPECT_TRUE(zel::FindResourceData(self, 313, u"Xml").empty());
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_TRUE(zel::FindResourceData(self, 312, u"Bitmap").empty());
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_TRUE(zel::FindResourceData(self, u"312x", u"Xml").empty());

  // The library's own resource is its own: not the program's, and found in it.
  const zel::ModuleHandle probe = ZelResourceProbeModule();
  ASSERT_NE(probe, nullptr);
  ASSERT_NE(probe, self);
  EXPECT_EQ(AsText(zel::FindResourceData(probe, 312, u"Xml")), "<Probe/>\n");
  // A handle that belongs to no module gives an empty result and a third error code.
  EXPECT_TRUE(zel::FindResourceData(reinterpret_cast<zel::ModuleHandle>(0x1000), 312, u"Xml").empty());
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

}  // namespace
