// Dialogs built from templates: controls placed in dialog units, reached by
// identifier, radio groups that may have no button ticked, and the
// notifications the controls send.
#include "platform/ui/dialogtemplate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <memory>
#include <vector>

#include "platform/ui/propertysheet.h"
#include "platform/testsupport/fontcacheleak.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "dialogs";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

using zel::ControlKind;
constexpr zel::DialogControl kControls[] = {
    {ControlKind::GroupBox, 10, u"Group", 0, 0, 100, 50, 0},
    {ControlKind::RadioButton, 11, u"A", 5, 10, 40, 10, zel::WS_GROUP},
    {ControlKind::RadioButton, 12, u"B", 5, 24, 40, 10, 0},
    {ControlKind::RadioButton, 21, u"C", 60, 10, 40, 10, zel::WS_GROUP},
    {ControlKind::RadioButton, 22, u"D", 60, 24, 40, 10, 0},
    {ControlKind::CheckBox, 30, u"E", 5, 40, 40, 10, 0},
    {ControlKind::ComboBox, 40, u"", 5, 60, 60, 100, 0},
    {ControlKind::Slider, 50, u"", 120, 0, 20, 80, zel::TBS_VERT},
};
constexpr zel::DialogTemplate kDialog = {99, u"", 200, 120, u"", 9, kControls, 8};

struct Sent {
  int id;
  WORD code;
};

TEST(DialogTemplate, RadioGroupsCheckBoxesAndNotifications) {
  App();
  std::vector<Sent> sent;
  std::vector<int> scrolled;
  std::unique_ptr<QWidget> owner(new QWidget);
  zel::DialogView* view =
      zel::DialogView::Create(kDialog, owner.get(), [&](int id, WORD code, HWND) { sent.push_back({id, code}); });
  view->OnScroll([&](int, HWND, int position) { scrolled.push_back(position); });
  const HWND dialog = view->Handle();
  // Nothing ticked at first, and a group may be cleared again.
  for (int id : {11, 12, 21, 22, 30}) EXPECT_EQ(zel::IsDlgButtonChecked(dialog, id), 0u) << id;
  EXPECT_TRUE(zel::CheckRadioButton(dialog, 11, 12, 12));
  EXPECT_TRUE(zel::CheckRadioButton(dialog, 21, 22, 21));
  EXPECT_EQ(zel::IsDlgButtonChecked(dialog, 12), 1u);
  EXPECT_TRUE(zel::CheckRadioButton(dialog, 11, 12, 10));  // outside: all cleared
  EXPECT_EQ(zel::IsDlgButtonChecked(dialog, 12), 0u);
  EXPECT_EQ(zel::IsDlgButtonChecked(dialog, 21), 1u);  // the other group keeps its tick

  // A click ticks the button, unticks its group only, and reports.
  auto* a = static_cast<QRadioButton*>(zel::ControlWidget(zel::GetDlgItem(dialog, 11)));
  QTest::mouseClick(a, Qt::LeftButton);
  EXPECT_EQ(zel::IsDlgButtonChecked(dialog, 11), 1u);
  EXPECT_EQ(zel::IsDlgButtonChecked(dialog, 21), 1u);
  auto* b = static_cast<QRadioButton*>(zel::ControlWidget(zel::GetDlgItem(dialog, 12)));
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(zel::IsDlgButtonChecked(dialog, 11), 0u);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, 11);
  EXPECT_EQ(sent[0].code, zel::BN_CLICKED);

  // Only a choice of the user reports from a list; a slider reports its new position.
  auto* list = static_cast<QComboBox*>(zel::ControlWidget(zel::GetDlgItem(dialog, 40)));
  list->addItems({QStringLiteral("x"), QStringLiteral("y")});
  list->setCurrentIndex(1);
  EXPECT_EQ(sent.size(), 2u);
  auto* slider = static_cast<QSlider*>(zel::ControlWidget(zel::GetDlgItem(dialog, 50)));
  slider->setRange(0, 24);
  slider->setValue(3);
  EXPECT_TRUE(scrolled.empty());
  QTest::keyClick(slider, Qt::Key_Up);
  EXPECT_EQ(scrolled, std::vector<int>{4});
  // The group box's caption is a window text as any other.
  EXPECT_EQ(zel::GetWindowText(zel::GetDlgItem(dialog, 10)), u"Group");
  EXPECT_TRUE(zel::SetWindowText(zel::GetDlgItem(dialog, 10), u"Gruppe"));
  EXPECT_EQ(zel::GetWindowText(zel::GetDlgItem(dialog, 10)), u"Gruppe");
  // Dialog units follow the font: the group box is as wide as 25 average characters.
  auto* group = static_cast<QWidget*>(zel::ControlWidget(zel::GetDlgItem(dialog, 10)));
  EXPECT_EQ(group->width(), (100 * QFontMetrics(group->font()).averageCharWidth() + 2) / 4);
}

