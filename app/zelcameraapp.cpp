#include "app/zelcameraapp.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/languagetexts.h"
#include "app/mainframe.h"
#include "app/settings.h"
#include "platform/base/language.h"
#include "platform/base/paths.h"
#include "platform/com/cocreate.h"
#include "utility/zellang.h"

namespace {

CZelCameraApp* g_app = nullptr;

}  // namespace

CZelCameraApp::CZelCameraApp(std::u16string programFolder)
    : m_ProgramFolder(programFolder.empty() ? zel::ProgramFolder() : std::move(programFolder)) {
  g_app = this;
}

CZelCameraApp::~CZelCameraApp() {
  m_pMainWnd.reset();
  g_app = nullptr;
}

CZelCameraApp* CZelCameraApp::Instance() { return g_app; }

const std::u16string& CZelCameraApp::ProgramFolder() {
  static const std::u16string none;
  return g_app ? g_app->m_ProgramFolder : none;
}

bool CZelCameraApp::InitInstance() {
  if (!zel::LoadSettings(m_ProgramFolder, m_SettingsDocument, zel::CameraSettings)) return false;

  CZelLang* lang = CZelLang::GetInstance();
  std::u16string languages = m_ProgramFolder;
  languages += u"Language/";
  lang->SetLanguagePath(languages.c_str());
  if (lang->SetLanguageID(zel::SystemDefaultLangId()) == 0)
    lang->SetLanguageID(1033);
  else
    LoadQtTexts();
  m_pageTexts = std::make_unique<LanguageFileTranslator>();
  QCoreApplication::installTranslator(m_pageTexts.get());

  CoInitialize(nullptr);

  m_pMainWnd = std::make_unique<CMainFrame>();
  if (!m_pMainWnd->Create()) {
    m_pMainWnd.reset();
    return false;
  }
  m_pMainWnd->show();
  m_pMainWnd->activateWindow();
  return true;
}

// Only a language the program found a file for: without one it falls back
// to English, and Qt's buttons must not speak another language beside it.
void CZelCameraApp::LoadQtTexts() {
  auto texts = std::make_unique<QTranslator>();
  const QLocale locale(QString::fromStdString(zel::SystemLocaleName()));
  if (texts->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(texts.get()))
    m_qtTexts = std::move(texts);
}

int CZelCameraApp::ExitInstance() {
  m_pMainWnd.reset();
  // A translator leaves the application as it goes; the pages' one before the language manager.
  m_pageTexts.reset();
  m_qtTexts.reset();
  // The photo buffer is the application's; the window that sized it is gone.
  delete[] zel::CameraSettings.PhotoParam.bits;
  zel::CameraSettings.PhotoParam = PIC_PARAM{};
  CoUninitialize();
  SaveSettings();
  CZelLang::Release();
  return 0;
}

void CZelCameraApp::SaveSettings() { zel::SaveSettings(m_ProgramFolder, m_SettingsDocument); }
