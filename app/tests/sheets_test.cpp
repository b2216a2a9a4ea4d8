// The settings and effect sheets in the running application, offscreen,
// driven through their widgets: what reaches the preview at once, what OK
// stores (CameraSettings, the settings document, Config.xml after the main
// window saves it, read back by the next start) and what Cancel undoes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QFileDialog>
#include <QFontDialog>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/charformat.h"
#include "app/configsheet.h"
#include "app/dialogs.h"
#include "app/effectsheet.h"
#include "app/languagetexts.h"
#include "app/mainframe.h"
#include "app/tests/apptest.h"
#include "app/resource.h"
#include "app/settings.h"
#include "app/zelcameraapp.h"
#include "filters/interfaces/izelfilter.h"
#include "platform/base/library.h"
#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/media/capture.h"
#include "platform/media/pages/propertyframe.h"
#include "platform/shell/sharedmemory.h"
#include "platform/shell/shellopen.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/fontcacheleak.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/qtext.h"
#include "utility/pimparser.h"
#include "utility/zellang.h"

namespace {

namespace fs = std::filesystem;
using apptest::App;
using apptest::Pump;
using apptest::RegisterFilter;
using apptest::SetEnv;
using namespace std::chrono_literals;

// Runs `act` on the next modal dialog of type T as soon as it shows (a
// modal dialog runs its own loop, so the test waits on a timer).
template <typename T>
void WhenModal(std::function<void(T*)> act) {
  // Must be called before the action that opens the dialog, since that action does not return
  // until the dialog has closed. For the same reason `act` may refer to the caller's locals. The
  // timer belongs to the application and deletes itself after one use.
  auto* timer = new QTimer(&App());
  const auto end = std::chrono::steady_clock::now() + 5s;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act, end] {
    // A modal dialog of another type is not touched; the timer goes on waiting for a T until the
    // five seconds are over.
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      // Stopped before `act` runs, because `act` may open a further modal dialog whose loop would
      // fire this timer again. Deletion is deferred, as the timer is still delivering its signal
      // here.
      timer->stop();
      timer->deleteLater();
      act(dialog);
    } else if (std::chrono::steady_clock::now() > end) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal dialog showed";
    }
  });
  timer->start(10);
}

template <typename W>
W* Widget(const zel::PropertyPage& page, int id) {
  // A missing control and one of another widget type both give null and a recorded failure. The
  // failure does not end the test, and callers use the pointer without a check of their own.
  auto* widget = qobject_cast<W*>(static_cast<QObject*>(page.Control(id)));
  EXPECT_NE(widget, nullptr) << id;
  return widget;
}

// The user picks entry `index` of a drop-down list.
void Choose(QComboBox* list, int index) {
  // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
  // user, so it is emitted by hand for handlers that listen to it.
  list->setCurrentIndex(index);
  emit list->activated(index);
}

// At the left end, where a check box or radio button has its mark whatever its caption's length.
void Click(QAbstractButton* button) {
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// The parser reads from a current position, so the search starts again from the top and enters
// Setting first. That makes the answer independent of what used the document last, but it also
// moves the position for whoever comes next.
std::u16string Key(CPimParser& document, const char16_t* key) {
  document.ResetPos();
  document.FindFirstElem(u"Setting");
  document.IntoElem();
  return document.GetFirstData(key);
}

// Runs the real application on a temporary program folder, so each test starts without a
// Config.xml and cannot touch the user's own. Start and Stop may be called several times in one
// test to play a restart, as the folder stays until the fixture goes.
class Sheets : public testing::Test {
 protected:
  void SetUp() override {
    App();
    // The locale and folders have to be in place before Start, which is when the application picks
    // its language and loads its settings.
    setenv("LC_ALL", "en_US.UTF-8", 1);
    fs::create_directories(Program());
    fs::create_directories(m_folder.path() / "home");
    SetEnv("HOME", m_folder.path() / "home");
    SetEnv("XDG_CONFIG_HOME", m_folder.path() / "home" / ".config");
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelFilter.dll");
    RegisterFilter(fs::path(ZEL_PACKAGE_APP_DIR) / "ZelReversal.dll");
    // Only the effect pictures are linked in. Language files are left out on purpose of the tests
    // that check the built-in texts; others add them with WithLanguages.
    fs::create_directory_symlink(fs::path(ZEL_PACKAGE_APP_DIR) / "Effects", Program() / "Effects");
  }
  void TearDown() override {
    Stop();
    // The settings record is a global that outlives the application object. It is reset after
    // Stop, so that nothing in the shutdown still sees the cleared values and the next test does
    // not inherit these.
    zel::CameraSettings = zel::CameraSettingsRecord{};
    // The anti-flicker word lives in named shared memory and would otherwise carry its frequency
    // into the next test.
    zel::SharedMemory::Remove(u"ShareZovFlicker");
    unsetenv("LC_ALL");
  }

  fs::path Program() const { return m_folder.path() / "program"; }
  // To be called before Start, and once per test: the link cannot be created a second time.
  void WithLanguages() {
    fs::create_directory_symlink(fs::path(ZEL_PACKAGE_APP_DIR) / "Language", Program() / "Language");
  }
  // True only when the start succeeded, the window is previewing and a first frame has arrived, so
  // callers can take pictures at once. After a failure m_app stays set and Stop still clears it
  // up.
  bool Start() {
    std::u16string folder = zel::PathToWide(Program());
    folder += u'/';
    m_app = std::make_unique<CZelCameraApp>(folder);
    return m_app->InitInstance() &&
           Pump([&] { return Frame().State() == Previewing && !Frame().View()->LastFrame().isNull(); });
  }
  void Stop() {
    // Lets TearDown run after a test that has already stopped the application itself.
    if (!m_app) return;
    // The window is closed before ExitInstance, and the object is destroyed last. There may be no
    // window if the start failed early.
    if (CMainFrame* frame = m_app->MainFrame()) frame->close();
    m_app->ExitInstance();
    m_app.reset();
  }
  CMainFrame& Frame() { return *m_app->MainFrame(); }
  // A frame rendered after now.
  QImage NextFrame() {
    // The last frame may date from before the change under test, so a newer one is waited for. It
    // is converted to three bytes per pixel, the layout Distance and FlatShare step through.
    EXPECT_TRUE(apptest::PumpNewFrames([&] { return Frame().View()->LastFrame(); }));
    return Frame().View()->LastFrame().convertToFormat(QImage::Format_RGB888);
  }
  // Asks the camera filter itself, not the settings or the shared word. The answer is 1 for 50 Hz
  // and 2 for 60 Hz; 0 also stands for a camera without this interface.
  long CameraPowerLine() {
    zel::ComPtr<IAMVideoProcAmp> amplifier;
    Frame().VideoCaptureFilter()->QueryInterface(IID_IAMVideoProcAmp, amplifier.GetVoidAddressOf());
    long value = 0, flags = 0;
    if (amplifier) amplifier->Get(VideoProcAmp_PowerLineFrequency, &value, &flags);
    return value;
  }
  std::vector<BYTE> OverlayFrame() {
    zel::ComPtr<IZelFilter> overlay;
    Frame().OverlayFilter()->QueryInterface(IZelFilter::kIid, overlay.GetVoidAddressOf());
    int w = 0, h = 0;
    // The first call passes no buffer and only asks for the size; the second one fills the pixels.
    overlay->GetPhotoFrame(nullptr, &w, &h);
    // Untouched when the filter holds no picture: then the answer is empty.
    std::vector<BYTE> pixels(static_cast<std::size_t>(w) * h * 4, 0xAB);
    if (!pixels.empty()) overlay->GetPhotoFrame(pixels.data(), &w, &h);
    // Not one byte changed means that the filter holds no picture. Without this a test could not
    // tell an absent frame from a real one of the same size.
    if (std::all_of(pixels.begin(), pixels.end(), [](BYTE b) { return b == 0xAB; })) pixels.clear();
    return pixels;
  }

  zel::test::ScopedPlatformRoot m_root;
  zel::test::TempFolder m_folder;
  zel::MessageBoxRecorder m_boxes;
  zel::ShellOpenRecorder m_opened;
  // Declared last and so destroyed first, while the folder, the platform root and the recorders
  // still exist.
  std::unique_ptr<CZelCameraApp> m_app;
};

// Mean absolute difference of two pictures of one size.
double Distance(const QImage& a, const QImage& b) {
  // Pictures that cannot be compared count as very far apart, so they never pass for similar.
  if (a.size() != b.size() || a.isNull()) return 1e9;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* p = a.constScanLine(y);
    const uchar* q = b.constScanLine(y);
    // Runs over width * 3 bytes and not the whole scan line, since Qt pads lines to a multiple of
    // four bytes. Both pictures must be in RGB888.
    for (int x = 0; x < a.width() * 3; ++x) sum += std::abs(p[x] - q[x]);
  }
  return sum / (a.width() * a.height() * 3.0);
}

