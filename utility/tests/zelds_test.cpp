/*
 * Checks Base64 conversion, copying an embedded resource to a file, the message box for the last
 * system error, and the release of a moniker. The Base64 functions are called twice: with a null
 * output they return the room needed, terminator included, and with a buffer they fill it and
 * return the length without the terminator. Encode and Decode wrap both calls and check this
 * contract, so the tables and round trips that go through them test it as well. The resource and
 * error tests also read the thread's last error, which has to be looked at before another call can
 * change it.
 */
#include "utility/zelds.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <numeric>
#include <string>
#include <vector>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/testsupport/testsupport.h"
#include "platform/ui/messagebox.h"

namespace {

// Takes a string_view so that zero bytes inside the data are kept.
std::vector<BYTE> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Encodes through the two-call protocol and checks the text fits the room announced.
std::u16string Encode(const std::vector<BYTE>& data, int lineLength) {
  const int room = ZelDS::EncodeBase64(data.data(), static_cast<int>(data.size()), nullptr, lineLength);
  // The filler is not zero, so a terminator that was never written shows in the check of out[n].
  std::vector<WCHAR> out(room, u'#');
  const int n = ZelDS::EncodeBase64(data.data(), static_cast<int>(data.size()), out.data(), lineLength);
  // The room is an upper bound that includes the terminator, hence strictly less: "M" announces 7
  // and writes 4.
  EXPECT_LT(n, room);
  EXPECT_EQ(out[n], 0);
  return std::u16string(out.data(), n);
}

std::vector<BYTE> Decode(std::u16string_view text) {
  const int length = static_cast<int>(text.size());
  const int room = ZelDS::DecodeBase64(text.data(), length, nullptr);
  // Every started group of four characters counts as three bytes, plus one for the terminator.
  // Line breaks count too: ten characters with a break inside give 13 / 4 * 3 + 1 = 10, though
  // only six bytes come out.
  EXPECT_EQ(room, (length + 3) / 4 * 3 + 1);
  std::vector<BYTE> out(room, 0xAA);
  const int n = ZelDS::DecodeBase64(text.data(), length, out.data());
  EXPECT_LT(n, room);
  EXPECT_EQ(out[n], 0);
  return std::vector<BYTE>(out.begin(), out.begin() + n);
}

TEST(Base64, EncodeTable) {
  struct Case {
    std::string data;
    int lineLength;
    std::u16string text;
    int room;
  };
  // With line length 9 the limit is 5: four characters are not past it, eight are, so the break
  // follows the second group. With 5 the limit is 1 and each group gets a break, the last one
  // included.
  const Case cases[] = {
      {"", 76, u"", 3},
      {"M", 76, u"TQ==", 7},
      {"Ma", 76, u"TWE=", 7},
      {"Man", 76, u"TWFu", 7},
      {"Many hands make light work.", 76, u"TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu", 39},
      // A line ends with the group that takes it past lineLength - 4 characters.
      {"abcdefghijkl", 5, u"YWJj\r\nZGVm\r\nZ2hp\r\namts\r\n", 51},
      {"abcdefghijkl", 8, u"YWJjZGVm\r\nZ2hpamts\r\n", 27},
      {"abcdefghijkl", 9, u"YWJjZGVm\r\nZ2hpamts\r\n", 25},
      {"abcdefghijkl", 12, u"YWJjZGVmZ2hp\r\namts", 23},
      // No line break after the remainder.
      {"abcdefghij", 10, u"YWJjZGVm\r\nZ2hpag==", 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + " / " + std::to_string(c.lineLength));
    // Encode only checks that the text fits, so the exact room is compared here. The temporary
    // vector lives until the call has returned. For the empty row its pointer may be null, and the
    // answer is still 3.
    EXPECT_EQ(ZelDS::EncodeBase64(Bytes(c.data).data(), static_cast<int>(c.data.size()), nullptr, c.lineLength), c.room);
    EXPECT_EQ(Encode(Bytes(c.data), c.lineLength), c.text);
  }
}

TEST(Base64, CharacterFormatRecordTakes126Characters) {
  // 92 bytes are 30 full groups and two bytes over: 120 + 4 characters, plus one line break, make
  // 126. At line length 100 the break comes after character 100, because 96 is not yet past the
  // limit of 96.
  std::vector<BYTE> record(92);
  std::iota(record.begin(), record.end(), BYTE{0});
  const std::u16string text = Encode(record, 100);
  ASSERT_EQ(text.size(), 126u);
  EXPECT_EQ(text.substr(100, 2), u"\r\n");
  EXPECT_EQ(text.find(u'\r'), 100u);
  EXPECT_EQ(text.back(), u'=');
  EXPECT_NE(text[124], u'=');
  EXPECT_EQ(Decode(text), record);

  // 57 bytes at line length 76: one full line and its break.
  const std::u16string line = Encode(std::vector<BYTE>(57, 0xFF), 76);
  EXPECT_EQ(line.size(), 78u);
  EXPECT_EQ(line.substr(76), u"\r\n");
}

TEST(Base64, DecodeTable) {
  struct Case {
    std::u16string text;
    std::string bytes;
  };
  // In "T*Fu" the values are 19, 0, 5 and 46, whose bits regroup to 4C 01 6E. A surplus "=" after
  // a full group opens another group and yields one zero byte. Rows with zero bytes need an
  // explicit string length.
  const Case cases[] = {
      {u"", ""},
      {u"TWFu", "Man"},
      {u"TWE=", "Ma"},
      {u"TQ==", "M"},
      {u"TWFu\r\nTWFu", "ManMan"},
      {u"\r\n\r\nTWFu\n\r", "Man"},
      {u"\r\n", ""},
      // Missing padding: the cut-off group reads as if "=" followed.
      {u"TWE", "Ma"},
      {u"TQ", "M"},
      // Characters outside the alphabet count as 0.
      {u"T*Fu", std::string("L\x01n", 3)},
      {u"\u4e2d\u6587AA", std::string(3, '\0')},
      {u"TWFu=", std::string("Man\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zel::Utf16ToUtf8(c.text));
    EXPECT_EQ(Decode(c.text), Bytes(c.bytes));
  }
}

TEST(Base64, RoundTripsEveryLengthAndLineLength) {
  std::vector<BYTE> data(200);
  // 37 is odd, so the 200 values are all different and a lost or swapped byte can't go unnoticed.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 37 + 11);
  for (int lineLength : {5, 8, 76, 100}) {
    // Steps of 7 go through the remainders 0, 1 and 2 of a division by three in turn, so full
    // groups and both kinds of padding occur. The last length is 196.
    for (int n = 0; n <= 200; n += 7) {
      SCOPED_TRACE(std::to_string(lineLength) + "/" + std::to_string(n));
      const std::vector<BYTE> part(data.begin(), data.begin() + n);
      EXPECT_EQ(Decode(Encode(part, lineLength)), part);
    }
  }
}

TEST(Base64, ArgumentsOutsideTheContract) {
  // Only the first element gets the filler; the others are zero.
  WCHAR out[8] = {u'#'};
  const BYTE data[3] = {1, 2, 3};
  EXPECT_EQ(ZelDS::EncodeBase64(data, 3, nullptr, 4), 0);
  EXPECT_EQ(ZelDS::EncodeBase64(data, 3, out, 0), 0);
  EXPECT_EQ(ZelDS::EncodeBase64(nullptr, 3, out, 76), 0);
  EXPECT_EQ(ZelDS::EncodeBase64(data, -1, nullptr, 76), 0);
  EXPECT_EQ(out[0], u'#');  // nothing written
  BYTE bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // Without input the room is still one, for the terminator. With a buffer, the decoder writes
  // that terminator and returns 0, which is why bytes[0] changes below and bytes[1] doesn't.
  EXPECT_EQ(ZelDS::DecodeBase64(nullptr, 8, nullptr), 1);
  EXPECT_EQ(ZelDS::DecodeBase64(nullptr, 8, bytes), 0);
  EXPECT_EQ(ZelDS::DecodeBase64(u"TWFu", -4, bytes), 0);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0xAA);
}

TEST(Res2File, CopiesTheProgramsResourceAndReplacesTheFile) {
  zel::test::TempFolder dir;
  const auto path = dir.path() / "Config.xml";
  // The target already holds 4000 other bytes, so old content left behind would show in the
  // comparison.
  zel::test::WriteFile(path, std::string(4000, 'x'));
  const std::u16string wpath = zel::PathToWide(path);
  EXPECT_EQ(ZelDS::Res2File(312, u"Xml", wpath.c_str()), 1);
  EXPECT_EQ(zel::test::ReadFile(path), zel::test::ReadFile(ZEL_TEST_DATA "/default_config.xml"));
  // The resource can be named by number or as "#" and the number, and the type matches in either
  // case.
  EXPECT_EQ(ZelDS::Res2File(u"#312", u"XML", wpath.c_str()), 1);
}

TEST(Res2File, MissingResourceOrUnwritableFileGivesZero) {
  zel::test::TempFolder dir;
  const std::u16string path = zel::PathToWide(dir.path() / "out.xml");
  EXPECT_EQ(ZelDS::Res2File(999, u"Xml", path.c_str()), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // The number exists, but under another type; both have to match.
  EXPECT_EQ(ZelDS::Res2File(312, u"Bitmap", path.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.xml"));

  const std::u16string inMissingFolder = zel::PathToWide(dir.path() / "no" / "out.xml");
  EXPECT_EQ(ZelDS::Res2File(312, u"Xml", inMissingFolder.c_str()), 0);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(ShowLastErrorText, ShowsNumberAndSystemTextUnderTheCaption) {
  zel::MessageBoxRecorder boxes;
  zel::test::TempFolder dir;
  // A failed file creation, as the snapshot writer meets it.
  ASSERT_LT(::open((dir.path() / "missing" / "x.bmp").c_str(), O_WRONLY | O_CREAT, 0666), 0);
  // Has to follow the failed open directly, since another system call could overwrite errno.
  zel::SetLastErrorFromErrno();
  ZelDS::ShowLastErrorText(u"Create File Failed!");
  SetLastError(ERROR_INF_IN_USE_BY_DEVICES);
  ZelDS::ShowLastErrorText(u"x");
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption, u"Create File Failed!");
  EXPECT_EQ(shown[0].text, u"Error Reason 2: " + zel::SystemErrorMessage(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(shown[0].text.substr(shown[0].text.size() - 2), u"\r\n");
  EXPECT_EQ(shown[0].type, zel::MB_OK);
  // The code has its top bit set and is printed as a signed number: 0xE000023D appears as
  // -536870339.
  EXPECT_TRUE(shown[1].text.starts_with(u"Error Reason -536870339: ")) << zel::Utf16ToUtf8(shown[1].text);
}

// Counts references without ever deleting itself, because the test keeps it on the stack. The
// count starts at 1 for the reference that the test hands over.
struct CountingMoniker final : IMoniker {
  int refs = 1;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPWSTR*) override { return E_NOTIMPL; }
  HRESULT IsEqual(IMoniker*) override { return S_FALSE; }
};

TEST(IMonRelease, ReleasesOnceAndClears) {
  CountingMoniker m;
  IMoniker* p = &m;
  // The pointer is taken by reference and set to null, which makes the second call harmless.
  ZelDS::IMonRelease(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(m.refs, 0);
  ZelDS::IMonRelease(p);  // null: nothing to release
  EXPECT_EQ(m.refs, 0);
}

}  // namespace
