// A program killed while it saves must leave the old document or the new
// one: the settings document, an initialisation file and a graph file are
// saved over and over by a child process that is killed at random moments.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/comptr.h"
#include "platform/media/rot.h"
#include "platform/shell/inifile.h"
#include "platform/testsupport/testsupport.h"
#include "utility/pimparser.h"

namespace {

namespace fs = std::filesystem;

// Long enough that a kill often lands inside the write itself.
std::u16string Long(char16_t c) { return std::u16string(200'000, c); }

bool SaveSettingsDocument(const fs::path& file, int which) {
  CPimParser document;
  document.SetDoc(u"<Setting>\r\n<TextContent>" + Long(which ? u'b' : u'a') + u"</TextContent>\r\n</Setting>\r\n");
  return document.Save(zel::PathToWide(file).c_str());
}

bool SaveIniFile(const fs::path&, int which) {
  return zel::WritePrivateProfileString(u"Camera", u"Note", Long(which ? u'b' : u'a'), u"killedsave.ini");
}

bool SaveGraphFile(const fs::path& file, int which) {
  zel::ComPtr<IStorage> storage;
  const std::u16string path = zel::PathToWide(file);
  if (StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                            storage.GetAddressOf()) != S_OK)
    return false;
  zel::ComPtr<IStream> stream;
  if (storage->CreateStream(u"ActiveMovieGraph", STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0,
                            stream.GetAddressOf()) != S_OK)
    return false;
  const std::string bytes(400'000, which ? 'b' : 'a');
  return stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr) == S_OK &&
         storage->Commit(STGC_DEFAULT) == S_OK;
}

struct Writer {
  const char* name;
  std::function<fs::path(const fs::path& folder)> file;
  bool (*save)(const fs::path& file, int which);
};

void PrintTo(const Writer& writer, std::ostream* out) { *out << writer.name; }

class KilledSave : public testing::TestWithParam<Writer> {
 protected:
  zel::test::ScopedPlatformRoot m_root;
  zel::test::TempFolder m_temp;
};

TEST_P(KilledSave, LeavesTheOldOrTheNewFileNeverAPartOfOne) {
  const Writer& writer = GetParam();
  const fs::path file = writer.file(m_temp.path());
  ASSERT_TRUE(writer.save(file, 0));
  const std::string first = zel::test::ReadFile(file);
  ASSERT_TRUE(writer.save(file, 1));
  const std::string second = zel::test::ReadFile(file);
  ASSERT_FALSE(first.empty());
  ASSERT_NE(first, second);

  // The child counts its saves here, so each kill can wait for some to have
  // happened and then strike at whatever point the next one has reached.
  void* shared = mmap(nullptr, sizeof(std::atomic<unsigned>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* saves = new (shared) std::atomic<unsigned>(0);
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    saves->store(0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int which = 0;; which ^= 1) {
        if (!writer.save(file, which)) _exit(3);
        saves->fetch_add(1);
      }
    }
    const unsigned wanted = 1 + random() % 3;
    const bool saved = zel::test::WaitUntil([&] { return saves->load() >= wanted; });
    // A spin of random length moves the kill through the next save.
    volatile unsigned spin = 0;
    for (unsigned n = random() % 2'000'000; n > 0; --n) spin = spin + 1;
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(saved) << "the child never saved";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child's save failed";
    const std::string now = zel::test::ReadFile(file);
    ASSERT_TRUE(now == first || now == second) << now.size() << " bytes, neither document";
  }
  munmap(shared, sizeof(std::atomic<unsigned>));

  // The next save that writes clears what the killed ones left beside the
  // file (an initialisation file is written only when it changes).
  ASSERT_TRUE(writer.save(file, 1));
  ASSERT_TRUE(writer.save(file, 0));
  EXPECT_EQ(zel::test::ReadFile(file), first);
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    if (entry.path() != file) others.push_back(entry.path().filename().string());
  EXPECT_TRUE(others.empty()) << others.size() << " left, the first " << (others.empty() ? "" : others[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, KilledSave,
    testing::Values(Writer{"SettingsDocument", [](const fs::path& folder) { return folder / "Config.xml"; },
                           &SaveSettingsDocument},
                    Writer{"IniFile", [](const fs::path&) { return zel::IniFilePath(u"killedsave.ini"); },
                           &SaveIniFile},
                    Writer{"GraphFile", [](const fs::path& folder) { return folder / "graph.grf"; },
                           &SaveGraphFile}),
    [](const testing::TestParamInfo<Writer>& row) { return std::string(row.param.name); });

}  // namespace
