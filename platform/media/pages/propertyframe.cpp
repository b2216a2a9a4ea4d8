/*
 * Builds the property pages of one object, shows them as tabs in a modal dialog and disconnects
 * them afterwards. PropertyPages creates each page, gives it the shared site and then the object,
 * and keeps only pages that accept it. RunFrame asks each kept page for a widget and wires the
 * buttons to ApplyAll. OleCreatePropertyFrame checks the arguments, owns the PropertyPages for the
 * length of the call and makes a Qt application if there is none. The pages must outlive the
 * dialog, since their widgets call back into them.
 */
#include "platform/media/pages/propertyframe.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <new>
#include <string_view>

#include "platform/com/cocreate.h"
#include "platform/com/unknownbase.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/qtext.h"

namespace zel::media {

// The frame's side of its pages: a page says when it became dirty.
class PropertyPages::Site final : public CUnknown, public IPropertyPageSite {
 public:
  Site() : CUnknown(nullptr) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IPropertyPageSite) return GetInterface(static_cast<IPropertyPageSite*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
  }
  HRESULT OnStatusChange(DWORD flags) override {
    if (flags & PROPPAGESTATUS_DIRTY) m_changed = true;
    return S_OK;
  }
  bool m_changed = false;
};

PropertyPages::PropertyPages(IUnknown* object, const CLSID* pages, ULONG pageCount) {
  auto* site = new (std::nothrow) Site();
  // The reference handed out here is the one m_site keeps. When the allocation fails m_site stays
  // null, and the pages are given a null site.
  if (site) site->NonDelegatingQueryInterface(IID_IPropertyPageSite, m_site.GetVoidAddressOf());
  if (!object || !pages) return;
  for (ULONG i = 0; i < pageCount; ++i) {
    ComPtr<IPropertyPage> page;
    // A skipped page leaves no gap in m_pages, so an index there need not match one in the
    // caller's array: if the second of three fails, Page(1) is the third.
    if (FAILED(CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.GetVoidAddressOf())))
      continue;
    page->SetPageSite(m_site.Get());
    IUnknown* objects[] = {object};
    if (FAILED(page->SetObjects(1, objects))) {
      // Takes the site back from a page that refused the object, before the page is let go.
      page->SetPageSite(nullptr);
      continue;
    }
    m_pages.push_back(std::move(page));
  }
}

// A page may be held elsewhere after the frame has gone, so each is made to drop the object and
// the site here.
PropertyPages::~PropertyPages() {
  for (auto& page : m_pages) {
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
  }
}

std::u16string PropertyPages::Title(std::size_t i) const {
  PROPPAGEINFO info{};
  m_pages[i]->GetPageInfo(&info);
  return info.title;
}

// A page that fails does not keep the later ones from being applied.
bool PropertyPages::ApplyAll() {
  bool ok = true;
  for (auto& page : m_pages)
    if (page->IsPageDirty() == S_OK && FAILED(page->Apply())) ok = false;
  return ok;
}

// IsPageDirty answers S_FALSE for a clean page, which is a success code too, so the test must be
// for S_OK itself.
bool PropertyPages::AnyDirty() const {
  for (const auto& page : m_pages)
    if (page->IsPageDirty() == S_OK) return true;
  return false;
}

namespace {

void RunFrame(PropertyPages& pages, UINT x, UINT y, LPCWSTR caption) {
  QDialog dialog;
  dialog.setWindowTitle(caption && *caption ? ToQString(caption)
                                            : (pages.Count() ? ToQString(pages.Title(0)) : QString()));
  dialog.move(static_cast<int>(x), static_cast<int>(y));
  auto* layout = new QVBoxLayout(&dialog);
  auto* tabs = new QTabWidget(&dialog);
  layout->addWidget(tabs);
  for (std::size_t i = 0; i < pages.Count(); ++i) {
    QWidget* view = nullptr;
    ComPtr<IPropertyPageView> viewer;
    if (SUCCEEDED(pages.Page(i)->QueryInterface(IID_IPropertyPageView, viewer.GetVoidAddressOf())))
      view = static_cast<QWidget*>(viewer->CreateView(tabs));
    // Covers both a page without IPropertyPageView and one whose CreateView gave null, so the tabs
    // stay in step with the page indices.
    if (!view) view = new QLabel(QObject::tr("This page has nothing to show here."), tabs);
    tabs->addTab(view, ToQString(pages.Title(i)));
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply,
                                       &dialog);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    pages.ApplyAll();
    dialog.accept();
  });
  // Cancel only closes the dialog. Choices the pages still hold are lost with them, but whatever a
  // page sent at once stays in effect.
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // A button with the Apply role raises neither accepted nor rejected, so its click is connected
  // by itself.
  QObject::connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, &dialog,
                   [&] { pages.ApplyAll(); });
  dialog.exec();
}

}  // namespace
}  // namespace zel::media

HRESULT OleCreatePropertyFrame(HWND, UINT x, UINT y, LPCWSTR caption, ULONG objectCount, IUnknown** objects,
                               ULONG pageCount, const CLSID* pages, DWORD, DWORD, void*) {
  // Only the first object is used. A null page list is accepted with a count of zero and gives a
  // frame without tabs.
  if (objectCount < 1 || !objects || !objects[0] || (pageCount && !pages)) return E_POINTER;
  zel::media::PropertyPages frame(objects[0], pages, pageCount);
  if (!zel::HasDisplay()) return S_OK;
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    zel::media::RunFrame(frame, x, y, caption);
  } else {
    // QApplication keeps references to argc and argv, so both are declared before it and outlive
    // it.
    int argc = 1;
    char name[] = "ZelCamera";
    char* argv[] = {name, nullptr};
    QApplication temporary(argc, argv);
    zel::media::RunFrame(frame, x, y, caption);
  }
  return S_OK;
}
