// CZelLang: language folder scan, language choice and text look-ups.
#include "utility/zellang.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/base/wtext.h"

CZelLang* CZelLang::m_pInstance = nullptr;

namespace {

namespace fs = std::filesystem;

std::u16string IdName(int id) { return zel::Format(u"ID_%d", id); }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The "ID" attribute: an optional 0x prefix, then hexadecimal digits up to
// the first other character (blanks and signs included); no digits give 0.
// Values past the int range are held at its top, so that a long run of
// digits cannot wrap around to some other language.
int ParseHexId(std::u16string_view s) {
  std::size_t i = 0;
  if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X') && HexDigit(s[2]) >= 0) i = 2;
  long long v = 0;
  for (; i < s.size() && HexDigit(s[i]) >= 0; ++i) v = std::min<long long>(v * 16 + HexDigit(s[i]), INT_MAX);
  return static_cast<int>(v);
}

// Regular files (or links to them) named "*.xml", small enough to be a
// language file. Devices and pipes are never opened: reading one could block.
bool IsCandidate(const fs::directory_entry& entry) {
  std::error_code ec;
  const std::string name = entry.path().filename().string();
  if (name.size() <= 4 || !name.ends_with(".xml")) return false;
  if (!entry.is_regular_file(ec) || ec) return false;
  const auto size = entry.file_size(ec);
  return !ec && size <= static_cast<std::uintmax_t>(CZelLang::kMaxFileBytes);
}

// The folder's candidate files, sorted by name so that the choice between two
// files of one language does not depend on the file system.
std::vector<fs::path> ListLanguageFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (IsCandidate(*it)) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

CZelLang* CZelLang::GetInstance() {
  if (!m_pInstance) m_pInstance = new (std::nothrow) CZelLang;
  return m_pInstance;
}

void CZelLang::Release() {
  delete m_pInstance;
  m_pInstance = nullptr;
}

int CZelLang::SetLanguagePath(const char16_t* folder) {
  m_strLangPath = folder ? folder : u"";
  const char16_t separator = static_cast<char16_t>(fs::path::preferred_separator);
  if (m_strLangPath.empty() || m_strLangPath.back() != separator) m_strLangPath += separator;
  m_langList.clear();

  CPimParser scratch;
  for (const fs::path& file : ListLanguageFiles(zel::WideToPath(m_strLangPath))) {
    const std::u16string path = zel::PathToWide(file);
    if (!scratch.Load(path.c_str()) || !scratch.IsWellFormed()) continue;
    scratch.ResetPos();
    scratch.FindFirstElem(nullptr);
    std::u16string title = zel::PathToWide(file.filename());
    title.resize(title.size() - 4);
    m_langList.push_back({std::move(title), ParseHexId(scratch.GetAttrib(u"ID"))});
  }
  m_bLoaded = m_langList.empty() ? 0 : 1;
  return m_bLoaded;
}

bool CZelLang::LoadEntry(const LangEntry& entry) {
  const std::u16string path = m_strLangPath + entry.title + u".xml";
  const fs::path native = zel::WideToPath(path);
  std::error_code ec;
  // The file may have changed since the scan; the same limits hold.
  if (!fs::is_regular_file(native, ec) || fs::file_size(native, ec) > static_cast<std::uintmax_t>(kMaxFileBytes) ||
      ec)
    return false;
  return m_xmlDoc.Load(path.c_str()) && m_xmlDoc.IsWellFormed();
}

int CZelLang::SetLanguageID(int langId) {
  m_bLoaded = 0;
  for (const LangEntry& e : m_langList)
    if (e.langId == langId && LoadEntry(e)) return m_bLoaded = 1;
  for (const LangEntry& e : m_langList)
    if ((e.langId & 0x3FF) == (langId & 0x3FF) && LoadEntry(e)) return m_bLoaded = 1;
  return 0;
}

int CZelLang::SetLanguageStr(const char16_t* name) {
  m_bLoaded = 0;
  const std::u16string_view wanted = name ? name : u"";
  for (const LangEntry& e : m_langList)
    if (e.title == wanted && LoadEntry(e)) return m_bLoaded = 1;
  return 0;
}

// Leaves the section as the main element; a root not named "Language" has its
// sections looked for at the top level. Names match as the document's element
// search matches them: a null or empty one takes the first element.
bool CZelLang::EnterSection(const char16_t* section) {
  if (!m_bLoaded) return false;
  m_xmlDoc.ResetPos();
  if (m_xmlDoc.FindFirstElem(u"Language")) m_xmlDoc.IntoElem();
  return m_xmlDoc.FindFirstElem(section);
}

std::u16string CZelLang::GetLangString(const char16_t* section, const char16_t* key) {
  if (!EnterSection(section)) return {};
  m_xmlDoc.IntoElem();
  return m_xmlDoc.GetFirstData(key);
}

std::u16string CZelLang::GetLangString(const char16_t* section, int key) {
  return GetLangString(section, IdName(key).c_str());
}

std::u16string CZelLang::GetLangString(int section, int key) {
  return GetLangString(IdName(section).c_str(), IdName(key).c_str());
}

std::u16string CZelLang::GetLangAttrib(int section, const char16_t* attrib) {
  if (!attrib || !EnterSection(IdName(section).c_str())) return {};
  return m_xmlDoc.GetAttrib(attrib);
}

void CZelLang::SetDialogStrings(zel::DialogWindow* dialog, int dialogId) {
  if (!dialog || !EnterSection(IdName(dialogId).c_str())) return;
  if (const std::u16string title = m_xmlDoc.GetAttrib(u"Title"); !title.empty()) dialog->SetWindowText(title);
  m_xmlDoc.IntoElem();
  for (int i = 0; i < dialog->ChildCount(); ++i) {
    const std::u16string text = m_xmlDoc.GetFirstData(IdName(dialog->ChildId(i)).c_str());
    if (!text.empty()) dialog->SetChildText(i, text);
  }
}
