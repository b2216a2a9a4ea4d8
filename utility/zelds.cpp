// ZelDS: Base64, resources to files, the last error shown, moniker release.
#include "utility/zelds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>

#include "platform/base/lasterror.h"
#include "platform/base/paths.h"
#include "platform/base/statefile.h"
#include "platform/base/wtext.h"
#include "platform/ui/messagebox.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Alphabet value of a character; anything else reads as 0, as the settings
// file's readers always have.
constexpr int SextetOf(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return 0;
}

std::int64_t EncodedRoom(std::int64_t length, std::int64_t lineLength) {
  const std::int64_t groups = length / 3;
  return 4 * ((length + 2) / 3) + 2 * (4 * groups / (lineLength - 4)) + 3;
}

}  // namespace

int ZelDS::EncodeBase64(const BYTE* data, int length, WCHAR* out, int lineLength) {
  if (lineLength <= 4 || length < 0 || (!data && length > 0)) return 0;
  if (EncodedRoom(length, lineLength) > INT_MAX) return 0;
  if (!out) return static_cast<int>(EncodedRoom(length, lineLength));

  int written = 0, line = 0, i = 0;
  auto put = [&](char16_t c) { out[written++] = c; };
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) put(kAlphabet[(v >> shift) & 63]);
    line += 4;
    if (line > lineLength - 4) {
      put(u'\r');
      put(u'\n');
      line = 0;
    }
  }
  if (const int rest = length - i; rest > 0) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16 | (rest == 2 ? std::uint32_t{data[i + 1]} << 8 : 0);
    put(kAlphabet[v >> 18 & 63]);
    put(kAlphabet[v >> 12 & 63]);
    put(rest == 2 ? kAlphabet[v >> 6 & 63] : u'=');
    put(u'=');
  }
  out[written] = 0;
  return written;
}

int ZelDS::DecodeBase64(const WCHAR* text, int length, BYTE* out) {
  if (!text || length < 0) length = 0;
  // Each group of four characters gives at most three bytes, so this bounds
  // the output whatever the text holds.
  const int room = static_cast<int>((static_cast<std::int64_t>(length) + 3) / 4 * 3 + 1);
  if (!out) return room;

  // A group cut short by the end of the text reads its missing characters as
  // padding, so a text without its "=" still decodes.
  auto at = [&](int k) -> char16_t { return k < length ? text[k] : u'='; };
  int n = 0;
  for (int i = 0; i < length;) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      ++i;
      continue;
    }
    const int a = SextetOf(c), b = i + 1 < length ? SextetOf(text[i + 1]) : 0;
    out[n++] = static_cast<BYTE>(a << 2 | b >> 4);
    if (at(i + 2) != u'=') {
      const int cc = SextetOf(at(i + 2));
      out[n++] = static_cast<BYTE>((b & 15) << 4 | cc >> 2);
      if (at(i + 3) != u'=') out[n++] = static_cast<BYTE>((cc & 3) << 6 | SextetOf(at(i + 3)));
    }
    i += 4;
  }
  out[n] = 0;
  return n;
}

int ZelDS::Res2File(const zel::ResourceId& name, const zel::ResourceId& type, LPCWSTR path) {
  const auto data = zel::FindResourceData(zel::MainProgramModule(), name, type);
  if (data.empty() || !path) return 0;  // last error set by the lookup
  // Written whole beside the target and renamed over it, so an interrupted
  // copy never leaves a cut-off file where the old one was.
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (!zel::ReplaceFileAtomically(zel::WideToPath(path), bytes, 0666)) {
    zel::SetLastErrorFromErrno();
    return 0;
  }
  return 1;
}

void ZelDS::ShowLastErrorText(LPCWSTR caption) {
  const DWORD code = GetLastError();
  // The number prints as the signed value the system's own boxes show.
  const std::u16string text =
      zel::Format(u"Error Reason %d: %s", static_cast<int>(code), zel::SystemErrorMessage(code));
  zel::MessageBox(text, caption ? caption : u"", zel::MB_OK);
}

void ZelDS::IMonRelease(IMoniker*& moniker) {
  if (moniker) moniker->Release();
  moniker = nullptr;
}
