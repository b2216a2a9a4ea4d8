/*
 * Checks the device-tree text format from both sides. A text goes through ParseTree, the fields of
 * the resulting tree are compared with expected values, and SerializeTree must give back the same
 * bytes. The refusal test runs a table of damaged texts and checks the line number and the
 * presence of a reason in ParseError. The tests share one sample text and no mutable state, so
 * they can run in any order.
 */
#include "platform/setupapi/internal/treefile.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using zel::devtree::ParseError;
using zel::devtree::ParseTree;
using zel::devtree::SerializeTree;
using zel::devtree::Tree;

// Two layers of escaping meet here: four backslashes in this source are two in the file and one in
// the parsed ID. The lines stand in the order SerializeTree writes them (nodes with their
// interfaces, removed devices, driver packages), otherwise the byte comparison would fail.
constexpr char kGood[] =
    "ZELDEVTREE 1\n"
    "N \"ROOT\\\\IMAGE\\\\0000\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"Image\" 1 0x00000800 "
    "\"USB\\\\VID_5A4C&PID_0C31&MI_00\\u0000\\u0000\" \"oem0.inf\"\n"
    "I \"\\\\\\\\?\\\\root#image#0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\\\global\"\n"
    "N \"USB\\\\VID_1234&PID_0001&MI_00\\\\x\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"Image\" 0 0x00000000 - \"\"\n"
    "R \"USB\\\\VID_5A4C&PID_0C31&MI_00\\\\camera0\"\n"
    "S \"oem0.inf\" \"usbcamcl.inf\"\n"
    "END\n";

TEST(DeviceTreeFile, ReadsEveryKindOfLineAndWritesTheSameText) {
  ParseError error;
  const auto tree = ParseTree(kGood, error);
  ASSERT_TRUE(tree) << error.line << ": " << error.reason;
  ASSERT_EQ(tree->nodes.size(), 2u);
  const auto& node = tree->nodes[0];
  EXPECT_EQ(node.instanceId, u"ROOT\\IMAGE\\0000");
  EXPECT_TRUE(node.present);
  EXPECT_EQ(node.configFlags, 0x800u);
  ASSERT_TRUE(node.hardwareIds);
  // The length is given because the list holds zeros, at which a plain pointer constructor would
  // stop: 27 visible characters plus two zeros make 29.
  EXPECT_EQ(*node.hardwareIds, std::u16string(u"USB\\VID_5A4C&PID_0C31&MI_00\0\0", 29));
  EXPECT_EQ(node.driverInf, u"oem0.inf");
  ASSERT_EQ(node.interfaces.size(), 1u);
  EXPECT_FALSE(tree->nodes[1].hardwareIds);
  EXPECT_FALSE(tree->nodes[1].present);
  ASSERT_EQ(tree->removed.size(), 1u);
  ASSERT_EQ(tree->store.size(), 1u);
  EXPECT_EQ(tree->store[0].originalName, u"usbcamcl.inf");
  EXPECT_EQ(SerializeTree(*tree), kGood);
}

// The list has no closing zeros. Neither direction may add them, or the text would change on its
// way through the tree.
TEST(DeviceTreeFile, KeepsAnUnterminatedHardwareIdListAsStored) {
  const std::string text =
      "ZELDEVTREE 1\n"
      "N \"ROOT\\\\IMAGE\\\\0000\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"Image\" 1 0x00000000 "
      "\"USB\\\\VID_5A4C&PID_0C31&MI_00\" \"\"\nEND\n";
  ParseError error;
  const auto tree = ParseTree(text, error);
  ASSERT_TRUE(tree) << error.reason;
  EXPECT_EQ(*tree->nodes[0].hardwareIds, u"USB\\VID_5A4C&PID_0C31&MI_00");
  EXPECT_EQ(SerializeTree(*tree), text);
}

TEST(DeviceTreeFile, RefusesDamagedFilesNamingTheLine) {
  const std::string node = "N \"ROOT\\\\X\\\\0000\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"X\" 1 0x00000000 - \"\"\n";
  // Every letter is permitted in an ID, so the length alone must cause the refusal.
  const std::string longId(201, 'A');
  struct Case {
    std::string text;
    // The expected ParseError line, counted from 1; 0 means that no line was read.
    std::size_t line;
  };
  const Case cases[] = {
      {"", 0},
      {"ZELREG 1\nEND\n", 1},
      {"ZELDEVTREE 1\n" + node, 3},                                   // truncated: no END
      {"ZELDEVTREE 1\n" + node + "END", 3},                           // last line incomplete
      {"ZELDEVTREE 1\n" + node + node + "END\n", 3},                  // the same node twice
      {"ZELDEVTREE 1\nI \"x\"\nEND\n", 2},                            // interface without node
      {"ZELDEVTREE 1\nN \"" + longId + "\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"X\" 1 0x00000000 - \"\"\nEND\n", 2},
      {"ZELDEVTREE 1\nN \"A B\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"X\" 1 0x00000000 - \"\"\nEND\n", 2},
      {"ZELDEVTREE 1\nN \"A\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"X\" 2 0x00000000 - \"\"\nEND\n", 2},
      {"ZELDEVTREE 1\nN \"A\" {6BDD1FC6} \"X\" 1 0x00000000 - \"\"\nEND\n", 2},
      {"ZELDEVTREE 1\nN \"A\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"X\" 1 0x0000 - \"\"\nEND\n", 2},
      {"ZELDEVTREE 1\nN \"A\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"X\" 1 0x00000000 \"\\u00\" \"\"\nEND\n", 2},
      {"ZELDEVTREE 1\nN \"A\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"X\" 1 0x00000000 - \"\" extra\nEND\n", 2},
      {"ZELDEVTREE 1\nS \"../oem0.inf\" \"a.inf\"\nEND\n", 2},
      {"ZELDEVTREE 1\nQ\nEND\n", 2},
      {"ZELDEVTREE 1\nEND\nEND\n", 3},
      {"ZELDEVTREE 1\nN \"A\" {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} \"X\" 1 0x00000000 \"" +
           std::string(4097, 'a') + "\" \"\"\nEND\n", 2},
  };
  for (const Case& c : cases) {
    // The text is cut because one case carries more than 4000 letters.
    SCOPED_TRACE(c.text.substr(0, 120));
    ParseError error;
    EXPECT_FALSE(ParseTree(c.text, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_FALSE(error.reason.empty());
  }
}

}  // namespace