class CountingPage final : public zel::PropertyPage {
 public:
  CountingPage() : zel::PropertyPage(kDialog) {}
  int inits = 0, oks = 0, cancels = 0;

 protected:
  void OnInitDialog() override { ++inits; }
  void OnOK() override { ++oks; }
  void OnCancel() override { ++cancels; }
};

// A caption longer than its template allows: the check box grows to it, its
// group box with it (keeping its margin), the label on the same rows to the
// right moves by as much, the label below stays, and the dialog grows.
TEST(DialogTemplate, ALongCaptionWidensItsControlAndMovesWhatStandsRight) {
  App();
  static constexpr zel::DialogControl controls[] = {
      {ControlKind::GroupBox, 1, u"G", 10, 10, 50, 40, 0},
      {ControlKind::CheckBox, 2, u"x", 15, 20, 30, 10, 0},
      {ControlKind::Static, 3, u"right", 70, 20, 30, 8, 0},
      {ControlKind::Static, 4, u"below", 10, 60, 30, 8, 0},
  };
  static constexpr zel::DialogTemplate dialog = {98, u"", 110, 80, u"", 9, controls, 4};
  std::unique_ptr<QWidget> owner(new QWidget);
  zel::DialogView* view = zel::DialogView::Create(dialog, owner.get(), {});
  auto* widget = static_cast<QWidget*>(view->Widget());
  const auto control = [&](int id) {
    return static_cast<QWidget*>(zel::ControlWidget(zel::GetDlgItem(view->Handle(), id)));
  };
  const auto geometry = [&](int id) { return control(id)->geometry(); };
  const QRect group = geometry(1), box = geometry(2), right = geometry(3), below = geometry(4);
  const int width = widget->minimumWidth();

  ASSERT_TRUE(zel::SetWindowText(zel::GetDlgItem(view->Handle(), 2), u"A caption far longer than thirty units"));
  const int need = control(2)->sizeHint().width();
  ASSERT_GT(need, box.width());
  EXPECT_EQ(geometry(2), QRect(box.topLeft(), QSize(need, box.height())));
  const int grown = need - box.width();
  EXPECT_EQ(geometry(1), group.adjusted(0, 0, grown, 0));
  EXPECT_EQ(geometry(3), right.translated(grown, 0));
  EXPECT_EQ(geometry(4), below);
  EXPECT_EQ(widget->minimumWidth(), width + grown);

  // A short caption again puts everything back where the template has it.
  ASSERT_TRUE(zel::SetWindowText(zel::GetDlgItem(view->Handle(), 2), u"x"));
  EXPECT_EQ(geometry(1), group);
  EXPECT_EQ(geometry(3), right);
  EXPECT_EQ(widget->minimumWidth(), width);
}

TEST(PropertySheet, OnlyShownPagesTakePartInOkAndCancel) {
  App();
  struct Case {
    bool ok;
    bool showSecond;
  };
  for (const Case& c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << c.ok << c.showSecond);
    CountingPage first, second;
    zel::PropertySheet sheet(u"Sheet", nullptr);
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    sheet.Open();
    if (c.showSecond) sheet.SetActivePage(1);
    sheet.SetActivePage(0);
    c.ok ? sheet.PressOK() : sheet.PressCancel();
    EXPECT_EQ(sheet.Result(), c.ok ? zel::IDOK : zel::IDCANCEL);
    EXPECT_EQ(first.inits, 1);
    EXPECT_EQ(second.inits, c.showSecond ? 1 : 0);
    EXPECT_EQ(first.oks + second.oks, c.ok ? (c.showSecond ? 2 : 1) : 0);
    EXPECT_EQ(first.cancels + second.cancels, c.ok ? 0 : (c.showSecond ? 2 : 1));
    EXPECT_FALSE(sheet.IsOpen());
  }
}

}  // namespace
