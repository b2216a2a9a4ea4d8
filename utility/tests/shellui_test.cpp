// The folder dialog and the tray icon, offscreen: the folder browser driven
// through Qt's directory chooser, the tray icon through the recorder of the
// notification area (and once through Qt's tray icons).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/paths.h"
#include "platform/testsupport/testsupport.h"
#include "platform/testsupport/fontcacheleak.h"
#include "utility/folderdialog.h"
#include "utility/trayicon.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Resources of this test program (see the build): icon 128, tooltips 128 and 129.
constexpr UINT kIcon = 128;
// An icon and a string may share the number 128, because they are different kinds of resource.
constexpr UINT kTip = 128;
constexpr UINT kLongTip = 129;
// No string has this number, which gives the case of a missing tooltip.
constexpr UINT kNoTip = 130;

// Qt allows one application object per process, so it is made on first use and kept to the end.
// QApplication holds on to argc and argv, which is why they are static.
QApplication& App() {
  static int argc = 1;
  static char name[] = "shellui";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Must be called before DoModal, which blocks until the dialog closes. The timer fires inside that
// modal loop, looks for the dialog every 10 ms and hands it to act. Locals that act captures by
// reference must live until DoModal returns, as they do in these tests.
void WhenBrowserOpens(std::function<void(QFileDialog*)> act) {
  auto* timer = new QTimer(&App());
  const auto end = std::chrono::steady_clock::now() + 5s;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act, end] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      // Stopped before act runs, so that the action happens once even if events are processed
      // meanwhile.
      timer->stop();
      timer->deleteLater();
      act(dialog);
    } else if (std::chrono::steady_clock::now() > end) {
      // Gives up after five seconds with a recorded failure. It does not close anything by itself.
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "the folder browser did not open";
    }
  });
  timer->start(10);
}

QString StatusOf(QFileDialog* dialog) {
  const auto* status = dialog->findChild<QLabel*>(QStringLiteral("status"));
  // The marker text tells a missing label apart from one that is there but empty.
  return status ? status->text() : QStringLiteral("<no status line>");
}

// The using declaration makes ShortName callable from the tests without changing the class under
// test.
class ShortNames : public CFolderDialog {
 public:
  using CFolderDialog::ShortName;
};

TEST(FolderDialog, ShortNameKeepsThirtyFiveCharacters) {
  const std::u16string p35(35, u'a');
  const std::u16string p36 = p35 + u"b";
  struct Case {
    std::u16string path, expected;
  };
  // Exactly 35 characters pass unchanged, and one more brings the cut. The 36 characters of p36
  // thus turn into 38, longer than before, because the dots come on top of the 35 kept.
  for (const Case& c : {Case{u"", u""}, Case{p35, p35}, Case{p36, p35 + u"..."}, Case{p36 + u"cdef", p35 + u"..."}}) {
    SCOPED_TRACE(c.path.size());
    EXPECT_EQ(ShortNames::ShortName(c.path), c.expected);
  }
  EXPECT_EQ(ShortNames::ShortName(p36).size(), 38u);
}

class FolderBrowser : public testing::Test {
 protected:
  void SetUp() override {
    // The application must exist before the dialog creates its widgets.
    App();
    fs::create_directories(Start() / "inner");
  }
  // The folder name alone takes 32 of the 35 characters that ShortName keeps, so the status line
  // is tested with a path that gets shortened.
  fs::path Start() const { return m_folder.path() / "a folder with a rather long name"; }
  std::u16string StartWide() const { return zel::PathToWide(Start()); }
  zel::test::TempFolder m_folder;
};

TEST_F(FolderBrowser, CancelKeepsTheInitialFolder) {
  CFolderDialog dialog(StartWide().c_str(), zel::BIF_RETURNONLYFSDIRS | zel::BIF_NEWDIALOGSTYLE);
  QString status, title, directory;
  WhenBrowserOpens([&](QFileDialog* d) {
    status = StatusOf(d);
    directory = d->directory().absolutePath();
    // The heading is searched by its text among the labels. If none carries it, title stays empty
    // and the check after DoModal fails.
    for (const QLabel* label : d->findChildren<QLabel*>())
      if (label->text() == QStringLiteral("Select Directory")) title = label->text();
    d->reject();
  });
  EXPECT_EQ(dialog.DoModal(), zel::IDCANCEL);
  // Cancelling does not clear the path, so callers must go by the result of DoModal to know
  // whether a choice was made.
  EXPECT_EQ(dialog.GetPathName(), StartWide());
  EXPECT_EQ(status.toStdU16String(), ShortNames::ShortName(StartWide()));
  EXPECT_EQ(directory.toStdU16String(), StartWide());
  EXPECT_EQ(title, QStringLiteral("Select Directory"));
}

