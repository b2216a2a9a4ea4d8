/*
 * Tests the registry at two levels. The RegistryTest cases go through the Registry calls on files
 * under a scoped root, and start the ZEL_REGISTRY_WRITER program where a second process has to
 * write, compete or be killed. The RegistryFile case feeds text straight to ParseHive and
 * SerializeHive, without files or locks. Damage is covered at both: the lower level checks which
 * line is refused, the upper one what happens to the file and the hive afterwards.
 */
#include "platform/com/registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "platform/base/wtext.h"
#include "platform/com/internal/registryfile.h"
#include "platform/testsupport/testsupport.h"

namespace {
namespace fs = std::filesystem;
using zel::Hive;
using zel::Registry;
using zel::RegValue;

// Each test gets its own root, so its hives start empty. HiveFile gives the path of a hive's file
// for the test that writes one directly.
class RegistryTest : public testing::Test {
 protected:
  fs::path HiveFile(const char* name = "HKEY_LOCAL_MACHINE.reg") const { return m_root.path() / "registry" / name; }
  zel::test::ScopedPlatformRoot m_root;
};

TEST_F(RegistryTest, KeysAndValuesOfEveryType) {
  // Chosen to strain the line format: quotes, a backslash, a newline, a character outside the
  // 16-bit range, an empty item inside a list, and empty text and bytes.
  const RegValue values[] = {
      std::u16string(u"Zel \"Overlay\"\\Filter\n\u4e2d\U0001F600"),
      DWORD{0x200000},
      std::vector<BYTE>{0, 1, 0xFF, 0x7F},
      std::vector<std::u16string>{u"USB\\VID_5A4C&PID_0C31&MI_00", u"", u"usb\\class_0e"},
      std::u16string(),
      std::vector<BYTE>{},
  };
  int i = 0;
  for (const auto& v : values) {
    const std::u16string name = zel::Format(u"v%d", i++);
    ASSERT_EQ(Registry::SetValue(Hive::LocalMachine, u"Software\\Zel\\Test", name, v), ERROR_SUCCESS);
  }
  i = 0;
  for (const auto& v : values) {
    RegValue back;
    // Written as v0 under Software\Zel\Test and read as V0 under SOFTWARE\zel\TEST, so key and
    // value lookups are both tested for ignoring case.
    ASSERT_EQ(Registry::QueryValue(Hive::LocalMachine, u"SOFTWARE\\zel\\TEST", zel::Format(u"V%d", i++), back), ERROR_SUCCESS);
    EXPECT_EQ(back, v);
    EXPECT_EQ(zel::RegValueType(back), zel::RegValueType(v));
  }
  // Keys keep the case they were created with; lookups ignore it.
  std::vector<std::u16string> names;
  ASSERT_EQ(Registry::EnumKeys(Hive::LocalMachine, u"software", names), ERROR_SUCCESS);
  EXPECT_EQ(names, std::vector<std::u16string>{u"Zel"});
  // Hives are separate.
  EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, u"Software\\Zel"));
}

