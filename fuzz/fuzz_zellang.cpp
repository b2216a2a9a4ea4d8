// A language file of any content in the language folder: the scan, the choice
// by identifier and by title, the look-ups and the dialog texts must take it
// without fault, and a file the scan listed must be one that loads.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/base/wtext.h"
#include "platform/ui/dialog.h"
#include "utility/zellang.h"

namespace {

// A folder of its own, removed at exit. Plain storage, so it is still there
// when the exit handler runs.
char g_folder[64];

const char* Folder() {
  if (!g_folder[0]) {
    std::strcpy(g_folder, "/tmp/fuzz_zellang.XXXXXX");
    if (!::mkdtemp(g_folder)) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_folder, ec);
    });
  }
  return g_folder;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put <= 0) std::abort();
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  WriteFile(std::string(Folder()) + "/Fuzz.xml", data, size);

  CZelLang* lang = CZelLang::GetInstance();
  const std::u16string folder = zel::Utf8ToUtf16(Folder());
  const int found = lang->SetLanguagePath(folder.c_str());
  if (found) {
    // The only file there was listed, so it loads by its identifier and its title.
    if (lang->SetLanguageID(lang->Languages()[0].langId) != 1) std::abort();
    if (lang->SetLanguageStr(u"Fuzz") != 1) std::abort();
  }
  lang->GetLangString(u"MainMenu", u"AppTitle");
  lang->GetLangString(u"MainMenu", 32794);
  lang->GetLangString(313, 1050);
  lang->GetLangString(nullptr, nullptr);  // null names take the first section and key
  lang->GetLangString(u"", u"");
  lang->GetLangAttrib(310, u"Title");
  zel::MemoryDialog dialog(u"caption", {{1044, u"a"}, {1032, u"b", {{1033, u"c"}}}, {65535, u"d"}});
  lang->SetDialogStrings(&dialog, 310);
  CZelLang::Release();
  return 0;
}