// Compares the shot with both the upright and the flipped picture and takes the nearer one, so no
// threshold is needed and small differences between frames do no harm. Equal distances count as
// upright.
bool LooksUpsideDown(const QImage& shot, const QImage& upright) {
  return Distance(shot, upright.mirrored(false, true)) < Distance(shot, upright);
}

TEST_F(Sheets, TheSharedWordPreselectsTheFrequencyAndNoneStoresMinusOne) {
  struct Case {
    std::int32_t word;
    bool fifty, sixty;
    int stored;
  };
  // The shared word and the stored setting count differently: word 1 is 50 Hz and is stored as 0,
  // word 2 is 60 Hz and is stored as 1. Word 0 selects neither button, which is stored as -1.
  for (const Case& c : {Case{2, false, true, 1}, Case{0, false, false, -1}, Case{1, true, false, 0}}) {
    SCOPED_TRACE(c.word);
    ASSERT_TRUE(Start());
    ASSERT_NE(Frame().AntiFlickerWord(), nullptr);
    *Frame().AntiFlickerWord() = c.word;
    // A stored 0 would select 50 Hz, so the checks below show that the word decides and not the
    // setting.
    zel::CameraSettings.Frequency = 0;
    CConfigSheet sheet(u"Config", &Frame());
    sheet.Open();
    EXPECT_EQ(zel::IsDlgButtonChecked(sheet.m_basicPage.Handle(), IDC_FLICKER_50), c.fifty ? 1u : 0u);
    EXPECT_EQ(zel::IsDlgButtonChecked(sheet.m_basicPage.Handle(), IDC_FLICKER_60), c.sixty ? 1u : 0u);
    sheet.PressOK();
    EXPECT_EQ(sheet.Result(), zel::IDOK);
    EXPECT_EQ(zel::CameraSettings.Frequency, c.stored);
    EXPECT_EQ(Key(m_app->SettingsDocument(), u"Frequency"), zel::Utf8ToUtf16(std::to_string(c.stored)));
    Stop();
    zel::SharedMemory::Remove(u"ShareZovFlicker");
  }
}