TEST_F(RegistryTest, DefaultValuesDeletionAndMissingThings) {
  ASSERT_EQ(Registry::SetValue(Hive::ClassesRoot, u"CLSID\\{X}", u"", std::u16string(u"Name")), ERROR_SUCCESS);
  ASSERT_EQ(Registry::SetValue(Hive::ClassesRoot, u"CLSID\\{X}\\InprocServer32", u"", std::u16string(u"/lib.so")), ERROR_SUCCESS);
  ASSERT_EQ(Registry::SetValue(Hive::ClassesRoot, u"CLSID\\{X}\\InprocServer32", u"ThreadingModel", std::u16string(u"Both")),
            ERROR_SUCCESS);
  EXPECT_EQ(Registry::QueryString(Hive::ClassesRoot, u"CLSID\\{X}"), u"Name");
  EXPECT_EQ(Registry::QueryString(Hive::ClassesRoot, u"CLSID\\{X}\\InprocServer32"), u"/lib.so");

  RegValue v;
  // A missing key and a missing value give the same code, so a caller cannot tell them apart by
  // it.
  EXPECT_EQ(Registry::QueryValue(Hive::ClassesRoot, u"CLSID\\{Y}", u"", v), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Registry::QueryValue(Hive::ClassesRoot, u"CLSID\\{X}", u"Missing", v), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Registry::DeleteValue(Hive::ClassesRoot, u"CLSID\\{X}", u"Missing"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));

  // Deleting a key removes its whole subtree and nothing beside it.
  ASSERT_EQ(Registry::CreateKey(Hive::ClassesRoot, u"CLSID\\{Z}"), ERROR_SUCCESS);
  EXPECT_EQ(Registry::DeleteTree(Hive::ClassesRoot, u"clsid\\{x}"), ERROR_SUCCESS);
  EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, u"CLSID\\{X}\\InprocServer32"));
  EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, u"CLSID\\{X}"));
  EXPECT_TRUE(Registry::KeyExists(Hive::ClassesRoot, u"CLSID\\{Z}"));
  EXPECT_EQ(Registry::DeleteTree(Hive::ClassesRoot, u"CLSID\\{X}"), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Registry::DeleteTree(Hive::ClassesRoot, u""), static_cast<LONG>(ERROR_ACCESS_DENIED));

  // Malformed paths are refused, not guessed at.
  for (const char16_t* bad : {u"\\Leading", u"a\\\\b", u"CLSID\\\\"}) {
    // Covers a leading separator, a doubled one in the middle, and a doubled one at the end.
    EXPECT_EQ(Registry::CreateKey(Hive::ClassesRoot, bad), static_cast<LONG>(ERROR_INVALID_PARAMETER)) << zel::Utf16ToUtf8(bad);
  }
  // One character over the limit of 255 for a key name.
  EXPECT_EQ(Registry::CreateKey(Hive::ClassesRoot, std::u16string(256, u'k')), static_cast<LONG>(ERROR_INVALID_PARAMETER));
  // A single trailing separator is accepted here, although OpenPath refuses one in a hive file, so
  // the path has to lose it before it is stored.
  EXPECT_EQ(Registry::CreateKey(Hive::ClassesRoot, u"Trailing\\"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, SurvivesAcrossProcesses) {
  // The program's arguments are the key, a name prefix and a count: "child" and 5 give child0 to
  // child4, each holding its own number.
  ASSERT_EQ(zel::test::RunProgram(ZEL_REGISTRY_WRITER, {"Software\\Zel\\Shared", "child", "5"}), 0);
  RegValue v;
  ASSERT_EQ(Registry::QueryValue(Hive::LocalMachine, u"Software\\Zel\\Shared", u"child4", v), ERROR_SUCCESS);
  EXPECT_EQ(v, RegValue(DWORD{4}));
  // This process's cached view follows what the other process wrote next.
  ASSERT_EQ(zel::test::RunProgram(ZEL_REGISTRY_WRITER, {"Software\\Zel\\Shared", "later", "1"}), 0);
  EXPECT_EQ(Registry::QueryValue(Hive::LocalMachine, u"Software\\Zel\\Shared", u"later0", v), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  // Every writer stores 40 values under names of its own, so (4 + 2) * 40 = 240 must exist at the
  // end; a lost update shows up as a smaller count.
  constexpr int kProcesses = 4, kThreads = 2, kEach = 40;
  std::vector<int> pids;
  for (int p = 0; p < kProcesses; ++p) {
    std::string prefix = "p";
    prefix += std::to_string(p);
    prefix += '_';
    pids.push_back(zel::test::StartProgram(ZEL_REGISTRY_WRITER, {"Software\\Race", prefix, std::to_string(kEach)}));
  }
  // Threads compete inside this process while the started programs compete from outside, so both
  // kinds of exclusion are tested at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        Registry::SetValue(Hive::LocalMachine, u"Software\\Race", zel::Format(u"t%d_%d", t, i), static_cast<DWORD>(i));
    });
  }
  for (auto& th : threads) th.join();
  // All writers have to be finished before the values are counted.
  for (int pid : pids) EXPECT_EQ(zel::test::WaitProgram(pid), 0);

  std::vector<std::pair<std::u16string, RegValue>> values;
  ASSERT_EQ(Registry::EnumValues(Hive::LocalMachine, u"Software\\Race", values), ERROR_SUCCESS);
  EXPECT_EQ(values.size(), static_cast<std::size_t>((kProcesses + kThreads) * kEach));
}

TEST_F(RegistryTest, AWriterKilledMidWayLeavesAWholeRegistry) {
  ASSERT_EQ(Registry::SetValue(Hive::LocalMachine, u"Software\\Before", u"kept", DWORD{1}), ERROR_SUCCESS);
  // The large count keeps the writer busy, so that it is still running when the signal arrives.
  const int pid = zel::test::StartProgram(ZEL_REGISTRY_WRITER, {"Software\\Killed", "k", "100000"});
  // Needed before kill: a pid of zero or below would address a group of processes instead of the
  // one started here.
  ASSERT_GT(pid, 0);
  // Killed wherever it is once some of its values are in.
  ASSERT_TRUE(zel::test::WaitUntil([] {
    std::vector<std::pair<std::u16string, RegValue>> some;
    return Registry::EnumValues(Hive::LocalMachine, u"Software\\Killed", some) == ERROR_SUCCESS && some.size() >= 20;
  }));
  kill(pid, SIGKILL);
  // 128 plus the signal number, 137 here, confirms that the writer was killed and did not finish
  // by itself.
  EXPECT_EQ(zel::test::WaitProgram(pid), 128 + SIGKILL);

  RegValue v;
  EXPECT_EQ(Registry::QueryValue(Hive::LocalMachine, u"Software\\Before", u"kept", v), ERROR_SUCCESS);
  std::vector<std::pair<std::u16string, RegValue>> written;
  // The count alone would not show a hole. With n values found, each name from k0 to k(n-1) is
  // looked up, and a missing one among them fails the test.
  ASSERT_EQ(Registry::EnumValues(Hive::LocalMachine, u"Software\\Killed", written), ERROR_SUCCESS);
  // Whatever made it is a gap-free prefix k0..kN.
  for (std::size_t i = 0; i < written.size(); ++i)
    EXPECT_EQ(Registry::QueryValue(Hive::LocalMachine, u"Software\\Killed", zel::Format(u"k%d", static_cast<int>(i)), v),
              ERROR_SUCCESS);
}

