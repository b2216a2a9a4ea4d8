// Property sheets: a dialog with one tab per page and OK and Cancel buttons
// (no Apply, no Help).
//
// A page builds its dialog from a template only when its tab is first shown,
// and only a page that was shown takes part in OK and Cancel: a page never
// looked at keeps the values it was constructed with and has nothing to
// commit or undo. OK asks every shown page in page order, then closes the
// sheet; Cancel does the same with OnCancel.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/dialogtemplate.h"
#include "platform/ui/messagebox.h"  // IDOK, IDCANCEL

namespace zel {

class PropertySheet;

class ZEL_PLATFORM_API PropertyPage {
 public:
  explicit PropertyPage(const DialogTemplate& dialog);
  virtual ~PropertyPage();
  PropertyPage(const PropertyPage&) = delete;
  PropertyPage& operator=(const PropertyPage&) = delete;

  const std::u16string& Title() const { return m_title; }
  // The tab text; set before the page is added to a sheet.
  void SetTitle(std::u16string title) { m_title = std::move(title); }
  // The page's dialog while it exists; null before the page is first shown.
  HWND Handle() const { return m_view ? m_view->Handle() : nullptr; }
  DialogView* View() const { return m_view; }
  // The Qt widget of control `id` (see ControlWidget); null before shown.
  void* Control(int id) const { return ControlWidget(GetDlgItem(Handle(), id)); }
  bool WasShown() const { return m_view != nullptr; }

 protected:
  // The dialog has just been built; the page fills its controls.
  virtual void OnInitDialog() {}
  virtual void OnCommand(int /*id*/, WORD /*code*/, HWND /*control*/) {}
  virtual void OnScroll(int /*id*/, HWND /*control*/, int /*position*/) {}
  // The sheet closes with OK or Cancel; only called on pages that were shown.
  virtual void OnOK() {}
  virtual void OnCancel() {}
  // The sheet's widget (a QWidget*), for dialogs the page opens over it.
  void* SheetWidget() const;

 private:
  friend class PropertySheet;
  friend struct PropertySheetDialog;
  void Build(void* container);

  const DialogTemplate& m_dialog;
  std::u16string m_title;
  DialogView* m_view = nullptr;
  PropertySheet* m_sheet = nullptr;
};

class ZEL_PLATFORM_API PropertySheet {
 public:
  // `parent`: the owner window's QWidget*, may be null.
  PropertySheet(std::u16string_view caption, void* parent);
  virtual ~PropertySheet();
  PropertySheet(const PropertySheet&) = delete;
  PropertySheet& operator=(const PropertySheet&) = delete;

  // Pages stay the caller's and must outlive the sheet's dialog.
  void AddPage(PropertyPage* page);
  int PageCount() const { return static_cast<int>(m_pages.size()); }
  PropertyPage* Page(int index) const;

  // Shows the sheet modally from the first page; IDOK or IDCANCEL.
  int DoModal();
  // Opens the sheet without waiting (tests, and owners with their own loop);
  // the result comes from Result() once it has closed.
  void Open();
  bool IsOpen() const;
  // 0 while open or never opened, else IDOK or IDCANCEL.
  int Result() const { return m_result; }
  // Switches tabs as a click on the tab would (building the page when new).
  void SetActivePage(int index);
  int ActivePage() const;
  // The buttons, as a click on them would.
  void PressOK();
  void PressCancel();
  void* Widget() const;  // the sheet's QDialog
  std::u16string Caption() const;

 private:
  friend struct PropertySheetDialog;
  void Finish(int result);

  std::vector<PropertyPage*> m_pages;
  std::unique_ptr<struct PropertySheetDialog> m_dialog;
  int m_result = 0;
};

}  // namespace zel