TEST_F(Sheets, ANewFolderRefreshesTheListsFromThePageValues) {
  ASSERT_TRUE(Start());
  const fs::path album = m_folder.path() / "album";
  fs::create_directories(album);
  CConfigSheet sheet(u"Config", &Frame());
  sheet.Open();
  CBasicCfgPage& page = sheet.m_basicPage;
  auto* photo = Widget<QComboBox>(page, IDC_PHOTO_SIZE);
  ASSERT_EQ(photo->count(), 18);
  EXPECT_EQ(photo->itemText(17), QStringLiteral("6324x4742"));
  EXPECT_EQ(photo->currentIndex(), 4);
  // This choice is in the list only. The page's own value is still 4, which is what the refresh
  // after a new folder goes back to, and what OK then stores.
  Choose(photo, 8);

  // A cancelled folder dialog changes nothing.
  WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
  Click(Widget<QAbstractButton>(page, IDC_BROWSE));
  EXPECT_EQ(photo->currentIndex(), 8);
  EXPECT_EQ(page.m_strFolder, zel::CameraSettings.FoldPath);

  WhenModal<QFileDialog>([&](QFileDialog* d) {
    d->setDirectory(QString::fromStdString(album.string()));
    static_cast<QDialog*>(d)->accept();  // the chooser's own accept is not public
  });
  Click(Widget<QAbstractButton>(page, IDC_BROWSE));
  const std::u16string chosen = zel::PathToWide(album) + u"/";
  EXPECT_EQ(page.m_strFolder, chosen);
  EXPECT_EQ(Widget<QLineEdit>(page, IDC_FOLDER)->text(), zel::ToQString(chosen));
  EXPECT_EQ(photo->currentIndex(), 4);  // back to the page's value
  sheet.PressOK();
  EXPECT_EQ(zel::CameraSettings.FoldPath, chosen);
  EXPECT_EQ(zel::CameraSettings.PhotoSize, 4);
}

TEST_F(Sheets, CancelTurnsThePictureBackButLeavesTheFrequency) {
  ASSERT_TRUE(Start());
  // Taken before the sheet opens, as the picture that later frames are measured against.
  const QImage upright = NextFrame();
  ASSERT_EQ(*Frame().AntiFlickerWord(), 1);  // 50 Hz from the stored Frequency 0
  CConfigSheet sheet(u"Config", &Frame());
  sheet.Open();
  CBasicCfgPage& page = sheet.m_basicPage;
  Click(Widget<QAbstractButton>(page, IDC_REVERSAL_V));
  EXPECT_TRUE(LooksUpsideDown(NextFrame(), upright));
  Click(Widget<QAbstractButton>(page, IDC_FLICKER_60));
  EXPECT_EQ(*Frame().AntiFlickerWord(), 2);
  EXPECT_EQ(CameraPowerLine(), 2);
  // Cancel undoes the flip, but the shared word and the camera stay at 60 Hz while the record and
  // the document keep 0. After this the running state and the stored setting differ.
  sheet.PressCancel();
  EXPECT_EQ(sheet.Result(), zel::IDCANCEL);
  EXPECT_FALSE(LooksUpsideDown(NextFrame(), upright));
  EXPECT_EQ(*Frame().AntiFlickerWord(), 2);
  EXPECT_EQ(CameraPowerLine(), 2);
  EXPECT_EQ(zel::CameraSettings.Frequency, 0);
  EXPECT_EQ(zel::CameraSettings.ReversalV, 0);
  EXPECT_EQ(Key(m_app->SettingsDocument(), u"Frequency"), u"0");
}

TEST_F(Sheets, OkResizesTheWindowOnlyForANewDisplaySize) {
  struct Case {
    int index;
    int width, height;
  };
  ASSERT_TRUE(Start());
  // Index -1 leaves the list alone: OK must then keep the 320x240 set by hand below, although
  // another size is stored. Index 5 is a real change and gives 800x600.
  for (const Case& c : {Case{-1, 320, 240}, Case{5, 800, 600}}) {
    SCOPED_TRACE(c.index);
    // Another size than the stored one: only a new index may change it.
    Frame().View()->setFixedSize(320, 240);
    CConfigSheet sheet(u"Config", &Frame());
    sheet.Open();
    if (c.index >= 0) Choose(Widget<QComboBox>(sheet.m_basicPage, IDC_DISPLAY_SIZE), c.index);
    sheet.PressOK();
    EXPECT_EQ(Frame().View()->width(), c.width);
    EXPECT_EQ(Frame().View()->height(), c.height);
  }
}

template <typename W>
W* Find(QWidget* root, int id) {
  // Each control carries its id in decimal as its object name. This serves sheets opened by a menu
  // command, where the test gets only the dialog and not the sheet object that Widget works with.
  W* widget = root->findChild<W*>(QString::number(id));
  EXPECT_NE(widget, nullptr) << id;
  return widget;
}

void PressOK(QDialog* sheet) { sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); }

std::unique_ptr<CPimParser> ConfigOnDisk(const fs::path& file) {
  auto document = std::make_unique<CPimParser>();
  // A failed load is recorded, but the document is returned all the same, so the checks that
  // follow report their own failures too.
  EXPECT_TRUE(document->Load(zel::PathToWide(file).c_str()));
  return document;
}

TEST_F(Sheets, SettingsCommandSavesConfigXmlAndTheNextStartReadsItBack) {
  ASSERT_TRUE(Start());
  // Armed before RunCommand, which returns only after the sheet has closed. By then the main
  // window has saved Config.xml.
  WhenModal<QDialog>([&](QDialog* sheet) {
    Click(Find<QAbstractButton>(sheet, IDC_REVERSAL_H));
    Click(Find<QAbstractButton>(sheet, 1042));  // 3x
    Click(Find<QAbstractButton>(sheet, IDC_FLICKER_60));
    Choose(Find<QComboBox>(sheet, IDC_DISPLAY_SIZE), 2);
    Choose(Find<QComboBox>(sheet, IDC_PHOTO_SIZE), 6);
    PressOK(sheet);
  });
  ASSERT_TRUE(Frame().RunCommand(ID_OPTION_CONFIG));
  EXPECT_EQ(Frame().View()->width(), 320);
  EXPECT_EQ(zel::CameraSettings.PhotoParam.width, 1024);

  const std::unique_ptr<CPimParser> onDisk = ConfigOnDisk(Program() / "Config.xml");
  CPimParser& disk = *onDisk;
  struct Stored {
    const char16_t* key;
    const char16_t* value;
  };
  // What is stored are list and button positions: the 3x button is ZoomOut 2, 60 Hz is Frequency
  // 1, display entry 2 is 320 pixels wide and photo entry 6 is 1024 wide.
  for (const Stored& s : {Stored{u"ReversalH", u"1"}, Stored{u"ReversalV", u"0"}, Stored{u"ZoomOut", u"2"},
                          Stored{u"Frequency", u"1"}, Stored{u"DisplaySize", u"2"}, Stored{u"PhotoSize", u"6"}}) {
    EXPECT_EQ(Key(disk, s.key), s.value) << zel::Utf16ToUtf8(s.key);
  }
  EXPECT_EQ(Key(disk, u"FoldPath"), zel::CameraSettings.FoldPath);

  Stop();
  ASSERT_TRUE(Start());
  EXPECT_EQ(zel::CameraSettings.ReversalH, 1);
  EXPECT_EQ(zel::CameraSettings.ZoomOut, 2);
  EXPECT_EQ(zel::CameraSettings.Frequency, 1);
  // Both sizes are expected at entry 4 after the restart, although 2 and 6 were saved above. The
  // other values come back as stored.
  EXPECT_EQ(zel::CameraSettings.DisplaySize, 4);
  EXPECT_EQ(zel::CameraSettings.PhotoSize, 4);
}