TEST_F(RegistryTest, DamagedFilesAreKeptAsideAndReported) {
  const std::string damaged[] = {
      "garbage\x01\x02",
      "ZELREG 1\nK \"Software\"\nV \"a\" dword 0x00000001\n",       // truncated: no END
      "ZELREG 1\nK \"Software\"\nV \"a\" dword 0x0000",              // cut mid-line
      "ZELREG 1\nV \"a\" sz \"x\"\nEND\n",                           // value before any key
      "ZELREG 1\nK \"a\\\\\\\\b\"\nEND\n",                           // empty key name
      "ZELREG 1\nK \"a\"\nV \"n\" sz \"\xff\"\nEND\n",                 // not UTF-8
      "",
  };
  for (const auto& bytes : damaged) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // Removes the file and the set-aside copy of the previous case, so that the count of asides
    // below starts at zero.
    fs::remove_all(m_root.path() / "registry");
    fs::create_directories(m_root.path() / "registry");
    // Written past the Registry calls, as damage would not come from its own writer.
    zel::test::WriteFile(HiveFile(), bytes);

    RegValue v;
    // The first call to meet the damage reports it, whatever was asked for, and moves the file
    // away.
    EXPECT_EQ(Registry::QueryValue(Hive::LocalMachine, u"Software", u"a", v), static_cast<LONG>(ERROR_BADDB));
    // The damaged file is still there, under another name, byte for byte.
    int asides = 0;
    for (const auto& entry : fs::directory_iterator(m_root.path() / "registry")) {
      if (entry.path().filename().string().starts_with("HKEY_LOCAL_MACHINE.reg.damaged-")) {
        ++asides;
        EXPECT_EQ(zel::test::ReadFile(entry.path()), bytes);
      }
    }
    EXPECT_EQ(asides, 1);
    // The hive works again, empty.
    EXPECT_EQ(Registry::QueryValue(Hive::LocalMachine, u"Software", u"a", v), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Registry::SetValue(Hive::LocalMachine, u"Software", u"a", DWORD{2}), ERROR_SUCCESS);
  }
}

TEST(RegistryFile, RoundTripsItsOwnTextAndRefusesBadLines) {
  zel::registry::KeyNode root;
  zel::registry::ParseError error;
  // Holds the edge cases of a valid file: a value on the root, a key whose parent has no line of
  // its own, escaped characters, an empty list and empty bytes.
  const std::string text =
      "ZELREG 1\n"
      "K \"\"\n"
      "V \"\" sz \"root default\"\n"
      "K \"A\\\\B\"\n"
      "V \"tab\\there\" sz \"\\u0001\\\"q\\\"\"\n"
      "V \"m\" multi\n"
      "V \"b\" binary \n"
      "END\n";
  ASSERT_TRUE(zel::registry::ParseHive(text, root, error)) << error.line << ": " << error.reason;
  const std::string again = zel::registry::SerializeHive(root);
  zel::registry::KeyNode second;
  ASSERT_TRUE(zel::registry::ParseHive(again, second, error));
  // Compared with the first output and not with the input, which differs: SerializeHive also
  // writes a K line for the parent "A", which the parser created on the way to A\B.
  EXPECT_EQ(zel::registry::SerializeHive(second), again);
  // The maps are keyed by folded names, so "A" is found as "a". A value's entry pairs its original
  // name with its data, hence .second below.
  ASSERT_TRUE(root.subkeys.contains(u"a"));
  const auto& b = *root.subkeys.at(u"a")->subkeys.at(u"b");
  EXPECT_EQ(std::get<std::u16string>(b.values.at(u"tab\there").second), u"\x01\"q\"");

  struct Bad {
    const char* text;
    std::size_t line;
  };
  const Bad bad[] = {
      {"ZELREG 2\nEND\n", 1},
      {"ZELREG 1\nK \"a\"\nV \"x\" dword 0x1\nEND\n", 3},
      {"ZELREG 1\nK \"a\"\nV \"x\" binary abc\nEND\n", 3},
      {"ZELREG 1\nK \"a\"\nV \"x\" float 1\nEND\n", 3},
      {"ZELREG 1\nK \"a\" extra\nEND\n", 2},
      {"ZELREG 1\nK \"a\\q\"\nEND\n", 2},
      {"ZELREG 1\nK \"a\\u12\"\nEND\n", 2},
      {"ZELREG 1\nEND\nK \"a\"\n", 3},
      {"ZELREG 1\nX\nEND\n", 2},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(zel::registry::ParseHive(c.text, root, error));
    EXPECT_EQ(error.line, c.line);
    // The first pass starts with the keys of the successful parse above still in root, so an empty
    // tree shows that a failed parse clears old content too.
    EXPECT_TRUE(root.subkeys.empty());
  }
}

}  // namespace
