/*
 * Runs the two pages of the effect sheet, which work on their own copies of the stored picture
 * settings. A page copies CameraSettings when it is constructed, fills its controls in
 * OnInitDialog, and passes choices to the main window for the preview. OnOK writes the copies to
 * CameraSettings and then to the settings document; OnCancel leaves both alone and applies the
 * stored values again. Preview calls are skipped when there is no main window, but saving needs
 * the application object.
 */
#include "app/effectsheet.h"

#include <QComboBox>
#include <QSlider>
#include <QTextEdit>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <cstring>
#include <system_error>

#include "app/charformat.h"
#include "app/dialogs.h"
#include "app/mainframe.h"
#include "app/zelcameraapp.h"
#include "platform/base/language.h"
#include "platform/base/paths.h"
#include "platform/ui/qtext.h"
#include "utility/zellang.h"

namespace {

constexpr char16_t kGeneralEffectTitle[] = u"General Effect";
constexpr char16_t kSpecialEffectTitle[] = u"Special Effect";
constexpr char16_t kFrameSection[] = u"ID_313";
constexpr int kMosaicMax = 24;
constexpr int kMosaicPage = 4;

CMainFrame* MainWindow() {
  CZelCameraApp* app = CZelCameraApp::Instance();
  return app ? app->MainFrame() : nullptr;
}

std::u16string FrameText(const char16_t* name) { return CZelLang::GetInstance()->GetLangString(kFrameSection, name); }

std::u16string LangTitle(int dialog, const char16_t* builtIn) {
  const std::u16string title = CZelLang::GetInstance()->GetLangAttrib(dialog, u"Title");
  return title.empty() ? std::u16string(builtIn) : title;
}

// The document keeps a current position that earlier use may have moved, so a save starts again
// from the top and steps into Setting. The SetFirstData calls that follow depend on this place.
void EnterSettingsRoot(CPimParser& document) {
  document.ResetPos();
  document.FindFirstElem(u"Setting");
  document.IntoElem();
}

// Expects the dot as part of the extension and folds only A to Z, so ".BMP" and ".Bmp" both match.
bool IsBmpExtension(const std::u16string& extension) {
  if (extension.size() != 4) return false;
  const char16_t* wanted = u".bmp";
  for (std::size_t i = 0; i < 4; ++i) {
    char16_t c = extension[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != wanted[i]) return false;
  }
  return true;
}

}  // namespace

CBasicEftPage::CBasicEftPage()
    : zel::PropertyPage(BasicEffectDialog()),
      m_strFrameName(zel::CameraSettings.PhotoFrame),
      m_strText(zel::CameraSettings.TextContent),
      m_textFormat(zel::CameraSettings.TextFormat),
      m_nMosaic(zel::CameraSettings.MosaicWidth) {
  SetTitle(LangTitle(IDD_BASIC_EFFECT, kGeneralEffectTitle));
}

void CBasicEftPage::OnInitDialog() {
  CZelLang::GetInstance()->SetDialogStrings(View(), IDD_BASIC_EFFECT);
  // The list must be filled before the selection, which searches the items by their text.
  FillFrameList();
  SelectCurrentFrame();
  auto* box = static_cast<QTextEdit*>(Control(IDC_TEXT));
  // With no face name stored, the box's own format becomes the page's, so a later apply or OK has
  // a complete format to work with.
  if (m_textFormat.faceName[0] != u'\0')
    zel::SetRichEditFormat(*box, m_textFormat);
  else
    m_textFormat = zel::RichEditFormat(*box);
  auto* slider = static_cast<QSlider*>(Control(IDC_MOSAIC));
  // The range is set before the value because a QSlider limits a value to the range in force.
  slider->setRange(0, kMosaicMax);
  slider->setPageStep(kMosaicPage);
  slider->setValue(m_nMosaic);
  box->setPlainText(zel::ToQString(m_strText));
}