TEST_F(Sheets, EffectCommandSavesConfigXmlAndTheNextStartReadsItBack) {
  WithLanguages();
  ASSERT_TRUE(Start());
  WhenModal<QDialog>([&](QDialog* sheet) {
    Choose(Find<QComboBox>(sheet, IDC_FRAME_LIST), 7);  // flower
    auto* text = Find<QTextEdit>(sheet, IDC_TEXT);
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("Hello"));
    // One page step of the slider is 4, so a single Page Up from 0 gives the 4 checked below.
    QTest::keyClick(Find<QSlider>(sheet, IDC_MOSAIC), Qt::Key_PageUp);
    // The special page has to be shown before its buttons can be clicked, as a page is only built
    // when it is first activated.
    sheet->findChild<QTabWidget*>()->setCurrentIndex(1);
    Click(Find<QAbstractButton>(sheet, 1059));
    PressOK(sheet);
  });
  ASSERT_TRUE(Frame().RunCommand(ID_OPTION_EFFECT));

  const std::unique_ptr<CPimParser> onDisk = ConfigOnDisk(Program() / "Config.xml");
  CPimParser& disk = *onDisk;
  EXPECT_EQ(Key(disk, u"PhotoFrame"), u"flower");
  EXPECT_EQ(Key(disk, u"TextContent"), u"Hello");
  EXPECT_EQ(Key(disk, u"MosaicWidth"), u"4");
  EXPECT_EQ(Key(disk, u"EffectNumber"), u"5");
  EXPECT_EQ(Key(disk, u"CharFormat").size(), 126u);
  // Copied before Stop, because the next start fills the global record again from the file.
  const zel::TextFormat stored = zel::CameraSettings.TextFormat;
  EXPECT_NE(stored.faceName[0], u'\0');  // read from the box, which had no stored format

  Stop();
  ASSERT_TRUE(Start());
  EXPECT_EQ(zel::CameraSettings.PhotoFrame, u"flower");
  EXPECT_EQ(zel::CameraSettings.TextContent, u"Hello");
  EXPECT_EQ(zel::CameraSettings.MosaicWidth, 4);
  EXPECT_EQ(zel::CameraSettings.EffectNumber, 5);
  EXPECT_EQ(std::memcmp(&zel::CameraSettings.TextFormat, &stored, sizeof stored), 0);
}

TEST_F(Sheets, WithoutALanguageFileTheFrameListIsBlankAndOkStoresNoFrame) {
  ASSERT_TRUE(Start());
  zel::CameraSettings.PhotoFrame = u"flower";
  CEffectSheet sheet(u"Effect", &Frame());
  sheet.Open();
  auto* list = Widget<QComboBox>(sheet.m_basicPage, IDC_FRAME_LIST);
  // The list is as long as with a language file, but none of its blank texts can stand for the
  // stored flower. The selection falls to the first entry, and OK then replaces the stored name
  // with an empty one.
  ASSERT_EQ(list->count(), 17);
  for (int i = 0; i < list->count(); ++i) EXPECT_TRUE(list->itemText(i).isEmpty()) << i;
  EXPECT_EQ(list->currentIndex(), 0);
  EXPECT_EQ(sheet.m_basicPage.m_strFrameName, u"");
  sheet.PressOK();
  EXPECT_EQ(zel::CameraSettings.PhotoFrame, u"");
  EXPECT_EQ(Key(m_app->SettingsDocument(), u"PhotoFrame"), u"");
}

TEST_F(Sheets, TheFifthItemIsContractedWhateverItsTextAndCancelTakesTheFrameAway) {
  WithLanguages();
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Frame().ApplyPhotoFrame(u"contracted"));
  // The expected overlay is taken by applying the frame directly. It is removed again below, so a
  // later match can only come from the choice in the sheet.
  const std::vector<BYTE> contracted = OverlayFrame();
  ASSERT_FALSE(contracted.empty());
  ASSERT_TRUE(Frame().ApplyPhotoFrame(u""));
  {
    CEffectSheet sheet(u"Effect", &Frame());
    sheet.Open();
    auto* list = Widget<QComboBox>(sheet.m_basicPage, IDC_FRAME_LIST);
    ASSERT_EQ(list->count(), 17);
    EXPECT_EQ(list->itemText(4), QStringLiteral("Wide Frame"));
    Choose(list, 4);
    EXPECT_EQ(sheet.m_basicPage.m_strFrameName, u"contracted");
    EXPECT_EQ(OverlayFrame(), contracted);
    sheet.PressCancel();
    EXPECT_TRUE(OverlayFrame().empty());
  }
  // One more picture listed first shifts the texts, not the frames.
  const fs::path effects = Program() / "Effects";
  // The link is replaced by a real copy, because the extra picture would otherwise be written into
  // the package folder itself.
  fs::remove(effects);
  fs::copy(fs::path(ZEL_PACKAGE_APP_DIR) / "Effects", effects);
  // The name sorts before the others and the extension is in capitals, yet the picture must be
  // listed: the count rises from 17 to 18.
  fs::copy_file(effects / "bloom.bmp", effects / "apple.BMP");
  CEffectSheet sheet(u"Effect", &Frame());
  sheet.Open();
  auto* list = Widget<QComboBox>(sheet.m_basicPage, IDC_FRAME_LIST);
  ASSERT_EQ(list->count(), 18);
  EXPECT_EQ(list->itemText(4), QStringLiteral("Childhood"));
  // Entry 4 now has another text but still gives the contracted frame, as the frame goes by
  // position.
  Choose(list, 4);
  EXPECT_EQ(OverlayFrame(), contracted);
  Choose(list, 17);  // past the table: no frame
  EXPECT_EQ(sheet.m_basicPage.m_strFrameName, u"");
  EXPECT_TRUE(OverlayFrame().empty());
  sheet.PressCancel();
}

