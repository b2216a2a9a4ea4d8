/*
 * Checks how a filter text of names and patterns parted by bars becomes the dialog's entries, and
 * how a recorder gives save requests their prepared answers while keeping each request.
 */
#include <gtest/gtest.h>

#include "platform/ui/filedialog.h"

namespace {

TEST(FileDialogFilters, TheSystemsFilterTextBecomesTheDialogsEntries) {
  struct Case {
    std::u16string filter;
    std::vector<std::u16string> entries;
  };
  // A name without a pattern gives no entry, the closing bars may be missing, and the list "*.jpg;
  // *.bmp" loses its semicolon to become "(*.jpg *.bmp)".
  const Case cases[] = {
      {u"AVI File(*.avi)|*.avi||", {u"AVI File(*.avi) (*.avi)"}},
      {u"Pictures|*.jpg; *.bmp|All|*.*||", {u"Pictures (*.jpg *.bmp)", u"All (*.*)"}},
      {u"No patterns||", {}},
      {u"Unended|*.txt", {u"Unended (*.txt)"}},
      {u"", {}},
      {u"|||", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter.begin(), c.filter.end()));
    EXPECT_EQ(zel::FileDialogFilters(c.filter), c.entries);
  }
}

TEST(FileDialogRecorder, AnswersInOrderThenCancelsAndRecordsWhatWasAsked) {
  zel::FileDialogRecorder recorder;
  recorder.Answer(u"/tmp/one.avi");
  recorder.Answer(std::nullopt);
  const zel::FileDialogRequest request{u"AVI File(*.avi)|*.avi||", u"", zel::OFN_HIDEREADONLY};
  EXPECT_EQ(zel::GetSaveFileName(nullptr, request), std::optional<std::u16string>(u"/tmp/one.avi"));
  EXPECT_EQ(zel::GetSaveFileName(nullptr, request), std::nullopt);
  // No answer is left here, so the call counts as cancelled; it is still recorded, hence three
  // requests.
  EXPECT_EQ(zel::GetSaveFileName(nullptr, request), std::nullopt);
  ASSERT_EQ(recorder.Asked().size(), 3u);
  EXPECT_EQ(recorder.Asked()[0].filter, request.filter);
  EXPECT_EQ(recorder.Asked()[0].flags, zel::OFN_HIDEREADONLY);
}

}  // namespace
