// The application object: start-up in the order the program has always
// followed (program folder, settings, language, components, main window)
// and the settings written back at exit.
#pragma once

#include <memory>
#include <string>

#include "utility/pimparser.h"

class CMainFrame;
class QTranslator;

class CZelCameraApp {
 public:
  // `programFolder`: the folder the settings, languages and picture frames
  // are in, ending with the separator; empty for the executable's own.
  explicit CZelCameraApp(std::u16string programFolder = {});
  ~CZelCameraApp();
  CZelCameraApp(const CZelCameraApp&) = delete;
  CZelCameraApp& operator=(const CZelCameraApp&) = delete;

  // The running application (null outside its lifetime).
  static CZelCameraApp* Instance();
  // The running application's program folder.
  static const std::u16string& ProgramFolder();

  // Start-up; false ends the program before any window shows.
  bool InitInstance();
  // Exit: settings written back, languages released.
  int ExitInstance();

  CMainFrame* MainFrame() const { return m_pMainWnd.get(); }
  CPimParser& SettingsDocument() { return m_SettingsDocument; }
  void SaveSettings();

 private:
  std::u16string m_ProgramFolder;
  CPimParser m_SettingsDocument;
  std::unique_ptr<CMainFrame> m_pMainWnd;
  // Qt's own texts (standard buttons, file and colour dialogs) in the
  // program's language; none while the program shows English.
  std::unique_ptr<QTranslator> m_qtTexts;
  // The camera's property pages' texts, from the language file.
  std::unique_ptr<QTranslator> m_pageTexts;

  void LoadQtTexts();
};