// Share of horizontally neighbouring pixels that are equal: a mosaic makes
// whole blocks one colour.
double FlatShare(const QImage& image) {
  long equal = 0, all = 0;
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    // Each row has one pair fewer than it has pixels, since the last pixel has no right-hand
    // neighbour.
    for (int x = 0; x + 1 < image.width(); ++x, ++all)
      equal += row[3 * x] == row[3 * x + 3] && row[3 * x + 1] == row[3 * x + 4] && row[3 * x + 2] == row[3 * x + 5];
  }
  // A picture without any pairs gives 0 instead of dividing by zero.
  return all ? static_cast<double>(equal) / all : 0;
}

TEST_F(Sheets, TheMosaicSliderTurnsTheMosaicOnAndZeroAndOneTurnItOff) {
  ASSERT_TRUE(Start());
  // Measured before the sheet opens: the camera picture has equal neighbours of its own, so the
  // mosaic has to exceed this share.
  const double plain = FlatShare(NextFrame());
  CEffectSheet sheet(u"Effect", &Frame());
  sheet.Open();
  auto* slider = Widget<QSlider>(sheet.m_basicPage, IDC_MOSAIC);
  EXPECT_EQ(slider->maximum(), 24);
  EXPECT_EQ(slider->pageStep(), 4);
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_EQ(sheet.m_basicPage.m_nMosaic, 24);
  const double mosaic = FlatShare(NextFrame());
  // With blocks 24 pixels wide only one pair in 24 crosses an edge, which leaves about 0.958 of
  // the pairs equal.
  EXPECT_GT(mosaic, 0.95);
  EXPECT_GT(mosaic, plain + 0.05);
  struct Case {
    Qt::Key key;
    int position;
  };
  // The order matters: Home goes to 0, and Up then moves one step from there to 1. Both must look
  // like no mosaic, as blocks of one pixel change nothing.
  for (const Case& c : {Case{Qt::Key_Home, 0}, Case{Qt::Key_Up, 1}}) {
    QTest::keyClick(slider, c.key);
    EXPECT_EQ(sheet.m_basicPage.m_nMosaic, c.position);
    EXPECT_LT(FlatShare(NextFrame()), mosaic - 0.05) << c.position;
  }
  sheet.PressOK();
  EXPECT_EQ(zel::CameraSettings.MosaicWidth, 1);
}

TEST_F(Sheets, TheSameFontAgainChangesNothingAndAnotherIsTaken) {
  ASSERT_TRUE(Start());
  zel::TextFormat format{};
  format.size = 92;
  format.mask = zel::kCharFormatFields;
  format.effects = zel::kTextBold;
  // Heights are in twentieths of a point, so 240 is 12 points, and the 18 points chosen further
  // down become 360.
  format.height = 240;
  format.color = 0x000000FF;
  format.charSet = 134;
  format.filler = 0xBEEF;
  const std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), format.faceName);
  zel::CameraSettings.TextFormat = format;
  CEffectSheet sheet(u"Effect", &Frame());
  sheet.Open();
  CBasicEftPage& page = sheet.m_basicPage;
  auto* box = Widget<QTextEdit>(page, IDC_TEXT);
  EXPECT_EQ(box->document()->defaultFont().family(), QStringLiteral("DejaVu Sans"));

  // The dialog is accepted with the font it was opened with. The record must then stay the same
  // byte for byte, including the character set and the filler, which would be lost if it were
  // rebuilt from the font.
  WhenModal<QFontDialog>([](QFontDialog* d) { static_cast<QDialog*>(d)->accept(); });
  Click(Widget<QAbstractButton>(page, IDC_FONT));
  EXPECT_EQ(std::memcmp(&page.m_textFormat, &format, sizeof format), 0);
  const zel::TextFormat inBox = zel::RichEditFormat(*box);
  EXPECT_EQ(std::memcmp(&inBox, &format, sizeof format), 0);

  WhenModal<QFontDialog>([](QFontDialog* d) {
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPointSize(18);
    font.setItalic(true);
    d->setCurrentFont(font);
    static_cast<QDialog*>(d)->accept();  // the chooser's own accept is not public
  });
  Click(Widget<QAbstractButton>(page, IDC_FONT));
  EXPECT_EQ(std::u16string(page.m_textFormat.faceName), u"DejaVu Serif");
  EXPECT_EQ(page.m_textFormat.height, 360);
  // The new font is italic and not bold, so the effects are replaced and not merged with the old
  // ones.
  EXPECT_EQ(page.m_textFormat.effects, zel::kTextItalic);
  EXPECT_EQ(page.m_textFormat.color, 0x000000FFu);  // no colour chosen: kept
  EXPECT_EQ(page.m_textFormat.filler, 0xBEEF);
  sheet.PressOK();
  EXPECT_EQ(std::memcmp(&zel::CameraSettings.TextFormat, &page.m_textFormat, sizeof format), 0);
}

// Pixels of `picture` within 3 of `colour` in every channel.
int PixelsOf(const QImage& picture, const QColor& colour) {
  int n = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      // The comparison counts as 1 or 0, so a pixel is added only when all three channels are
      // close enough.
      n += std::abs(c.red() - colour.red()) <= 3 && std::abs(c.green() - colour.green()) <= 3 &&
           std::abs(c.blue() - colour.blue()) <= 3;
    }
  return n;
}

