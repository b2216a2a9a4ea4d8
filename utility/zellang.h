// CZelLang: the application's user-visible texts in the user's language.
//
// One XML file per language in a folder; the root element "Language" carries
// the language identifier in hexadecimal ("ID"), its children are sections,
// theirs are keys holding the text. A dialog's section is named "ID_" + its
// number and may carry a "Title". Names match exactly. A missing language,
// section or key answers an empty text: the caller then keeps its own.
//
// A process-wide singleton used on the user-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/ui/dialog.h"
#include "utility/pimparser.h"

class ZEL_EXPORT CZelLang {
 public:
  struct LangEntry {
    std::u16string title;  // file name without folder and ".xml"
    int langId;            // root's "ID" read as hexadecimal (0x optional) up to its first other character; 0 when missing
  };

  // The instance, created on the first call; null only when it cannot be allocated.
  static CZelLang* GetInstance();
  // Destroys the instance; the next GetInstance() makes a fresh one.
  static void Release();

  // Scans `folder` for usable "*.xml" files (well-formed, regular files of at
  // most kMaxFileBytes). Non-zero when at least one was found; the loaded flag
  // takes the same value. The loaded document stays as it was.
  int SetLanguagePath(const char16_t* folder);
  // Loads the first listed file with exactly `langId`, else the first with the
  // same primary language (low 10 bits). Non-zero when one was loaded.
  int SetLanguageID(int langId);
  // Loads the first listed file titled exactly `name`. Non-zero when loaded.
  int SetLanguageStr(const char16_t* name);

  // Names match as CPimParser's element search matches them: a null or empty
  // section or key takes the first one there.
  std::u16string GetLangString(const char16_t* section, const char16_t* key);
  std::u16string GetLangString(const char16_t* section, int key);  // key "ID_<key>"
  std::u16string GetLangString(int section, int key);              // both "ID_<n>"
  // An attribute of the section "ID_<section>" itself; empty when either is missing.
  std::u16string GetLangAttrib(int section, const char16_t* attrib);
  // Caption from the section's non-empty "Title", and each direct child
  // control's text from its non-empty key "ID_<control id>". Nothing changes
  // when no language is loaded or the section is missing.
  void SetDialogStrings(zel::DialogWindow* dialog, int dialogId);

  const std::u16string& LanguageFolder() const { return m_strLangPath; }
  const std::vector<LangEntry>& Languages() const { return m_langList; }
  bool IsLoaded() const { return m_bLoaded != 0; }

  // Larger files are no language file; skipping them keeps a stray huge file
  // in the folder from stalling start-up.
  static constexpr long long kMaxFileBytes = 4 << 20;

  static CZelLang* m_pInstance;

 private:
  CZelLang() = default;
  ~CZelLang() = default;
  CZelLang(const CZelLang&) = delete;
  CZelLang& operator=(const CZelLang&) = delete;

  bool LoadEntry(const LangEntry& entry);
  bool EnterSection(const char16_t* section);

  std::u16string m_strLangPath;
  CPimParser m_xmlDoc;
  std::vector<LangEntry> m_langList;
  int m_bLoaded = 0;
};
