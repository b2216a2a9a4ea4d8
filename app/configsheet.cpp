/*
 * Runs the settings sheet with its one page. The page works on its own copies of the settings:
 * UpdateData moves values between those copies and the controls, and OnCommand sends reversal,
 * anti-flicker and zoom changes to the main window at once, so the user sees them while the sheet
 * is open. OnOK writes the copies to the settings document and the shared CameraSettings record;
 * OnCancel sends the record's reversal and zoom to the main window again.
 */
#include "app/configsheet.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include "app/dialogs.h"
#include "app/mainframe.h"
#include "app/settings.h"
#include "app/zelcameraapp.h"
#include "platform/ui/qtext.h"
#include "utility/folderdialog.h"
#include "utility/zellang.h"

namespace {

constexpr char16_t kBasicConfigTitle[] = u"Basic Config";
constexpr DWORD kBrowseFlags = zel::BIF_RETURNONLYFSDIRS | zel::BIF_NEWDIALOGSTYLE;  // 0x41
constexpr char16_t kSeparator = u'/';

CMainFrame* MainWindow() {
  CZelCameraApp* app = CZelCameraApp::Instance();
  return app ? app->MainFrame() : nullptr;
}

// The anti-flicker word holds 1 (50 Hz) or 2 (60 Hz), 0 while nobody set it.
int InitialFlicker() {
  const CMainFrame* frame = MainWindow();
  const std::int32_t* word = frame ? frame->AntiFlickerWord() : nullptr;
  // The word counts from 1 and the buttons from 0: 1 gives the first button, 2 the second, and 0
  // gives -1, no button. Without a word the saved setting is used.
  return word ? *word - 1 : zel::CameraSettings.Frequency;
}

// The place of the ticked button among first..last; -1 when none is.
int RadioChoice(HWND dialog, int first, int last) {
  // Relies on the buttons of a group having consecutive ids in the order of the values they stand
  // for.
  for (int id = first; id <= last; ++id)
    if (zel::IsDlgButtonChecked(dialog, id)) return id - first;
  return -1;
}

// The parser keeps a current position, so it is reset first; the fields OnOK then sets land inside
// the Setting element wherever the position was before.
void EnterSettingsRoot(CPimParser& document) {
  document.ResetPos();
  document.FindFirstElem(u"Setting");
  document.IntoElem();
}

std::u16string LangTitle(int dialog, const char16_t* builtIn) {
  const std::u16string title = CZelLang::GetInstance()->GetLangAttrib(dialog, u"Title");
  return title.empty() ? std::u16string(builtIn) : title;
}

}  // namespace

CBasicCfgPage::CBasicCfgPage()
    : zel::PropertyPage(BasicConfigDialog()),
      m_nDisplaySize(zel::CameraSettings.DisplaySize),
      m_nPhotoSize(zel::CameraSettings.PhotoSize),
      m_strFolder(zel::CameraSettings.FoldPath),
      m_nFlicker(InitialFlicker()),
      m_nZoom(zel::CameraSettings.ZoomOut),
      m_bHorizontal(zel::CameraSettings.ReversalH),
      m_bVertical(zel::CameraSettings.ReversalV) {
  SetTitle(LangTitle(IDD_BASIC_CONFIG, kBasicConfigTitle));
}

// With save true the controls are read into the page's fields, with false the fields are shown in
// the controls. If one of the three looked-up controls is absent, nothing moves either way.
void CBasicCfgPage::UpdateData(bool save) {
  auto* display = static_cast<QComboBox*>(Control(IDC_DISPLAY_SIZE));
  auto* photo = static_cast<QComboBox*>(Control(IDC_PHOTO_SIZE));
  auto* folder = static_cast<QLineEdit*>(Control(IDC_FOLDER));
  if (!display || !photo || !folder) return;
  const HWND dialog = Handle();
  if (save) {
    m_nDisplaySize = display->currentIndex();
    m_nPhotoSize = photo->currentIndex();
    m_strFolder = zel::FromQString(folder->text());
    // The result is the button's offset in its group, or -1 when none is ticked; the same holds
    // for the zoom below.
    m_nFlicker = RadioChoice(dialog, IDC_FLICKER_50, IDC_FLICKER_60);
    m_nZoom = RadioChoice(dialog, IDC_ZOOM_1, IDC_ZOOM_4);
    m_bHorizontal = static_cast<int>(zel::IsDlgButtonChecked(dialog, IDC_REVERSAL_H));
    m_bVertical = static_cast<int>(zel::IsDlgButtonChecked(dialog, IDC_REVERSAL_V));
    return;
  }
  // An index outside the lists selects nothing, as the original lists do.
  display->setCurrentIndex(m_nDisplaySize >= 0 && m_nDisplaySize < display->count() ? m_nDisplaySize : -1);
  photo->setCurrentIndex(m_nPhotoSize >= 0 && m_nPhotoSize < photo->count() ? m_nPhotoSize : -1);
  folder->setText(zel::ToQString(m_strFolder));
  zel::CheckRadioButton(dialog, IDC_FLICKER_50, IDC_FLICKER_60, IDC_FLICKER_50 + m_nFlicker);
  // The reverse of RadioChoice: a zoom of 2 ticks the button with the id IDC_ZOOM_1 + 2.
  zel::CheckRadioButton(dialog, IDC_ZOOM_1, IDC_ZOOM_4, IDC_ZOOM_1 + m_nZoom);
  zel::CheckDlgButton(dialog, IDC_REVERSAL_H, m_bHorizontal ? 1 : 0);
  zel::CheckDlgButton(dialog, IDC_REVERSAL_V, m_bVertical ? 1 : 0);
}