// The font dialog's colour button: the colour chosen there goes into the
// record's colour field, red in the low byte, clears the automatic colour,
// and the caption is drawn in it.
TEST_F(Sheets, TheColourChosenWithTheFontIsStoredAndTheCaptionIsDrawnInIt) {
  ASSERT_TRUE(Start());
  zel::TextFormat format{};
  format.size = 92;
  format.mask = zel::kCharFormatFields;
  format.effects = zel::kTextBold | 0x40000000;  // the automatic colour
  format.height = 480;
  const std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), format.faceName);
  zel::CameraSettings.TextFormat = format;
  CEffectSheet sheet(u"Effect", &Frame());
  sheet.Open();
  CBasicEftPage& page = sheet.m_basicPage;
  // Three different channel values, so that a swap of red and blue would be seen: E0, 10, C8 is
  // stored as 0x00C810E0.
  const QColor chosen(0xE0, 0x10, 0xC8);

  WhenModal<QFontDialog>([&](QFontDialog* d) {
    auto* button = d->findChild<QPushButton*>(QStringLiteral("fontColor"));
    if (!button) {
      ADD_FAILURE() << "the font dialog has no colour button";
      static_cast<QDialog*>(d)->reject();
      return;
    }
    EXPECT_EQ(button->text(), QStringLiteral("&Color..."));  // no language file: the built-in text
    // Armed inside the first reaction and before the colour button is clicked, since the colour
    // dialog runs its own loop within that of the font dialog. The click returns once the colour
    // is accepted, and only then is the font dialog closed.
    WhenModal<QColorDialog>([&](QColorDialog* c) {
      c->setCurrentColor(chosen);
      c->accept();
    });
    button->click();
    static_cast<QDialog*>(d)->accept();
  });
  Click(Widget<QAbstractButton>(page, IDC_FONT));
  EXPECT_EQ(page.m_textFormat.color, 0x00C810E0u);
  // The automatic colour flag is gone, as it would override the chosen colour, while bold is kept.
  EXPECT_EQ(page.m_textFormat.effects, zel::kTextBold);
  EXPECT_EQ(std::u16string(page.m_textFormat.faceName), u"DejaVu Sans");
  auto* box = Widget<QTextEdit>(page, IDC_TEXT);
  EXPECT_EQ(box->palette().color(QPalette::Text), chosen);

  // Counted before the caption is applied, to show that the camera picture itself has hardly any
  // pixels of this colour.
  const int before = PixelsOf(NextFrame(), chosen);
  box->setPlainText(QStringLiteral("Zel camera"));
  Click(Widget<QAbstractButton>(page, IDC_APPLY_TEXT));
  const int after = PixelsOf(NextFrame(), chosen);
  EXPECT_GT(after, 200) << "the caption's glyphs are in the chosen colour";
  EXPECT_LT(before, after / 20);
  sheet.PressOK();
  EXPECT_EQ(zel::CameraSettings.TextFormat.color, 0x00C810E0u);
}

TEST(SheetTitles, AMenuTextLosesItsKeyAndEllipsis) {
  struct Case {
    std::u16string_view menu, title;
  };
  // A key in brackets is dropped as a whole, with ASCII or full-width brackets alike. A doubled
  // ampersand stays as a single one, and blanks left before the ellipsis are trimmed.
  const Case cases[] = {
      {u"&Settings...", u"Settings"}, {u"&Effects\u2026", u"Effects"}, {u"设置(&S)...", u"设置"},
      {u"特效(&E)\u2026", u"特效"},    {u"设置（&S）", u"设置"},          {u"Save && E&xit", u"Save & Exit"},
      {u"Options ...", u"Options"},   {u"Config", u"Config"},          {u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zel::ToQString(c.menu).toStdString());
    EXPECT_EQ(MenuTextAsTitle(c.menu), c.title);
  }
}

// The width a control needs for its whole caption, decoration included.
int NeededWidth(const QWidget& control) {
  // The larger of the two hints is taken, so the check holds for whichever of them the widget type
  // makes the stricter one.
  return std::max(control.sizeHint().width(), control.minimumSizeHint().width());
}

// Controls such as edit fields and lists give an empty text, which the caller takes to mean that
// there is no caption to measure.
QString CaptionOf(const QWidget& control) {
  if (auto* label = qobject_cast<const QLabel*>(&control)) return label->text();
  if (auto* button = qobject_cast<const QAbstractButton*>(&control)) return button->text();
  if (auto* group = qobject_cast<const QGroupBox*>(&control)) return group->title();
  return {};
}

// No caption of the page is cut, no two controls overlap (but for a group
// box and what stands in it), and the page is large enough for all of them.
void ExpectCaptionsFit(const zel::PropertyPage& page) {
  // A page that was never shown has no controls to measure, so the caller has to activate each
  // page first.
  ASSERT_TRUE(page.WasShown());
  auto* dialog = static_cast<QWidget*>(page.View()->Widget());
  const QRect area(QPoint(0, 0), dialog->minimumSize());
  // Only direct children are compared, because the inner parts of a list or an edit field
  // naturally lie on top of each other.
  const QList<QWidget*> controls = dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  ASSERT_FALSE(controls.isEmpty());
  for (qsizetype i = 0; i < controls.size(); ++i) {
    const QWidget& c = *controls[i];
    const QString caption = CaptionOf(c);
    SCOPED_TRACE(c.objectName().toStdString() + " \"" + caption.toStdString() + "\"");
    if (!caption.isEmpty()) {
      EXPECT_GE(c.width(), NeededWidth(c));
    }
    EXPECT_TRUE(area.contains(c.geometry()));
    // Starting at i + 1 looks at each pair once and never compares a control with itself.
    for (qsizetype j = i + 1; j < controls.size(); ++j) {
      const QWidget& d = *controls[j];
      // Either of the two may be the group box, as their order says nothing about it. The other
      // one must lie wholly inside; a control that crosses the frame still counts as an overlap.
      const bool grouped = (qobject_cast<const QGroupBox*>(&c) && c.geometry().contains(d.geometry())) ||
                           (qobject_cast<const QGroupBox*>(&d) && d.geometry().contains(c.geometry()));
      if (!grouped) {
        EXPECT_FALSE(c.geometry().intersects(d.geometry())) << "and " << d.objectName().toStdString();
      }
    }
  }
}

