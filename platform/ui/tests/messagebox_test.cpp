/*
 * Shows message boxes with a recorder installed, and without one, where the text must land on
 * standard error. A box goes to the innermost living recorder whichever thread asks for it, and
 * the outer one takes over again when that is gone.
 */
#include "platform/ui/messagebox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

TEST(MessageBox, RecorderCatchesBoxesFromAnyThreadAndNests) {
  zel::MessageBoxRecorder outer;
  EXPECT_EQ(zel::MessageBox(u"Can not find any video device!", u"ZelCamera"), zel::IDOK);
  {
    zel::MessageBoxRecorder inner;
    // Joined before the check, so the box is already recorded when Shown is read.
    std::thread([] { zel::MessageBox(u"Error Reason 2: x", u"Create File Failed!", zel::MB_ICONERROR); }).join();
    const auto shown = inner.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, u"Create File Failed!");
    EXPECT_EQ(shown[0].type, zel::MB_ICONERROR);
  }
  zel::MessageBox(u"second", u"ZelCamera");
  const auto shown = outer.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, u"Can not find any video device!");
  EXPECT_EQ(shown[0].caption, u"ZelCamera");
  EXPECT_EQ(shown[1].text, u"second");
}

TEST(MessageBox, TheRecordersActionRunsWhileTheBoxIsShownAndMayShowAnother) {
  zel::MessageBoxRecorder recorder;
  std::vector<std::size_t> seen;  // boxes recorded when the action ran
  recorder.WhileShown([&] {
    // Only the first run asks for another box; without this condition the action would set itself
    // off without end.
    seen.push_back(recorder.Shown().size());
    // A box asked for meanwhile, as a box's own loop may ask for one.
    if (seen.size() == 1) zel::MessageBox(u"inner", u"ZelCamera");
  });
  EXPECT_EQ(zel::MessageBox(u"outer", u"ZelCamera"), zel::IDOK);
  // Each box is recorded before its action runs: the outer one sees 1, the inner one 2.
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2}));
  const auto shown = recorder.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, u"outer");
  EXPECT_EQ(shown[1].text, u"inner");
  // An empty action switches it off, so the last box leaves the number of runs at 2.
  recorder.WhileShown({});
  zel::MessageBox(u"after", u"ZelCamera");
  EXPECT_EQ(seen.size(), 2u);
}

TEST(MessageBox, WithoutADisplayItGoesToStandardError) {
  // The tests run on the offscreen platform, which no one can click on.
  ASSERT_STREQ(std::getenv("QT_QPA_PLATFORM"), "offscreen");
  testing::internal::CaptureStderr();
  EXPECT_EQ(zel::MessageBox(u"\u65e0\u6cd5\u6253\u5f00", u"ZelCamera"), zel::IDOK);
  // The four characters come out as UTF-8, three bytes each, after the caption and a colon.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZelCamera: \xe6\x97\xa0\xe6\xb3\x95\xe6\x89\x93\xe5\xbc\x80\n");

  // Also while a Qt application runs.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  testing::internal::CaptureStderr();
  zel::MessageBox(u"text", u"caption");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption: text\n");
}

}  // namespace