void CBasicCfgPage::OnInitDialog() {
  CZelLang::GetInstance()->SetDialogStrings(View(), IDD_BASIC_CONFIG);
  // Both lists are filled from SizeTable in its order, so a list index is also the value stored
  // for the size.
  for (int list : {IDC_DISPLAY_SIZE, IDC_PHOTO_SIZE}) {
    auto* combo = static_cast<QComboBox*>(Control(list));
    for (const SizeEntry& size : SizeTable) combo->addItem(QStringLiteral("%1x%2").arg(size.width).arg(size.height));
  }
  zel::CheckDlgButton(Handle(), IDC_REVERSAL_H, zel::CameraSettings.ReversalH ? 1 : 0);
  zel::CheckDlgButton(Handle(), IDC_REVERSAL_V, zel::CameraSettings.ReversalV ? 1 : 0);
  // Must follow the filling of the lists: UpdateData checks each index against the list's count,
  // and an empty list would select nothing.
  UpdateData(false);
}

void CBasicCfgPage::OnCommand(int id, WORD code, HWND) {
  CMainFrame* frame = MainWindow();
  // Without a main window there is nothing to apply a change to, so clicks are ignored, Browse
  // included.
  if (code != zel::BN_CLICKED || !frame) return;
  const HWND dialog = Handle();
  if (id == IDC_REVERSAL_H) {
    // Only the clicked box is read; the other direction comes from its field, because
    // ApplyReversal takes both together.
    m_bHorizontal = static_cast<int>(zel::IsDlgButtonChecked(dialog, IDC_REVERSAL_H));
    frame->ApplyReversal(m_bVertical, m_bHorizontal, zel::CameraSettings.MosaicWidth);
  } else if (id == IDC_REVERSAL_V) {
    m_bVertical = static_cast<int>(zel::IsDlgButtonChecked(dialog, IDC_REVERSAL_V));
    frame->ApplyReversal(m_bVertical, m_bHorizontal, zel::CameraSettings.MosaicWidth);
  } else if (id == IDC_FLICKER_50 || id == IDC_FLICKER_60) {
    // Reads every control, so the fields for the lists and the folder are brought up to date as
    // well.
    UpdateData(true);
    frame->ApplyAntiFlicker(m_nFlicker);
  } else if (id >= IDC_ZOOM_1 && id <= IDC_ZOOM_4) {
    UpdateData(true);
    frame->ApplyZoom(m_nZoom);
  } else if (id == IDC_BROWSE) {
    OnBrowse();
  }
}

void CBasicCfgPage::OnBrowse() {
  CFolderDialog dialog(m_strFolder.c_str(), kBrowseFlags, Handle());
  // Cancelling, or choosing the same folder again, leaves the page as it is.
  if (dialog.DoModal() != zel::IDOK || dialog.GetPathName() == m_strFolder) return;
  m_strFolder = dialog.GetPathName();
  // The folder always ends in a separator, so /photos/cam becomes /photos/cam/ while a path that
  // already has one is kept.
  if (m_strFolder.empty() || m_strFolder.back() != kSeparator) m_strFolder += kSeparator;
  // Every control is refreshed from the page's values, the lists included.
  UpdateData(false);
}

void CBasicCfgPage::OnOK() {
  UpdateData(true);
  zel::CameraSettingsRecord& settings = zel::CameraSettings;
  // These four need no call to the main window here, since OnCommand applied each change when it
  // was clicked.
  settings.Frequency = m_nFlicker;
  settings.ZoomOut = m_nZoom;
  settings.ReversalV = m_bVertical;
  settings.ReversalH = m_bHorizontal;

  CPimParser& document = CZelCameraApp::Instance()->SettingsDocument();
  EnterSettingsRoot(document);
  document.SetFirstData(u"FoldPath", m_strFolder.c_str());
  document.SetFirstData(u"PhotoSize", m_nPhotoSize);
  document.SetFirstData(u"DisplaySize", m_nDisplaySize);
  document.SetFirstData(u"ReversalH", settings.ReversalH);
  document.SetFirstData(u"ReversalV", settings.ReversalV);
  document.SetFirstData(u"Frequency", settings.Frequency);
  document.SetFirstData(u"ZoomOut", settings.ZoomOut);

  if (m_strFolder != settings.FoldPath) settings.FoldPath = m_strFolder;
  CMainFrame* frame = MainWindow();
  // Compared before it is stored, so the window is fitted again only when the size really changed.
  // The new value goes in first because FitWindowToDisplaySize is given no size; the photo size
  // below follows the same order.
  if (m_nDisplaySize != settings.DisplaySize) {
    settings.DisplaySize = m_nDisplaySize;
    if (frame) frame->FitWindowToDisplaySize();
  }
  if (m_nPhotoSize != settings.PhotoSize) {
    settings.PhotoSize = m_nPhotoSize;
    if (frame) frame->SetPhotoSize();
  }
}

void CBasicCfgPage::OnCancel() {
  CMainFrame* frame = MainWindow();
  if (!frame) return;
  const zel::CameraSettingsRecord& settings = zel::CameraSettings;
  // The record still holds the values from before the sheet opened, as only OnOK writes to it, so
  // sending them again undoes what OnCommand tried out.
  frame->ApplyReversal(settings.ReversalV, settings.ReversalH, settings.MosaicWidth);
  frame->ApplyZoom(settings.ZoomOut);
}

// The caption is the menu item's text: as a title it loses the item's key and ellipsis.
CConfigSheet::CConfigSheet(std::u16string_view caption, void* parent)
    : zel::PropertySheet(MenuTextAsTitle(caption), parent) {
  // The sheet is given the address of a member, so the page lives as long as the sheet and is not
  // deleted separately.
  AddPage(&m_basicPage);
}