// Both sheets' pages in both languages: every text fits, and the sheets'
// titles are the menu items' texts without key or ellipsis.
TEST_F(Sheets, EveryCaptionFitsInBothLanguagesAndTheTitlesAreClean) {
  WithLanguages();
  struct Case {
    const char* locale;
    const char16_t* settings;
    const char16_t* effects;
  };
  for (const Case& c : {Case{"en_US.UTF-8", u"Settings", u"Effects"}, Case{"zh_CN.UTF-8", u"设置", u"特效"}}) {
    SCOPED_TRACE(c.locale);
    // Set before Start, so every round runs the application afresh in its own language.
    setenv("LC_ALL", c.locale, 1);
    ASSERT_TRUE(Start());
    {
      // Both sheets live in an inner block and are gone before Stop destroys the main window they
      // were given.
      CConfigSheet config(CZelLang::GetInstance()->GetLangString(u"MainMenu", 32794), &Frame());
      CEffectSheet effect(CZelLang::GetInstance()->GetLangString(u"MainMenu", 32795), &Frame());
      EXPECT_EQ(config.Caption(), c.settings);
      EXPECT_EQ(effect.Caption(), c.effects);
      config.Open();
      effect.Open();
      // The effect sheet opens on its first page, and the special page is only built once it is
      // activated.
      effect.SetActivePage(1);
      for (const zel::PropertyPage* page : {static_cast<zel::PropertyPage*>(&config.m_basicPage),
                                            static_cast<zel::PropertyPage*>(&effect.m_basicPage),
                                            static_cast<zel::PropertyPage*>(&effect.m_specialPage)})
        ExpectCaptionsFit(*page);
      config.PressCancel();
      effect.PressCancel();
    }
    Stop();
    zel::SharedMemory::Remove(u"ShareZovFlicker");
  }
}

struct CameraPageTexts {
  std::u16string title, picture, firstSticker;
};

// The camera's own property page, as the property frame would show it.
CameraPageTexts CameraPage(IBaseFilter* camera) {
  // Any step that fails returns the texts gathered so far, which may be empty, and the caller's
  // comparison then reports it.
  CameraPageTexts texts;
  zel::ComPtr<ISpecifyPropertyPages> specify;
  if (!camera || FAILED(camera->QueryInterface(IID_ISpecifyPropertyPages, specify.GetVoidAddressOf()))) return texts;
  CAUUID list{};
  if (FAILED(specify->GetPages(&list))) return texts;
  {
    // The pages are released at the end of this block, before the list they were made from is
    // freed.
    zel::media::PropertyPages pages(camera, list.pElems, list.cElems);
    zel::ComPtr<IPropertyPageView> viewer;
    if (pages.Count() > 0 &&
        SUCCEEDED(pages.Page(0)->QueryInterface(IID_IPropertyPageView, viewer.GetVoidAddressOf()))) {
      texts.title = pages.Title(0);
      QWidget parent;
      auto* view = static_cast<QWidget*>(viewer->CreateView(&parent));
      auto* pictures = view ? view->findChild<QComboBox*>(QStringLiteral("picture")) : nullptr;
      auto* form = view ? qobject_cast<QFormLayout*>(view->layout()) : nullptr;
      if (pictures && form) {
        // The caption is found through the form layout, which knows which label belongs to the
        // picture list.
        if (auto* label = qobject_cast<QLabel*>(form->labelForField(pictures)))
          texts.picture = zel::FromQString(label->text());
        texts.firstSticker = zel::FromQString(pictures->itemText(1));
      }
    }
  }
  // GetPages allocates the array, and by COM's rules the caller has to free it.
  CoTaskMemFree(list.pElems);
  return texts;
}

