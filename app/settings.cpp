// Config.xml: read once at start-up into CameraSettings, written back only by
// SaveSettings. A missing or broken file is replaced by the built-in document
// without a message box (a broken one is kept aside first, with a line on
// standard error); only a missing album folder stops the program, since
// photos would have nowhere to go.
#include "app/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/shell/specialfolders.h"
#include "platform/base/paths.h"
#include "platform/base/statefile.h"
#include "platform/base/wtext.h"
#include "platform/ui/messagebox.h"
#include "utility/pimparser.h"
#include "utility/zelds.h"

namespace zel {

CameraSettingsRecord CameraSettings;

namespace {

// Base64 line length of the stored format: 92 bytes give 100 + CR LF + 24.
constexpr int kCharFormatLineLength = 100;

std::u16string SettingsPath(std::u16string_view programFolder) {
  std::u16string path(programFolder);
  path += kSettingsFileName;
  return path;
}

bool IsExistingDirectory(std::u16string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(WideToPath(path), ec);
}

bool EndsInSeparator(std::u16string_view path) {
  return !path.empty() && path.back() == static_cast<char16_t>(std::filesystem::path::preferred_separator);
}

// A settings file that is there but cannot be used is kept beside the
// default that replaces it, so the user's settings can still be had back.
void SetDamagedFileAside(const std::filesystem::path& file) {
  std::error_code ec;
  // Only a file is a damaged document; a folder in its place is left alone.
  const auto status = std::filesystem::symlink_status(file, ec);
  if (!std::filesystem::is_regular_file(status) && !std::filesystem::is_symlink(status)) return;
  const std::filesystem::path aside = SetFileAside(file);
  if (aside.empty()) {
    std::fprintf(stderr, "settings: %s is damaged and could not be kept aside (%s); the default settings are used\n",
                 file.c_str(), std::strerror(errno));
  } else {
    std::fprintf(stderr, "settings: %s is damaged; kept aside as %s; the default settings are used\n", file.c_str(),
                 aside.c_str());
  }
}

void ReadKeys(CPimParser& document, CameraSettingsRecord& settings) {
  auto integer = [&document](const char16_t* key) { return WToI(document.GetFirstData(key)); };
  settings.DisplaySize = integer(u"DisplaySize");
  settings.PhotoSize = integer(u"PhotoSize");
  settings.ReversalV = integer(u"ReversalV");
  settings.ReversalH = integer(u"ReversalH");
  settings.Frequency = integer(u"Frequency");
  settings.ZoomOut = integer(u"ZoomOut");
  settings.EffectNumber = integer(u"EffectNumber");
  settings.MosaicWidth = integer(u"MosaicWidth");
  settings.TextFormat = DecodeTextFormat(document.GetFirstData(u"CharFormat"));
  settings.PhotoFrame = document.GetFirstData(u"PhotoFrame");
  settings.TextContent = document.GetFirstData(u"TextContent");
  settings.FoldPath = document.GetFirstData(u"FoldPath");
}

}  // namespace

bool LoadSettings(std::u16string_view programFolder, CPimParser& document, CameraSettingsRecord& settings) {
  const std::u16string path = SettingsPath(programFolder);
  if (!document.Load(path.c_str()) || !document.IsWellFormed()) {
    SetDamagedFileAside(WideToPath(path));
    ZelDS::Res2File(kDefaultSettingsResource, kDefaultSettingsResourceType, path.c_str());
  }
  if (!document.Load(path.c_str())) return false;

  document.ResetPos();
  document.FindFirstElem(u"Setting");
  document.IntoElem();
  ReadKeys(document, settings);

  if (!IsExistingDirectory(settings.FoldPath)) {
    const std::u16string pictures = PicturesFolder(true);
    if (pictures.empty()) {
      MessageBox(kCreateFoldFailedText, kApplicationCaption, MB_OK);
      return false;
    }
    settings.FoldPath = pictures;
  }
  if (!EndsInSeparator(settings.FoldPath))
    settings.FoldPath += static_cast<char16_t>(std::filesystem::path::preferred_separator);
  return true;
}

void SaveSettings(std::u16string_view programFolder, CPimParser& document) {
  document.Save(SettingsPath(programFolder).c_str());
}

std::u16string EncodeTextFormat(const TextFormat& format) {
  BYTE bytes[sizeof(TextFormat)];
  std::memcpy(bytes, &format, sizeof bytes);
  const int needed = ZelDS::EncodeBase64(bytes, static_cast<int>(sizeof bytes), nullptr, kCharFormatLineLength);
  std::u16string text(static_cast<std::size_t>(std::max(needed, 1)), u'\0');
  const int written = ZelDS::EncodeBase64(bytes, static_cast<int>(sizeof bytes), text.data(), kCharFormatLineLength);
  text.resize(static_cast<std::size_t>(std::max(written, 0)));
  return text;
}

TextFormat DecodeTextFormat(std::u16string_view text) {
  TextFormat format{};
  if (text.empty()) return format;
  // The stored text comes from outside: a text beyond int range is not a format.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return format;
  const int length = static_cast<int>(text.size());
  const int room = ZelDS::DecodeBase64(text.data(), length, nullptr);
  if (room <= 0) return format;
  std::vector<BYTE> bytes(static_cast<std::size_t>(room));
  const int decoded = ZelDS::DecodeBase64(text.data(), length, bytes.data());
  const std::size_t taken = std::min(static_cast<std::size_t>(std::max(decoded, 0)), sizeof(TextFormat));
  std::memcpy(&format, bytes.data(), taken);
  return format;
}

}  // namespace zel