TEST_F(FolderBrowser, ConfirmedChoiceIsThePathAndMovesTheStatusText) {
  CFolderDialog dialog(StartWide().c_str());
  const std::u16string inner = zel::PathToWide(Start() / "inner");
  QString status;
  WhenBrowserOpens([&](QFileDialog* d) {
    // The status must follow the move at once. It is read here, before the dialog is accepted, and
    // not after it has closed.
    d->setDirectory(QString::fromStdU16String(inner));
    status = StatusOf(d);
    static_cast<QDialog*>(d)->accept();  // the chooser's own accept is not public
  });
  EXPECT_EQ(dialog.DoModal(), zel::IDOK);
  EXPECT_EQ(dialog.GetPathName(), inner);
  EXPECT_EQ(status.toStdU16String(), ShortNames::ShortName(inner));
}

TEST_F(FolderBrowser, WithoutAnInitialFolderTheStatusIsEmpty) {
  CFolderDialog dialog;
  // Preset to something not empty, so that an empty status at the end proves the callback ran and
  // read it.
  QString status = QStringLiteral("unset");
  WhenBrowserOpens([&](QFileDialog* d) {
    status = StatusOf(d);
    d->reject();
  });
  EXPECT_EQ(dialog.DoModal(), zel::IDCANCEL);
  EXPECT_EQ(dialog.GetPathName(), u"");
  EXPECT_TRUE(status.isEmpty()) << status.toStdString();
}

// The recorder belongs to the fixture and outlives the icons made in the test bodies, so the
// removal done by their destructors is still recorded.
class TrayIcon : public testing::Test {
 protected:
  void SetUp() override { App(); }
  zel::MessageQueue m_owner;
  zel::NotifyIconRecorder m_shell;
};

TEST_F(TrayIcon, RemovingNothingCallsNothing) {
  CTrayIcon tray(kTip);
  // No icon is shown yet, so taking it away succeeds without calling the notification area, both
  // by resource number and by handle.
  EXPECT_EQ(tray.SetIcon(0u), TRUE);
  EXPECT_EQ(tray.SetIcon(nullptr, nullptr), TRUE);
  EXPECT_TRUE(m_shell.Calls().empty());
  EXPECT_EQ(tray.cbSize, 956u);
}

TEST_F(TrayIcon, AddThenModifyThenDeleteWithTheFlagsOfTheRecord) {
  {
    CTrayIcon tray(kTip);
    EXPECT_EQ(std::u16string(tray.szTip), u"Zel PC Camera");
    EXPECT_EQ(tray.SetIcon(kIcon), TRUE);
    // Setting the window makes no call of its own. It adds NIF_MESSAGE to the record, which shows
    // from the next SetIcon on.
    tray.SetNotificationWnd(m_owner.Handle(), 3050);
    EXPECT_EQ(tray.SetIcon(kIcon), TRUE);
    EXPECT_EQ(tray.SetIcon(0u), TRUE);
    EXPECT_EQ(tray.SetIcon(kIcon), TRUE);
  }  // the icon shown goes with the object
  const auto calls = m_shell.Calls();
  struct Expected {
    DWORD message;
    UINT flags;
  };
  // The first SetIcon adds, the second modifies because an icon is shown, 0 deletes, and the next
  // one adds again. The last deletion comes from the destructor. Deletions carry no NIF_ICON, but
  // the tip and message flags stay.
  const Expected expected[] = {{zel::NIM_ADD, zel::NIF_ICON | zel::NIF_TIP},
                               {zel::NIM_MODIFY, zel::NIF_ICON | zel::NIF_TIP | zel::NIF_MESSAGE},
                               {zel::NIM_DELETE, zel::NIF_TIP | zel::NIF_MESSAGE},
                               {zel::NIM_ADD, zel::NIF_ICON | zel::NIF_TIP | zel::NIF_MESSAGE},
                               {zel::NIM_DELETE, zel::NIF_TIP | zel::NIF_MESSAGE}};
  // An ASSERT, because the loop below indexes both arrays with the same number.
  ASSERT_EQ(calls.size(), std::size(expected));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].message, expected[i].message);
    EXPECT_EQ(calls[i].data.uFlags, expected[i].flags);
    EXPECT_EQ(calls[i].data.uID, kTip);
    EXPECT_NE(calls[i].data.hIcon, nullptr);  // a removal still names the shown icon
  }
  EXPECT_EQ(calls[1].data.hWnd, m_owner.Handle());
  EXPECT_EQ(calls[1].data.uCallbackMessage, 3050u);
}

