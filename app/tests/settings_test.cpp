/*
 * Runs zel::LoadSettings and zel::SaveSettings against a real Config.xml in a temporary program
 * folder and checks the file, the document, the settings record and the message boxes together.
 * The fixture points HOME and XDG_CONFIG_HOME into that folder first, because a load with no
 * usable album folder looks up and creates the user's pictures folder. The environment belongs to
 * the whole process, so these tests cannot share it with others running at the same time. The text
 * format is followed separately through its base64 form, which is how it is stored in the
 * document.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/paths.h"
#include "platform/testsupport/defaultsettings.h"
#include "platform/testsupport/testsupport.h"
#include "platform/ui/messagebox.h"
#include "utility/pimparser.h"
#include "utility/zelds.h"

namespace {

namespace fs = std::filesystem;
using zel::test::ReadFile;
using zel::test::WriteFile;

// Sets an environment variable for one scope and puts back what was there before, or removes the
// variable if it was not set. Scopes for the same name may be nested, as they are undone in
// reverse order.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    // The old value is copied before setenv runs, since the pointer from getenv may no longer be
    // valid afterwards.
    if (const char* old = std::getenv(name)) m_previous = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_previous) {
      ::setenv(m_name, m_previous->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* m_name;
  std::optional<std::string> m_previous;
};

// A program folder and a home of its own, so the pictures folder lands in the
// test's temporary folder; message boxes are recorded.
class SettingsFile : public ::testing::Test {
 protected:
  // The variables are set from m_temp, which therefore has to be declared before them. The config
  // folder is only named, not created, so by default there is no user-dirs.dirs to redirect the
  // pictures folder.
  SettingsFile()
      : m_home("HOME", (m_temp.path() / "home").string()),
        m_config("XDG_CONFIG_HOME", (m_temp.path() / "config").string()) {
    fs::create_directories(m_temp.path() / "program");
    fs::create_directories(m_temp.path() / "home");
  }

  fs::path ProgramDir() const { return m_temp.path() / "program"; }
  // The settings functions are given the folder with its trailing separator.
  std::u16string ProgramFolder() const { return zel::PathToWide(ProgramDir()) + u"/"; }
  fs::path ConfigFile() const { return ProgramDir() / "Config.xml"; }
  std::u16string Folder(const fs::path& p) const { return zel::PathToWide(p) + u"/"; }

  bool Load() { return zel::LoadSettings(ProgramFolder(), m_document, m_settings); }

  zel::test::TempFolder m_temp;
  ScopedEnv m_home;
  ScopedEnv m_config;
  zel::MessageBoxRecorder m_boxes;
  CPimParser m_document;
  zel::CameraSettingsRecord m_settings;
};

TEST_F(SettingsFile, MissingFileGetsTheDefaultDocumentAndItsValues) {
  ASSERT_TRUE(Load());
  const std::string written = ReadFile(ConfigFile());
  // The size is pinned on its own, so a change made alike to the built-in default and to the
  // shipped Config.xml still fails here.
  EXPECT_EQ(written.size(), 520u);
  EXPECT_EQ(written, zel::test::DefaultSettingsDocument());
  EXPECT_EQ(written, ReadFile(fs::path(ZEL_APP_SOURCE_DIR) / "res" / "Config.xml"));

  EXPECT_EQ(m_settings.DisplaySize, 4);
  EXPECT_EQ(m_settings.PhotoSize, 4);
  for (int value : {m_settings.ReversalV, m_settings.ReversalH, m_settings.MosaicWidth, m_settings.Frequency,
                    m_settings.ZoomOut, m_settings.EffectNumber}) {
    EXPECT_EQ(value, 0);
  }
  EXPECT_EQ(m_settings.PhotoFrame, u"");
  EXPECT_EQ(m_settings.TextContent, u"");
  const zel::TextFormat zero{};
  EXPECT_EQ(std::memcmp(&m_settings.TextFormat, &zero, sizeof zero), 0);
  // No album folder stored: the user's pictures folder, created.
  EXPECT_EQ(m_settings.FoldPath, Folder(m_temp.path() / "home" / "Pictures"));
  EXPECT_TRUE(fs::is_directory(m_temp.path() / "home" / "Pictures"));
  EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(SettingsFile, BrokenFileIsReplacedByTheDefault) {
  const char* const broken[] = {
      "",
      "<Setting>\r\n  <DisplaySize>7</DisplaySize>\r\n",        // never closed
      "<Setting></Setting><Setting></Setting>",                  // two roots
      "plain text, no markup at all",
      "\xff\xfe\x00<\x01",
  };
  // Copies found in earlier rounds. They stay in the folder, so each round has to tell its own new
  // copy from them.
  std::set<fs::path> kept;
  for (const char* contents : broken) {
    SCOPED_TRACE(contents);
    WriteFile(ConfigFile(), contents);
    // Cleared so that the values of the round before cannot satisfy the checks below.
    m_settings = {};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Load());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(ConfigFile()), zel::test::DefaultSettingsDocument());
    // The unclosed document above holds 7, so 4 shows that nothing was taken over from a half-read
    // file.
    EXPECT_EQ(m_settings.DisplaySize, 4);
    EXPECT_TRUE(m_boxes.Shown().empty());

    // What the broken file held is kept beside it, under a name of its own
    // even when several break within one second.
    std::vector<fs::path> fresh;
    for (const auto& entry : fs::directory_iterator(ProgramDir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("Config.xml.damaged-") && !kept.contains(entry.path())) fresh.push_back(entry.path());
    }
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(ReadFile(fresh[0]), contents);
    EXPECT_NE(said.find("kept aside as " + fresh[0].string()), std::string::npos) << said;
    kept.insert(fresh[0]);
  }
}

TEST_F(SettingsFile, OnlyADamagedFileIsKeptAside) {
  ASSERT_TRUE(Load());  // missing: nothing to keep
  WriteFile(ConfigFile(), zel::test::DefaultSettingsDocument());
  ASSERT_TRUE(Load());  // sound: left alone
  // The whole folder is listed, so a leftover temporary file would fail the test just as a kept
  // copy would.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(ProgramDir())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Config.xml"});
}

TEST_F(SettingsFile, ValuesAreReadAsStoredAndMissingElementsReadZeroOrEmpty) {
  const fs::path album = m_temp.path() / "album";
  // The album must exist, or the load would answer with the pictures folder instead of the stored
  // path.
  fs::create_directories(album);
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Setting>\r\n"
      "  <DisplaySize>7</DisplaySize>\r\n"
      "  <PhotoSize> \t-12abc</PhotoSize>\r\n"
      "  <ReversalH>+1</ReversalH>\r\n"
      "  <ZoomOut>x3</ZoomOut>\r\n"
      "  <EffectNumber>99999999999</EffectNumber>\r\n"
      "  <PhotoFrame>heart</PhotoFrame>\r\n"
      "  <TextContent>Hello &amp; \xe4\xbd\xa0\xe5\xa5\xbd</TextContent>\r\n"
      "  <FoldPath>" + album.string() + "</FoldPath>\r\n"
      "</Setting>\r\n";
  WriteFile(ConfigFile(), doc);
  ASSERT_TRUE(Load());
  // Missing elements read as zero or empty in the record only; they are not written back into the
  // file.
  EXPECT_EQ(ReadFile(ConfigFile()), doc) << "a good file is left alone";

  struct Row {
    const char* key;
    int actual;
    int expected;
  };
  // Numbers are read leniently: 99999999999 does not fit an int and stops at the largest one,
  // 2147483647, and text without leading digits gives 0.
  const Row rows[] = {
      {"DisplaySize", m_settings.DisplaySize, 7},      // out of range, not corrected
      {"PhotoSize", m_settings.PhotoSize, -12},        // blanks, sign, digits up to the first non-digit
      {"ReversalV", m_settings.ReversalV, 0},          // missing
      {"ReversalH", m_settings.ReversalH, 1},
      {"MosaicWidth", m_settings.MosaicWidth, 0},      // missing
      {"Frequency", m_settings.Frequency, 0},          // missing
      {"ZoomOut", m_settings.ZoomOut, 0},              // no digits
      {"EffectNumber", m_settings.EffectNumber, 2147483647},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.actual, row.expected) << row.key;
  }
  EXPECT_EQ(m_settings.PhotoFrame, u"heart");
  EXPECT_EQ(m_settings.TextContent, u"Hello & \u4f60\u597d");
  const zel::TextFormat zero{};
  EXPECT_EQ(std::memcmp(&m_settings.TextFormat, &zero, sizeof zero), 0) << "CharFormat missing";
  EXPECT_EQ(m_settings.FoldPath, Folder(album)) << "the separator is appended";
}

TEST_F(SettingsFile, CharFormatSurvivesSaveAndLoadByteForByte) {
  zel::TextFormat format{};
  format.size = sizeof format;
  format.mask = 0xEC00003Fu;
  format.effects = zel::kTextBold | zel::kTextUnderline;
  format.height = 240;
  format.offset = -30;
  format.color = 0x00FF8040u;
  format.charSet = 134;
  format.pitchAndFamily = 0x22;
  const std::u16string face = u"DejaVu Sans \u5b8b";
  // Thirteen UTF-16 units are copied; the rest of faceName is already zero from the initialiser
  // above.
  std::memcpy(format.faceName, face.data(), face.size() * sizeof(char16_t));
  // A non-zero filler shows that the record travels as raw bytes, unused fields included.
  format.filler = 0xBEEF;

  const std::u16string text = zel::EncodeTextFormat(format);
  // The record's 92 bytes make 31 base64 groups, or 124 characters, and one line break after the
  // first 100 brings the text to 126. 92 leaves a remainder of 2 when divided by 3, hence the
  // single '=' at the end.
  ASSERT_EQ(text.size(), 126u);
  EXPECT_EQ(text.substr(100, 2), u"\r\n");
  EXPECT_EQ(text.back(), u'=');
  EXPECT_EQ(text.find(u'='), 125u);

  // Loading first creates the default file and fills m_document, which gives SetFirstData a
  // document to change.
  ASSERT_TRUE(Load());
  m_document.SetFirstData(u"CharFormat", text.c_str());
  zel::SaveSettings(ProgramFolder(), m_document);

  CPimParser again;
  zel::CameraSettingsRecord loaded;
  ASSERT_TRUE(zel::LoadSettings(ProgramFolder(), again, loaded));
  EXPECT_EQ(std::memcmp(&loaded.TextFormat, &format, sizeof format), 0);
  EXPECT_EQ(again.GetDoc(), m_document.GetDoc());
}

TEST(TextFormatText, ShortOrEmptyValuesZeroFillTheRest) {
  BYTE bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<BYTE>(0xA0 + i);
  char16_t text[64] = {};
  const int length = ZelDS::EncodeBase64(bytes, 20, text, 100);
  ASSERT_GT(length, 0);

  const zel::TextFormat shortFormat = zel::DecodeTextFormat(std::u16string_view(text, static_cast<std::size_t>(length)));
  BYTE got[sizeof(zel::TextFormat)];
  std::memcpy(got, &shortFormat, sizeof got);
  for (std::size_t i = 0; i < sizeof got; ++i) {
    EXPECT_EQ(got[i], i < 20 ? bytes[i] : 0) << "byte " << i;
  }

  // Empty, and longer than the record: never more than 92 bytes are taken.
  const zel::TextFormat zero{};
  const zel::TextFormat empty = zel::DecodeTextFormat(u"");
  EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);
  // '/' stands for six one bits in base64, so 400 of them decode to 300 bytes of 0xFF, far more
  // than the record holds.
  const std::u16string longText(400, u'/');
  const zel::TextFormat full = zel::DecodeTextFormat(longText);
  std::memcpy(got, &full, sizeof got);
  for (BYTE b : got) {
    EXPECT_EQ(b, 0xFF);
  }
}

TEST_F(SettingsFile, GoneAlbumFolderFallsBackToThePicturesFolderForThisRunOnly) {
  fs::create_directories(m_temp.path() / "config");
  WriteFile(m_temp.path() / "config" / "user-dirs.dirs",
            "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  const std::string gone = (m_temp.path() / "deleted-album").string() + "/";
  std::string doc = zel::test::DefaultSettingsDocument();
  // 21 is the length of the empty FoldPath element, 10 characters for the opening tag and 11 for
  // the closing one.
  doc.replace(doc.find("<FoldPath></FoldPath>"), 21, "<FoldPath>" + gone + "</FoldPath>");
  WriteFile(ConfigFile(), doc);

  ASSERT_TRUE(Load());
  EXPECT_EQ(m_settings.FoldPath, Folder(m_temp.path() / "home" / "Bilder"));
  EXPECT_TRUE(fs::is_directory(m_temp.path() / "home" / "Bilder"));
  EXPECT_FALSE(fs::exists(m_temp.path() / "deleted-album"));
  // The fallback goes into the record alone, so saving this document would not lose the user's own
  // choice of folder.
  EXPECT_EQ(m_document.GetFirstData(u"FoldPath"), zel::PathToWide(gone)) << "the document keeps the stored path";
  EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(SettingsFile, NoPicturesFolderShowsTheMessageAndFails) {
  // A home below a plain file: no folder can be made there.
  WriteFile(m_temp.path() / "file", "x");
  // This inner scope hides the fixture's HOME. It ends with the test body, before the fixture
  // restores the value it found.
  ScopedEnv home("HOME", (m_temp.path() / "file" / "home").string());
  EXPECT_FALSE(Load());
  const auto shown = m_boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, u"Create Fold Failed\uff0cExit Application\uff01");
  EXPECT_EQ(shown[0].caption, u"ZelCamera");
}

TEST_F(SettingsFile, UnloadableFileFailsWithoutAMessage) {
  // A folder where the file should be: neither readable nor replaceable.
  fs::create_directories(ConfigFile());
  EXPECT_FALSE(Load());
  EXPECT_TRUE(m_boxes.Shown().empty());
}

}  // namespace
