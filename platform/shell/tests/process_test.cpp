/*
 * Tests how a command line becomes a running program: splitting off the program, searching for it,
 * passing the tail, and reporting exit codes and errors. The fixture points ZEL_PROBE_OUT at a
 * temporary file and puts its own folder first on PATH. Run starts the probe program, waits for it
 * and reads back the arguments it wrote, so what is compared is what the child really received.
 * Tests of the search place copies of the probe in several folders and tell from argv[0] which one
 * was started.
 */
#include "platform/shell/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/testsupport/testsupport.h"

namespace {
namespace fs = std::filesystem;
using zel::Process;

// Concatenation by appending: GCC 12 at -O3 warns falsely about operator+.
std::u16string Join(std::initializer_list<std::u16string_view> parts) {
  std::u16string s;
  for (auto p : parts) s += p;
  return s;
}

// A fresh platform root, a probe output file and a PATH of one folder of our own.
class ProcessTest : public testing::Test {
 protected:
  ProcessTest() {
    m_out = m_temp.path() / "argv.out";
    setenv("ZEL_PROBE_OUT", m_out.c_str(), 1);
    // The environment belongs to the whole test process, so the old PATH is kept for the
    // destructor to put back.
    if (const char* path = std::getenv("PATH")) m_oldPath = path;
    fs::create_directories(PathFolder());
    std::string path = PathFolder().string();
    path += ":/usr/bin:/bin";
    setenv("PATH", path.c_str(), 1);
  }
  ~ProcessTest() override {
    setenv("PATH", m_oldPath.c_str(), 1);
    unsetenv("ZEL_PROBE_OUT");
  }

  // The blank in the name makes the PATH search deal with a folder that contains one.
  fs::path PathFolder() const { return m_temp.path() / "on path"; }
  static fs::path Probe() { return zel::test::TestProgramFolder() / "zel_argv_probe"; }
  static void PlaceProbe(const fs::path& where) {
    // copy_file carries the permissions along, so the copy can be executed like the original.
    fs::create_directories(where.parent_path());
    fs::copy_file(Probe(), where, fs::copy_options::overwrite_existing);
  }

  // What the probe was started with: argv[0], argv[1], ...
  std::vector<std::string> Run(std::u16string_view commandLine, DWORD expectedExit = 0) {
    auto process = Process::Create(commandLine);
    EXPECT_TRUE(process.has_value()) << "last error " << GetLastError();
    // EXPECT_TRUE records the failure but does not leave the function, so an empty process must be
    // caught before it is used.
    if (!process) return {};
    // The probe writes its file before it exits; only after this wait is the output complete.
    EXPECT_EQ(process->Wait(), expectedExit);
    std::vector<std::string> args;
    const std::string bytes = zel::test::ReadFile(m_out);
    size_t start = 0;
    // Every argument ends with a NUL byte: "p\0one\0" gives "p" from 0 to 1, then "one" from 2 to
    // 5, and the search from 6 finds no more. An empty argument would show as an empty string.
    for (size_t nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1)
      args.push_back(bytes.substr(start, nul - start));
    return args;
  }