TEST_F(TrayIcon, TooltipsAreCutTo127AndAMissingOneIsNoTip) {
  CTrayIcon tray(kLongTip);
  EXPECT_EQ(std::u16string(tray.szTip).size(), 127u);
  EXPECT_EQ(std::u16string(tray.szTip).substr(0, 20), std::u16string(20, u'摄'));
  const std::u16string long200(200, u'y');
  // A tooltip passed with the icon replaces the one loaded by the constructor and is cut in the
  // same way, from 200 characters to 127.
  ASSERT_EQ(tray.SetIcon(zel::LoadIconResource(zel::MainProgramModule(), 128), long200.c_str()), TRUE);
  EXPECT_EQ(std::u16string(tray.szTip), std::u16string(127, u'y'));

  // The missing string leaves an empty tip, and NIF_TIP is then left out of the call.
  CTrayIcon untipped(kNoTip);
  EXPECT_EQ(untipped.szTip[0], u'\0');
  EXPECT_EQ(untipped.SetIcon(kIcon), TRUE);
  EXPECT_EQ(m_shell.Calls().back().data.uFlags, zel::NIF_ICON);
}

TEST_F(TrayIcon, ARefusedActionCountsNoIconSoTheNextOneAddsAgain) {
  CTrayIcon tray(kTip);
  // The recorder now answers as a notification area that refuses. The handle must be cleared after
  // that, or the next SetIcon would send a modification for an icon that was never added.
  m_shell.SetAnswer(FALSE);
  EXPECT_EQ(tray.SetIcon(kIcon), FALSE);
  EXPECT_EQ(tray.hIcon, nullptr);
  m_shell.SetAnswer(TRUE);
  EXPECT_EQ(tray.SetIcon(kIcon), TRUE);
  // An icon resource that is not there takes the shown icon away.
  EXPECT_EQ(tray.SetIcon(999u), TRUE);
  const auto calls = m_shell.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].message, zel::NIM_ADD);
  EXPECT_EQ(calls[1].message, zel::NIM_ADD);
  EXPECT_EQ(calls[2].message, zel::NIM_DELETE);
}

// No recorder is set up here, so the calls reach the tray icons made with Qt. Changing or deleting
// needs an icon that was added, and adding the same one twice is refused, so the order of these
// calls decides each result.
TEST(NotifyArea, QtTrayIconsFollowTheActionRules) {
  App();
  zel::MessageQueue owner;
  zel::NOTIFYICONDATAW data{};
  data.cbSize = zel::kNotifyIconDataSize;
  data.hWnd = owner.Handle();
  data.uID = 7;
  data.uFlags = zel::NIF_ICON;
  data.hIcon = zel::LoadIconResource(zel::MainProgramModule(), 128);
  ASSERT_NE(data.hIcon, nullptr);
  EXPECT_EQ(zel::Shell_NotifyIconW(zel::NIM_MODIFY, &data), FALSE);
  EXPECT_EQ(zel::Shell_NotifyIconW(zel::NIM_ADD, &data), TRUE);
  EXPECT_EQ(zel::Shell_NotifyIconW(zel::NIM_ADD, &data), FALSE);
  EXPECT_EQ(zel::Shell_NotifyIconW(zel::NIM_MODIFY, &data), TRUE);
  EXPECT_EQ(zel::Shell_NotifyIconW(zel::NIM_DELETE, &data), TRUE);
  EXPECT_EQ(zel::Shell_NotifyIconW(zel::NIM_DELETE, &data), FALSE);
  EXPECT_EQ(zel::LoadIconResource(zel::MainProgramModule(), 131), nullptr);
}

}  // namespace