// Item i stands for FrameNameTable[i] whatever its text says, so the items
// come in the order the original's file system lists a folder: by name,
// letter case ignored. Linux file systems list in no useful order.
void CBasicEftPage::FillFrameList() {
  auto* list = static_cast<QComboBox*>(Control(IDC_FRAME_LIST));
  list->clear();
  list->addItem(zel::ToQString(FrameText(u"NoPhotoFrame")));
  std::u16string folder = CZelCameraApp::ProgramFolder();
  folder += u"Effects";
  std::vector<QString> names;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing; the loop just ends,
  // and the "no frame" item added above is still there.
  for (std::filesystem::directory_iterator it(zel::WideToPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    names.push_back(zel::ToQString(zel::PathToWide(it->path().filename())));
  }
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  for (const QString& file : names) {
    const std::u16string name = zel::FromQString(file);
    // The extension starts at the first dot, so "heart.bmp" gives "heart", while "heart.old.bmp"
    // has the extension ".old.bmp" and is passed over.
    const std::size_t dot = name.find(u'.');
    if (dot == std::u16string::npos || !IsBmpExtension(name.substr(dot))) continue;
    list->addItem(zel::ToQString(FrameText(name.substr(0, dot).c_str())));
  }
}

void CBasicEftPage::SelectCurrentFrame() {
  auto* list = static_cast<QComboBox*>(Control(IDC_FRAME_LIST));
  // Items show translated texts but the setting holds a table name, so each text is first turned
  // back into its name. With "heart" stored, the item whose text is the translation of "heart" is
  // selected.
  for (int i = 0; i < list->count(); ++i) {
    std::u16string text = zel::FromQString(list->itemText(i));
    for (const char16_t* name : FrameNameTable) {
      if (text == FrameText(name)) {
        text = name;
        break;
      }
    }
    if (text == m_strFrameName) {
      list->setCurrentIndex(i);
      return;
    }
  }
  // An empty stored name ends here too, since item 0 turns back into "NoPhotoFrame" and not into
  // an empty string. A name missing from the list is cleared, so OK then stores no frame.
  list->setCurrentIndex(0);
  m_strFrameName.clear();
}

void CBasicEftPage::OnCommand(int id, WORD code, HWND) {
  if (id == IDC_FRAME_LIST && code == zel::CBN_SELCHANGE) {
    OnFrameChosen();
  } else if (id == IDC_FONT && code == zel::BN_CLICKED) {
    OnFont();
  } else if (id == IDC_APPLY_TEXT && code == zel::BN_CLICKED) {
    // Typing alone does not reach the preview; the text is read from the box when this button is
    // pressed, or on OK.
    m_strText = BoxText();
    if (CMainFrame* frame = MainWindow()) frame->ApplyText(m_strText, m_textFormat);
  }
}

void CBasicEftPage::OnFrameChosen() {
  // Index 0 becomes an empty name and not "NoPhotoFrame", because ApplyPhotoFrame removes the
  // frame for an empty name and would look for a file for any other.
  const int index = static_cast<QComboBox*>(Control(IDC_FRAME_LIST))->currentIndex();
  // The table has no name for items past its end: they stand for no frame.
  m_strFrameName = index > 0 && index < static_cast<int>(std::size(FrameNameTable)) ? FrameNameTable[index] : u"";
  if (CMainFrame* frame = MainWindow()) frame->ApplyPhotoFrame(m_strFrameName);
}

void CBasicEftPage::OnFont() {
  auto* box = static_cast<QTextEdit*>(Control(IDC_TEXT));
  const zel::TextFormat current = zel::RichEditFormat(*box);
  zel::TextFormat chosen = current;
  if (!zel::ChooseFontFormat(chosen, static_cast<QWidget*>(SheetWidget()))) return;
  // Accepting the dialog without a change leaves the box and m_textFormat as they were. A changed
  // format reaches the preview only with the next ApplyText.
  if (std::memcmp(&chosen, &current, sizeof chosen) == 0) return;
  zel::SetRichEditFormat(*box, chosen);
  m_textFormat = chosen;
}

void CBasicEftPage::OnScroll(int id, HWND, int position) {
  // A report of the position already held is dropped, so the filter is not set again for nothing.
  if (id != IDC_MOSAIC || position == m_nMosaic) return;
  m_nMosaic = position;
  // ApplyReversal sets flips and mosaic together, so the stored flips are passed along to keep
  // them unchanged.
  if (CMainFrame* frame = MainWindow())
    frame->ApplyReversal(zel::CameraSettings.ReversalV, zel::CameraSettings.ReversalH, m_nMosaic);
}

std::u16string CBasicEftPage::BoxText() const {
  return zel::FromQString(static_cast<QTextEdit*>(Control(IDC_TEXT))->toPlainText());
}

void CBasicEftPage::OnOK() {
  // The box is read again because it may have been edited since the text was last applied. For the
  // same reason ApplyText runs at the end, while frame and mosaic were already applied when they
  // were chosen.
  m_strText = BoxText();
  zel::CameraSettingsRecord& settings = zel::CameraSettings;
  settings.MosaicWidth = m_nMosaic;
  settings.TextContent = m_strText;
  settings.PhotoFrame = m_strFrameName;
  settings.TextFormat = m_textFormat;

  CPimParser& document = CZelCameraApp::Instance()->SettingsDocument();
  EnterSettingsRoot(document);
  document.SetFirstData(u"CharFormat", zel::EncodeTextFormat(settings.TextFormat).c_str());
  document.SetFirstData(u"TextContent", settings.TextContent.c_str());
  document.SetFirstData(u"PhotoFrame", settings.PhotoFrame.c_str());
  document.SetFirstData(u"MosaicWidth", settings.MosaicWidth);

  if (CMainFrame* frame = MainWindow()) frame->ApplyText(m_strText, m_textFormat);
}

void CBasicEftPage::OnCancel() {
  CMainFrame* frame = MainWindow();
  if (!frame) return;
  const zel::CameraSettingsRecord& settings = zel::CameraSettings;
  // This one call restores the mosaic; the flips go with it at their stored values.
  frame->ApplyReversal(settings.ReversalV, settings.ReversalH, settings.MosaicWidth);
  frame->ApplyPhotoFrame(settings.PhotoFrame);
  frame->ApplyText(settings.TextContent, settings.TextFormat);
}

CMytestDlg::CMytestDlg() : zel::PropertyPage(SpecialEffectDialog()), m_nEffect(zel::CameraSettings.EffectNumber) {
  SetTitle(LangTitle(IDD_SPECIAL_EFFECT, kSpecialEffectTitle));
}

void CMytestDlg::OnInitDialog() {
  CZelLang* lang = CZelLang::GetInstance();
  // The fallback comes before the texts, so a language without a file shows
  // this page in English, as the rest of the program, not in the built-in texts.
  if (lang->SetLanguageID(zel::SystemDefaultLangId()) == 0) lang->SetLanguageID(1033);
  lang->SetDialogStrings(View(), IDD_SPECIAL_EFFECT);
  // A number outside 0 to 9 gives id 0, which none of the buttons has, so none is ticked. Number 4
  // gives 1058, as the table skips 1057; adding the number to the first id would be wrong.
  const int button = m_nEffect >= 0 && m_nEffect < 10 ? kEffectButtons[m_nEffect] : 0;
  zel::CheckRadioButton(Handle(), kEffectButtons[0], kEffectButtons[9], button);
}

// Returns the index in kEffectButtons, or -1 with no button ticked. OnOK stores that -1 as it is,
// and OnInitDialog accepts it.
int CMytestDlg::Choice() const {
  for (int i = 0; i < 10; ++i)
    if (zel::IsDlgButtonChecked(Handle(), kEffectButtons[i])) return i;
  return -1;
}

void CMytestDlg::OnCommand(int id, WORD code, HWND) {
  if (code != zel::BN_CLICKED) return;
  for (int button : kEffectButtons) {
    if (button != id) continue;
    // The effect is read from the ticks and not from the id, so the button must already be ticked
    // when its click arrives.
    m_nEffect = Choice();
    if (CMainFrame* frame = MainWindow()) frame->ApplyEffect(m_nEffect);
    return;
  }
}

void CMytestDlg::OnOK() {
  m_nEffect = Choice();
  zel::CameraSettings.EffectNumber = m_nEffect;
  CPimParser& document = CZelCameraApp::Instance()->SettingsDocument();
  EnterSettingsRoot(document);
  document.SetFirstData(u"EffectNumber", zel::CameraSettings.EffectNumber);
}

void CMytestDlg::OnCancel() {
  if (CMainFrame* frame = MainWindow()) frame->ApplyEffect(zel::CameraSettings.EffectNumber);
}

// The caption is the menu item's text: as a title it loses the item's key and ellipsis.
CEffectSheet::CEffectSheet(std::u16string_view caption, void* parent)
    : zel::PropertySheet(MenuTextAsTitle(caption), parent) {
  // The pages are members, so their addresses hold as long as the sheet does. They are destroyed
  // before the PropertySheet base, whose destructor therefore must not use them.
  AddPage(&m_basicPage);
  AddPage(&m_specialPage);
}