TEST(LanguageTexts, KeysAreTheEnglishWordsRunTogether) {
  struct Case {
    const char* english;
    std::u16string_view key;
  };
  // Each word starts with a capital, and blanks and punctuation fall away. A placeholder loses its
  // percent sign but keeps its digit, so "Sticker set %1" becomes StickerSet1; a text of
  // punctuation alone has an empty key.
  const Case cases[] = {{"Camera Effects", u"CameraEffects"}, {"Sticker set %1", u"StickerSet1"},
                        {"Picture:", u"Picture"},             {"Default: %1", u"Default1"},
                        {"This camera has no controls of its own.", u"ThisCameraHasNoControlsOfItsOwn"},
                        {":", u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(LanguageTextKey(c.english), c.key);
  }
}

// A system language without a language file shows the program in English,
// the "Special Effect" page included; Qt's own buttons speak the language
// the program shows (English then too, not the system's), and the camera's
// property page takes its texts from the language file.
TEST_F(Sheets, PagesAndQtsOwnButtonsSpeakTheLanguageTheProgramShows) {
  WithLanguages();
  // Qt's own translations are installed separately from the program, so the Chinese button texts
  // can only be checked where this file exists.
  const bool chineseQt = QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm");
  struct Case {
    const char* locale;
    const char16_t* swap;
    const char16_t* ok;
    const char16_t* cancel;
    bool needsQtTexts;
    CameraPageTexts camera;
  };
  const CameraPageTexts english{u"Camera Effects", u"Picture:", u"Sticker set 1"};
  // The German row has no language file and must read the same as the English one, Qt's buttons
  // included.
  const Case cases[] = {
      {"zh_CN.UTF-8", u"红蓝互换", u"确定", u"取消", true, {u"摄像头特效", u"图片：", u"贴纸 1"}},
      {"de_DE.UTF-8", u"Swap red and blue", u"OK", u"Cancel", false, english},
      {"en_US.UTF-8", u"Swap red and blue", u"OK", u"Cancel", false, english},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    setenv("LC_ALL", c.locale, 1);
    ASSERT_TRUE(Start());
    {
      CEffectSheet sheet(u"Effect", &Frame());
      sheet.Open();
      sheet.SetActivePage(1);
      EXPECT_EQ(zel::FromQString(Widget<QAbstractButton>(sheet.m_specialPage, 1059)->text()), c.swap);
      if (!c.needsQtTexts || chineseQt) {
        auto* buttons = static_cast<QWidget*>(sheet.Widget())->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(zel::FromQString(buttons->button(QDialogButtonBox::Ok)->text()), c.ok);
        EXPECT_EQ(zel::FromQString(buttons->button(QDialogButtonBox::Cancel)->text()), c.cancel);
        // A message box gets its buttons from Qt and not from the sheet, which shows that the
        // language holds for the whole application.
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(zel::FromQString(box.button(QMessageBox::Cancel)->text()), c.cancel);
      }
      sheet.PressCancel();
    }
    // Read while the application is still running, since the filter comes from its main window.
    const CameraPageTexts camera = CameraPage(Frame().VideoCaptureFilter());
    EXPECT_EQ(camera.title, c.camera.title);
    EXPECT_EQ(camera.picture, c.camera.picture);
    EXPECT_EQ(camera.firstSticker, c.camera.firstSticker);
    Stop();
    zel::SharedMemory::Remove(u"ShareZovFlicker");
  }
  // Placed after the loop, so all other checks have run; the test is then reported as skipped and
  // not as fully passed.
  if (!chineseQt)
    GTEST_SKIP() << "Qt's Chinese texts (qtbase_zh_CN.qm) are not installed: the Chinese buttons went unchecked";
}

TEST_F(Sheets, ChoiceFiveSendsEffectFiveAndCancelPutsTheStoredOneBack) {
  ASSERT_TRUE(Start());
  const QImage plain = NextFrame();
  CEffectSheet sheet(u"Effect", &Frame());
  sheet.Open();
  EXPECT_FALSE(sheet.m_specialPage.WasShown());
  sheet.SetActivePage(1);
  ASSERT_TRUE(sheet.m_specialPage.WasShown());
  // The button ids do not follow the effect numbers: 1053 is effect 0 and 1059 is effect 5.
  EXPECT_EQ(zel::IsDlgButtonChecked(sheet.m_specialPage.Handle(), 1053), 1u);
  Click(Widget<QAbstractButton>(sheet.m_specialPage, 1059));
  EXPECT_EQ(sheet.m_specialPage.m_nEffect, 5);
  // Effect 5 swaps red and blue.
  const QImage swapped = NextFrame();
  // Nearer to the swapped picture than to the plain one is enough, as two camera frames need not
  // be identical.
  EXPECT_LT(Distance(swapped, plain.rgbSwapped()), Distance(swapped, plain));
  sheet.PressCancel();
  const QImage back = NextFrame();
  EXPECT_LT(Distance(back, plain), Distance(back, plain.rgbSwapped()));
  EXPECT_EQ(zel::CameraSettings.EffectNumber, 0);
}

TEST_F(Sheets, AnUnshownPageNeitherStoresNorUndoes) {
  ASSERT_TRUE(Start());
  // Changed in the record only, after the start, so record and document differ: 3 against 0. The
  // special page is never shown, and OK must leave both as they are.
  zel::CameraSettings.EffectNumber = 3;
  CEffectSheet sheet(u"Effect", &Frame());
  sheet.Open();
  sheet.PressOK();
  EXPECT_FALSE(sheet.m_specialPage.WasShown());
  EXPECT_EQ(zel::CameraSettings.EffectNumber, 3);
  EXPECT_EQ(Key(m_app->SettingsDocument(), u"EffectNumber"), u"0");
}

// Pictures of both sheets, every page, in both languages, for a person to look at.
TEST_F(Sheets, Screenshots) {
  WithLanguages();
  for (const char* locale : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
    setenv("LC_ALL", locale, 1);
    ASSERT_TRUE(Start());
    const std::string tag = std::string(locale).substr(0, 2);
    // Set before the effect sheet opens, so that its text box has something to show.
    zel::CameraSettings.TextContent = u"Zel 摄像头";
    // Activates the page, lets the layout and painting settle, and then draws the widget into an
    // image, which works without a visible screen. Files are named after the sheet and the
    // language, such as settings-sheet-en.png, and are overwritten by the next run.
    const auto shoot = [&](zel::PropertySheet& sheet, int page, const std::string& name) {
      sheet.SetActivePage(page);
      apptest::Settle();
      const QImage shot = static_cast<QWidget*>(sheet.Widget())->grab().toImage();
      EXPECT_FALSE(shot.isNull());
      const fs::path file = fs::path(ZEL_BUILD_DIR) / (name + "-" + tag + ".png");
      EXPECT_TRUE(shot.save(QString::fromStdString(file.string()))) << file;
    };
    {
      CConfigSheet sheet(CZelLang::GetInstance()->GetLangString(u"MainMenu", 32794), &Frame());
      sheet.Open();
      shoot(sheet, 0, "settings-sheet");
      sheet.PressCancel();
    }
    {
      CEffectSheet sheet(CZelLang::GetInstance()->GetLangString(u"MainMenu", 32795), &Frame());
      sheet.Open();
      shoot(sheet, 0, "effect-sheet-general");
      shoot(sheet, 1, "effect-sheet-special");
      if (tag == "zh") {
        EXPECT_EQ(Widget<QAbstractButton>(sheet.m_specialPage, 1059)->text(), QStringLiteral("红蓝互换"));
      } else {
        EXPECT_EQ(Widget<QAbstractButton>(sheet.m_specialPage, 1059)->text(), QStringLiteral("Swap red and blue"));
      }
      sheet.PressCancel();
    }
    Stop();
    zel::SharedMemory::Remove(u"ShareZovFlicker");
  }
}

}  // namespace
