/*
 * Checks the running object table with a registered graph, and the storage files that saved graphs
 * are kept in. The first test follows one graph by reference count: registration keeps it alive, a
 * moniker of the same name finds it, and Revoke lets it go. The storage tests create files in a
 * temporary folder, write streams, commit and reopen them, or feed damaged images to the parser
 * and to StgOpenStorage.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/media/graph/storagefile.h"
#include "platform/media/graph/tests/testfilters.h"
#include "platform/media/rot.h"
#include "platform/testsupport/testsupport.h"

namespace zel::media::test {
namespace {

std::u16string DisplayName(IMoniker* moniker) {
  LPWSTR name = nullptr;
  EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
  std::u16string text = name ? name : u"";
  // The moniker allocates the string and the caller frees it. CoTaskMemFree accepts null, so the
  // failure path needs no branch of its own.
  CoTaskMemFree(name);
  return text;
}

TEST(RunningObjectTableTest, KeepsARegisteredGraphAliveUntilRevokedAndFindsItByName) {
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             graph.GetVoidAddressOf()),
            S_OK);
  auto sink = Make<TestSink>();
  ASSERT_EQ(graph->AddFilter(sink.Get(), nullptr), S_OK);

  // The name holds the low 32 bits of the graph's address and the process id, both as eight hex
  // digits. An address ending in 12345678 with process id 1234 gives "FilterGraph 12345678 pid
  // 000004d2".
  const std::u16string item = Format(u"FilterGraph %08x pid %08x",
                                     static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(graph.Get())) &
                                         0xFFFFFFFFull,
                                     static_cast<unsigned>(getpid()));
  ComPtr<IMoniker> name;
  ASSERT_EQ(CreateItemMoniker(u"!", item.c_str(), name.GetAddressOf()), S_OK);
  EXPECT_EQ(DisplayName(name.Get()), u"!" + item);

  ComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, rot.GetAddressOf()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph.Get(), name.Get(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);

  // The table's reference keeps the graph, and with it the filter it holds.
  IGraphBuilder* raw = graph.Get();
  graph.Reset();
  // One reference is the test's, the other the graph's. raw holds none; it serves to compare
  // addresses later.
  EXPECT_EQ(Refs(sink.Get()), 2u);

  // A second moniker made from the same text shows that the lookup goes by equal name, not by the
  // same moniker object.
  ComPtr<IMoniker> sameName;
  ASSERT_EQ(CreateItemMoniker(u"!", item.c_str(), sameName.GetAddressOf()), S_OK);
  EXPECT_EQ(sameName->IsEqual(name.Get()), S_OK);
  ComPtr<IUnknown> found;
  ASSERT_EQ(rot->GetObject(sameName.Get(), found.GetAddressOf()), S_OK);
  ComPtr<IGraphBuilder> foundGraph;
  ASSERT_EQ(found.As(&foundGraph), S_OK);
  EXPECT_EQ(foundGraph.Get(), raw);
  ComPtr<IMediaControl> bound;
  EXPECT_EQ(sameName->BindToObject(nullptr, nullptr, IID_IMediaControl, bound.GetVoidAddressOf()), S_OK);
  // Each of these pointers holds the graph. They must go before Revoke, or the graph would survive
  // it and the sink's count would still be 2.
  bound.Reset();
  found.Reset();
  foundGraph.Reset();

  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_EQ(Refs(sink.Get()), 1u);  // the graph went with the registration
  EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
  EXPECT_TRUE(FAILED(rot->GetObject(name.Get(), found.GetAddressOf())));
  EXPECT_EQ(found.Get(), nullptr);
}

class StorageTest : public ::testing::Test {
 protected:
  std::u16string Path(const char* name) { return PathToWide(folder.path() / name); }
  zel::test::TempFolder folder;
};

// In transacted mode changes are held back until Commit, and STGM_CREATE lets an existing file be
// replaced.
constexpr DWORD kCreate = STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

TEST_F(StorageTest, TransactedFileAppearsOnCommitAndReadsBack) {
  const std::u16string path = Path("graph.grf");
  ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, storage.GetAddressOf()), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(u"ActiveMovieGraph", STGM_WRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                  stream.GetAddressOf()),
            S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("first ", 6, &written), S_OK);
  ASSERT_EQ(stream->Write("second", 6, &written), S_OK);
  // The count is for this call alone: 6, not the 12 bytes written so far.
  EXPECT_EQ(written, 6u);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "graph.grf"));
  ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "graph.grf"));
  // Later writes stay out of the file until the next commit.
  ASSERT_EQ(stream->Write("!", 1, &written), S_OK);
  // Both pointers go without a second commit, so the "!" is lost and the file reads back as "first
  // second".
  stream.Reset();
  storage.Reset();

  ComPtr<IStorage> reopened;
  ASSERT_EQ(StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                           reopened.GetAddressOf()),
            S_OK);
  ComPtr<IStream> read;
  EXPECT_EQ(reopened->OpenStream(u"Other", nullptr, STGM_READ, 0, read.GetAddressOf()), STG_E_FILENOTFOUND);
  ASSERT_EQ(reopened->OpenStream(u"ActiveMovieGraph", nullptr, STGM_READ, 0, read.GetAddressOf()), S_OK);
  char buffer[32] = {};
  ULONG got = 0;
  // 32 bytes are asked for and 12 are there, so the short read gives S_FALSE, with got set to 12.
  EXPECT_EQ(read->Read(buffer, sizeof buffer, &got), S_FALSE);
  EXPECT_EQ(std::string(buffer, got), "first second");
  EXPECT_EQ(read->Write("x", 1, &written), STG_E_ACCESSDENIED);
  ComPtr<IStream> created;
  EXPECT_EQ(reopened->CreateStream(u"New", STGM_WRITE, 0, 0, created.GetAddressOf()), STG_E_ACCESSDENIED);
  EXPECT_EQ(reopened->Commit(STGC_DEFAULT), STG_E_ACCESSDENIED);
}

TEST_F(StorageTest, DirectFileIsWrittenAsItChanges) {
  const std::u16string path = Path("direct.grf");
  ComPtr<IStorage> storage;
  ASSERT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE, 0, storage.GetAddressOf()), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(u"S", STGM_WRITE, 0, 0, stream.GetAddressOf()), S_OK);
  ASSERT_EQ(stream->Write("abc", 3, nullptr), S_OK);
  StorageStreams onDisk;
  // The stream and the storage are still open and Commit was not called, so the bytes on disk come
  // from the write itself.
  const std::string bytes = zel::test::ReadFile(folder.path() / "direct.grf");
  ASSERT_TRUE(ParseStorageImage(std::span(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), onDisk));
  EXPECT_EQ(onDisk, (StorageStreams{{u"S", {'a', 'b', 'c'}}}));
}

TEST_F(StorageTest, CreateRespectsExistingFilesAndStreams) {
  const std::u16string path = Path("exists.grf");
  zel::test::WriteFile(folder.path() / "exists.grf", "old");
  ComPtr<IStorage> storage;
  // Without STGM_CREATE an existing file is refused. With it the call succeeds, but the old
  // content stays until a commit. CreateStream treats an existing stream name the same way.
  EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_TRANSACTED | STGM_READWRITE, 0, storage.GetAddressOf()),
            STG_E_FILEALREADYEXISTS);
  ASSERT_EQ(StgCreateDocfile(path.c_str(), kCreate, 0, storage.GetAddressOf()), S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(u"S", STGM_WRITE, 0, 0, stream.GetAddressOf()), S_OK);
  EXPECT_EQ(storage->CreateStream(u"S", STGM_WRITE, 0, 0, stream.GetAddressOf()), STG_E_FILEALREADYEXISTS);
  EXPECT_TRUE(FAILED(storage->CreateStream(u"", STGM_WRITE, 0, 0, stream.GetAddressOf())));
  // The limit is 31 UTF-16 units; this name has 39.
  EXPECT_TRUE(FAILED(
      storage->CreateStream(u"a name far longer than thirty-one units", STGM_WRITE, 0, 0, stream.GetAddressOf())));
  // Not committed: the old file is untouched.
  EXPECT_EQ(zel::test::ReadFile(folder.path() / "exists.grf"), "old");
  const std::u16string nowhere = PathToWide(folder.path() / "no" / "dir.grf");
  EXPECT_TRUE(FAILED(StgCreateDocfile(nowhere.c_str(), kCreate, 0, storage.GetAddressOf())));
}

TEST_F(StorageTest, FilesThatAreNotOursAreRefusedCleanly) {
  StorageStreams streams{{u"ActiveMovieGraph", {'a', 'b', 'c'}}, {u"Two", {}}};
  const std::vector<BYTE> good = SerializeStorageImage(streams);
  StorageStreams parsed;
  ASSERT_TRUE(ParseStorageImage(good, parsed));
  EXPECT_EQ(parsed, streams);

  // Changes one byte of a valid image. The count is at byte 8 and the first entry at 12: a
  // two-byte name length, 32 bytes for the 16 units of "ActiveMovieGraph", then a four-byte data
  // length at 46. Lengths are stored low byte first, so 0xFF at 13 makes the name 0xFF10 units
  // long, and 0x10 at 49 makes the data 0x10000003 bytes long.
  auto with = [&](std::size_t at, BYTE value) {
    std::vector<BYTE> b = good;
    b[at] = value;
    return b;
  };
  std::vector<BYTE> trailing = good;
  trailing.push_back(0);
  StorageStreams duplicate{{u"A", {1}}};
  std::vector<BYTE> twice = SerializeStorageImage(duplicate);
  twice[8] = 2;  // count
  twice.insert(twice.end(), twice.begin() + 12, twice.end());
  // "B" written before "A".
  std::vector<BYTE> swapped = SerializeStorageImage({{u"B", {}}});
  swapped[8] = 2;
  // One hand-made entry: name length 1, the unit 'A', data length 0. The count above is raised to
  // match, so the order of the names is the one thing wrong.
  swapped.insert(swapped.end(), {1, 0, 'A', 0, 0, 0, 0, 0});
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"magic only", std::vector<BYTE>(good.begin(), good.begin() + 8)},
      {"wrong magic", with(0, 'X')},
      {"count too large", with(8, 3)},
      {"empty name", with(12, 0)},
      {"name past the end", with(13, 0xFF)},
      {"data past the end", with(12 + 2 + 32 + 3, 0x10)},
      {"cut short", std::vector<BYTE>(good.begin(), good.end() - 1)},
      {"trailing bytes", trailing},
      {"repeated name", twice},
      {"names out of order", swapped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused image must leave the caller's streams as they were, so this one entry has to
    // survive the failed parse.
    StorageStreams out{{u"untouched", {}}};
    EXPECT_FALSE(ParseStorageImage(c.bytes, out));
    EXPECT_EQ(out.size(), 1u);
    zel::test::WriteFile(folder.path() / "bad.grf", std::string(c.bytes.begin(), c.bytes.end()));
    ComPtr<IStorage> storage;
    // A file that exists but is no storage gives this code, while a missing file gives
    // STG_E_FILENOTFOUND.
    EXPECT_EQ(StgOpenStorage(Path("bad.grf").c_str(), nullptr, STGM_READ, nullptr, 0, storage.GetAddressOf()),
              STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(storage.Get(), nullptr);
  }
  ComPtr<IStorage> storage;
  EXPECT_EQ(StgOpenStorage(Path("missing.grf").c_str(), nullptr, STGM_READ, nullptr, 0, storage.GetAddressOf()),
            STG_E_FILENOTFOUND);
}

}  // namespace
}  // namespace zel::media::test