  zel::test::ScopedPlatformRoot m_root;
  zel::test::TempFolder m_temp;
  fs::path m_out;
  std::string m_oldPath;
};

TEST_F(ProcessTest, SplitsTheProgramTokenFromTheRest) {
  // Blanks before the program and before the tail are dropped, those inside and after the tail are
  // kept. A closing quote ends the program even with no blank behind it, so "a b"c d splits into a
  // b and c d.
  struct Case {
    std::u16string_view line, program, tail;
  } cases[] = {
      {u"rundll32.exe setupapi,InstallHinfSection x", u"rundll32.exe", u"setupapi,InstallHinfSection x"},
      {u"  prog   a  b  ", u"prog", u"a  b  "},
      {u"\"C:\\Program Files\\x.exe\"\targ", u"C:\\Program Files\\x.exe", u"arg"},
      {u"\"a b\"c d", u"a b", u"c d"},
      {u"prog", u"prog", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zel::Utf16ToUtf8(c.line));
    const auto parts = zel::SplitCommandLine(c.line);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->program, c.program);
    EXPECT_EQ(parts->tail, c.tail);
  }
  // Nothing at all, blanks only, a quote that is never closed and an empty quoted name all leave
  // no program to start.
  for (std::u16string_view bad : {u"", u"   ", u"\"unterminated tail", u"\"\" x"}) {
    SetLastError(0);
    EXPECT_FALSE(zel::SplitCommandLine(bad).has_value());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST_F(ProcessTest, SearchOrderProgramFolderThenSystemFolderThenPath) {
  // The test program's own folder holds zel_argv_probe; a copy elsewhere loses.
  PlaceProbe(zel::SystemFolder() / "zel_argv_probe");
  PlaceProbe(PathFolder() / "zel_argv_probe");
  // The typed name is bare, yet argv[0] is the full path of the file that was found, which is what
  // tells the copies apart.
  EXPECT_EQ(Run(u"zel_argv_probe").at(0), Probe().string());

  // The system folder before PATH, and ".exe" appended to a bare name.
  PlaceProbe(zel::SystemFolder() / "zelprobe.exe");
  PlaceProbe(PathFolder() / "zelprobe.exe");
  EXPECT_EQ(Run(u"zelprobe").at(0), (zel::SystemFolder() / "zelprobe.exe").string());

  // PATH last; a name with an extension is taken as it is.
  PlaceProbe(PathFolder() / "onlyonpath.bin");
  EXPECT_EQ(Run(u"onlyonpath.bin x").at(0), (PathFolder() / "onlyonpath.bin").string());
  SetLastError(0);
  // Only onlyonpath.bin exists, and a bare name is not matched to a file with some other
  // extension.
  EXPECT_FALSE(zel::SearchProgram(u"onlyonpath").has_value());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(ProcessTest, TheTailArrivesWholeAsOneArgument) {
  const fs::path program = m_temp.path() / "a folder" / "my probe.exe";
  PlaceProbe(program);
  const std::u16string quoted = Join({u"\"", zel::PathToWide(program), u"\""});
  // A rest made of blanks only gives no argument at all, not an empty one. Otherwise the leading
  // blanks go and everything else, double blanks and quotes included, arrives as a single argument
  // in UTF-8.
  struct Case {
    std::u16string_view rest;
    std::vector<std::string> args;
  } cases[] = {
      {u"", {}},
      {u"   ", {}},
      {u" one", {"one"}},
      {u"  setupapi,InstallHinfSection DefaultInstall 132 /tmp/with  two blanks/x.inf",
       {"setupapi,InstallHinfSection DefaultInstall 132 /tmp/with  two blanks/x.inf"}},
      {u" trailing blanks kept  ", {"trailing blanks kept  "}},
      {u" \u4e2d\u6587 \"quoted\" text", {"\xe4\xb8\xad\xe6\x96\x87 \"quoted\" text"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zel::Utf16ToUtf8(c.rest));
    // argv[0] is expected without the quotes that enclosed the program on the command line.
    std::vector<std::string> expected{program.string()};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(Join({quoted, c.rest})), expected);
  }
  // Without quotes the program token ends at the first blank.
  PlaceProbe(m_temp.path() / "plain");
  EXPECT_EQ(Run(Join({zel::PathToWide(m_temp.path() / "plain"), u" a  b"})),
            (std::vector<std::string>{(m_temp.path() / "plain").string(), "a  b"}));
}

TEST_F(ProcessTest, ExitCodesAndSignals) {
  // A child ended by a signal answers 128 plus the signal's number, as shells report it: signal 9
  // gives 137.
  struct Case {
    std::u16string_view line;
    DWORD exit;
  } cases[] = {
      {u"zel_argv_probe exit=0", 0},
      {u"zel_argv_probe exit=3", 3},
      {u"zel_argv_probe exit=255", 255},
      {u"zel_argv_probe signal=9", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zel::Utf16ToUtf8(c.line));
    auto process = Process::Create(c.line);
    ASSERT_TRUE(process.has_value());
    // The system hands out a child's exit status once, so the second answer has to come from a
    // remembered one.
    EXPECT_EQ(process->Wait(), c.exit);
    EXPECT_EQ(process->Wait(), c.exit);  // asked again, same answer
  }
}

TEST_F(ProcessTest, WaitWithATimeLimitAnswersEmptyWhileRunning) {
  auto process = Process::Create(u"zel_argv_probe block");
  ASSERT_TRUE(process.has_value());
  // A limit of zero only polls. The probe blocks until a signal comes, so the empty answer does
  // not depend on timing.
  EXPECT_FALSE(process->Wait(std::chrono::milliseconds(0)).has_value());
  ASSERT_EQ(kill(process->Id(), SIGTERM), 0);
  // The hour is an upper bound; the wait returns once SIGTERM, number 15, has ended the child,
  // with 128 + 15 = 143.
  EXPECT_EQ(process->Wait(std::chrono::hours(1)), std::optional<DWORD>(128 + SIGTERM));

  // A moved-from process is empty; the moved-to one owns the child.
  auto other = Process::Create(u"zel_argv_probe exit=4");
  ASSERT_TRUE(other.has_value());
  Process moved = std::move(*other);
  EXPECT_EQ(moved.Wait(), 4u);
}

TEST_F(ProcessTest, FailuresSetTheLastError) {
  fs::path notExecutable = PathFolder() / "readonly.exe";
  zel::test::WriteFile(notExecutable, "#!/bin/sh\n");
  // The file is found as readonly.exe but lacks the execute bit, so "readonly" must report denied
  // access and not a missing file.
  chmod(notExecutable.c_str(), 0644);
  struct Case {
    std::u16string_view line;
    DWORD error;
  } cases[] = {
      {u"no-such-program-anywhere arg", ERROR_FILE_NOT_FOUND},
      {u"/no/such/folder/prog", ERROR_FILE_NOT_FOUND},
      {u"readonly", ERROR_ACCESS_DENIED},
      {u"", ERROR_INVALID_PARAMETER},
      {u"\"zel_argv_probe", ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zel::Utf16ToUtf8(c.line));
    SetLastError(0);
    EXPECT_FALSE(Process::Create(c.line).has_value());
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(ProcessTest, AFailedSpawnIsReportedThroughTheSeam) {
  // Like posix_spawn, the replacement returns the error number itself rather than setting errno.
  const auto previous = zel::SetSpawnFunction([](pid_t*, const char*, char* const*, char* const*) { return EAGAIN; });
  SetLastError(0);
  EXPECT_FALSE(Process::Create(u"zel_argv_probe").has_value());
  EXPECT_EQ(GetLastError(), zel::ErrorFromErrno(EAGAIN));
  // The real function is put back before the last check, which shows that the same command line
  // works again and that only the seam made it fail.
  zel::SetSpawnFunction(previous);
  EXPECT_TRUE(Process::Create(u"zel_argv_probe").has_value());
}

TEST(CommandLineTail, ReadsTheWholeTailBack) {
  // The arrays are writable because the function takes its arguments the way main receives them,
  // with the program's name first and a null pointer at the end.
  char prog[] = "/x/rundll32.exe", whole[] = "setupapi,InstallHinfSection  a b", a[] = "a", b[] = "b c";
  char* one[] = {prog, whole, nullptr};
  EXPECT_EQ(zel::CommandLineTail(2, one), u"setupapi,InstallHinfSection  a b");
  char* none[] = {prog, nullptr};
  EXPECT_EQ(zel::CommandLineTail(1, none), u"");
  char* byHand[] = {prog, a, b, nullptr};
  // Arguments typed separately are joined with one blank each, and the program's name is left out;
  // the single argument above keeps its double blank.
  EXPECT_EQ(zel::CommandLineTail(3, byHand), u"a b c");
}

}  // namespace
