/*
 * Runs a tabbed QDialog whose pages are built on demand. Open and DoModal reset the result and
 * activate the first page; SetActivePage, reached from code or from a tab click, builds a page
 * that has no view yet. OK, Cancel, Escape and the close button lead through PressOK or
 * PressCancel to Finish, which stores the result and closes the dialog. A page and its container
 * are found by the same index, so both lists must keep the same order.
 */
#include "platform/ui/propertysheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/ui/qtext.h"

namespace zel {

struct PropertySheetDialog {
  // Becomes null by itself if the dialog's Qt parent deletes it first, which keeps ~PropertySheet
  // from deleting it twice.
  QPointer<QDialog> dialog;
  QTabWidget* tabs = nullptr;
  std::vector<QWidget*> containers;  // one per page, filled when the page is first shown
};

PropertyPage::PropertyPage(const DialogTemplate& dialog) : m_dialog(dialog) {}

PropertyPage::~PropertyPage() {
  // Replaces the callback set in Build, which captures this page and would otherwise write to
  // m_view after the page's end.
  if (m_view) m_view->OnDestroyed({});
}

void* PropertyPage::SheetWidget() const { return m_sheet ? m_sheet->Widget() : nullptr; }

void PropertyPage::Build(void* container) {
  m_view = DialogView::Create(
      m_dialog, container, [this](int id, WORD code, HWND control) { OnCommand(id, code, control); });
  m_view->OnScroll([this](int id, HWND control, int position) { OnScroll(id, control, position); });
  // Once this has run, WasShown() is false again and the next activation builds a new view.
  m_view->OnDestroyed([this] { m_view = nullptr; });
  auto* widget = static_cast<QWidget*>(m_view->Widget());
  static_cast<QWidget*>(container)->layout()->addWidget(widget);
  // Runs last because Handle(), View() and Control() all go through m_view.
  OnInitDialog();
}

PropertySheet::PropertySheet(std::u16string_view caption, void* parent)
    : m_dialog(std::make_unique<PropertySheetDialog>()) {
  auto* dialog = new QDialog(static_cast<QWidget*>(parent));
  dialog->setWindowTitle(ToQString(caption));
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(dialog);
  m_dialog->tabs = new QTabWidget(dialog);
  layout->addWidget(m_dialog->tabs);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [this] { PressOK(); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, [this] { PressCancel(); });
  // Escape and the title bar's close button are Cancel too.
  QObject::connect(dialog, &QDialog::rejected, dialog, [this] {
    // Finish closes with done(), which emits rejected for a cancel; by then m_result is IDCANCEL,
    // so the pages' OnCancel is not run twice.
    if (m_result == 0) PressCancel();
  });
  QObject::connect(m_dialog->tabs, &QTabWidget::currentChanged, dialog, [this](int index) { SetActivePage(index); });
  m_dialog->dialog = dialog;
}

PropertySheet::~PropertySheet() {
  // The pages' dialogs go with the sheet's; the pages themselves stay.
  delete m_dialog->dialog.data();
}

void PropertySheet::AddPage(PropertyPage* page) {
  page->m_sheet = this;
  m_pages.push_back(page);
  auto* container = new QWidget;
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  m_dialog->containers.push_back(container);
  const QSignalBlocker quiet(m_dialog->tabs);  // the first tab is shown on opening, not on adding
  m_dialog->tabs->addTab(container, ToQString(page->Title()));
}

PropertyPage* PropertySheet::Page(int index) const {
  return index >= 0 && index < PageCount() ? m_pages[static_cast<std::size_t>(index)] : nullptr;
}

void PropertySheet::Open() {
  m_result = 0;
  // Builds the first page before adjustSize, so that the size takes its controls into account.
  SetActivePage(0);
  m_dialog->dialog->adjustSize();
  m_dialog->dialog->show();
}

int PropertySheet::DoModal() {
  m_result = 0;
  SetActivePage(0);
  m_dialog->dialog->adjustSize();
  m_dialog->dialog->exec();
  return m_result ? m_result : IDCANCEL;
}

bool PropertySheet::IsOpen() const { return m_dialog->dialog && m_dialog->dialog->isVisible(); }

void PropertySheet::SetActivePage(int index) {
  PropertyPage* page = Page(index);
  if (!page) return;
  if (m_dialog->tabs->currentIndex() != index) {
    // Without the blocker, currentChanged would call this method again from inside
    // setCurrentIndex. After a tab click the index already matches and this step is skipped.
    const QSignalBlocker quiet(m_dialog->tabs);
    m_dialog->tabs->setCurrentIndex(index);
  }
  if (!page->WasShown()) page->Build(m_dialog->containers[static_cast<std::size_t>(index)]);
}

int PropertySheet::ActivePage() const { return m_dialog->tabs->currentIndex(); }

void PropertySheet::PressOK() {
  for (PropertyPage* page : m_pages)
    if (page->WasShown()) page->OnOK();
  Finish(IDOK);
}

void PropertySheet::PressCancel() {
  for (PropertyPage* page : m_pages)
    if (page->WasShown()) page->OnCancel();
  Finish(IDCANCEL);
}

void PropertySheet::Finish(int result) {
  // Set before done(), because the rejected handler reads it during that call.
  m_result = result;
  if (m_dialog->dialog) m_dialog->dialog->done(result == IDOK ? QDialog::Accepted : QDialog::Rejected);
}

void* PropertySheet::Widget() const { return m_dialog->dialog.data(); }

std::u16string PropertySheet::Caption() const { return FromQString(m_dialog->dialog->windowTitle()); }

}  // namespace zel
