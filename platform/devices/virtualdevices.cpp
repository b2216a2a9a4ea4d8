// The virtual device list: the device files of the platform root, or the
// defaults when the machine has no such folder.
//
// A device file is outside input (a test or a user writes it), so the parser
// checks every value and answers an error naming the line rather than guessing;
// the list skips that one device and goes on.
#include "platform/devices/virtualdevices.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/base/paths.h"
#include "platform/base/wtext.h"

namespace zel::media {
namespace fs = std::filesystem;

namespace {

constexpr int kMinSide = 16, kMaxSide = 4096;
// Up to 1000: tests and benchmarks run a camera as fast as the graph takes frames.
constexpr int kMinFps = 1, kMaxFps = 1000;
constexpr std::string_view kDefaultCameraId = "camera0";
constexpr std::string_view kDefaultMicrophoneId = "microphone0";
const std::vector<FrameSize> kDefaultSizes = {{640, 480}, {1280, 720}, {320, 240}};

// The result is a view into the caller's text and lives only as long as that text does. Carriage
// return counts as blank, which lets files with CRLF line ends parse like the others.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IsHex4(std::string_view s) {
  return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A whole decimal number, nothing before or after it.
std::optional<int> ParseInt(std::string_view s) {
  int value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars takes a minus sign but no plus sign or leading space, and reports overflow through
  // ec. The end check refuses a partial match: 12ab stops at the a. Range checks are left to the
  // callers.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

std::optional<bool> ParseFlag(std::string_view s) {
  if (s == "0") return false;
  if (s == "1") return true;
  return std::nullopt;
}

bool ValidSize(const FrameSize& size) {
  return size.width >= kMinSide && size.width <= kMaxSide && size.height >= kMinSide && size.height <= kMaxSide &&
         size.width % 2 == 0;
}

std::optional<FrameSize> ParseSize(std::string_view s) {
  s = Trim(s);
  const std::size_t x = s.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  // Spaces around the x are allowed, so 640 x 480 passes. With a second x, as in 640x480x2, the
  // remainder 480x2 is no whole number and the size is refused.
  const auto w = ParseInt(Trim(s.substr(0, x)));
  const auto h = ParseInt(Trim(s.substr(x + 1)));
  if (!w || !h) return std::nullopt;
  const FrameSize size{*w, *h};
  if (!ValidSize(size)) return std::nullopt;
  return size;
}

// "640x480,1280x720": each size once, in the order written.
std::optional<std::vector<FrameSize>> ParseSizes(std::string_view s) {
  std::vector<FrameSize> sizes;
  while (true) {
    const std::size_t comma = s.find(',');
    // Without a comma, substr with npos takes all that is left. A trailing comma leaves an empty
    // last item, which has no x, so the whole list is refused.
    const auto size = ParseSize(s.substr(0, comma));
    if (!size) return std::nullopt;
    // Keeping the first of equal sizes preserves the written order, and with it the default size
    // at the front.
    if (std::find(sizes.begin(), sizes.end(), *size) == sizes.end()) sizes.push_back(*size);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return sizes;
}

// The values of one file as written, before the device is put together.
struct DeviceFields {
  std::optional<VirtualDeviceKind> kind;
  std::optional<std::string> name;
  std::string product = CAMERA_PRODUCT_ID_A;
  std::string vendor = CAMERA_VENDOR_ID;
  VirtualDeviceFlags flags;
  std::vector<FrameSize> sizes = kDefaultSizes;
  int fps = 30;
  unsigned picture = 0;
};

// Applies one key; an error text for a value that does not fit its key.
std::string ApplyKey(DeviceFields& f, std::string_view key, std::string_view value) {
  // Keys compare without regard to case. A repeated key overwrites the earlier value, so the last
  // one in the file wins.
  const std::string k = Lower(key);
  // Built with += : GCC 12 at -O3 misreads operator+ on short strings (-Wrestrict).
  const auto quoted = [&] {
    std::string q(1, '\'');
    q += value;
    q += '\'';
    return q;
  };
  if (k == "kind") {
    const std::string v = Lower(value);
    if (v == "camera") f.kind = VirtualDeviceKind::Camera;
    else if (v == "microphone") f.kind = VirtualDeviceKind::Microphone;
    else return "kind " + quoted() + " is neither camera nor microphone";
  } else if (k == "name") {
    bool malformed = false;
    Utf8ToUtf16(value, &malformed);
    if (value.empty()) return "name is empty";
    if (malformed) return "name is not UTF-8 text";
    f.name = std::string(value);
  } else if (k == "product" || k == "vendor") {
    if (!IsHex4(value)) return k + " " + quoted() + " is not four hexadecimal digits";
    (k == "product" ? f.product : f.vendor) = std::string(value);
  } else if (k == "preview" || k == "interleaved" || k == "procamp") {
    const auto flag = ParseFlag(value);
    if (!flag) return k + " " + quoted() + " is neither 0 nor 1";
    (k == "preview" ? f.flags.preview : k == "interleaved" ? f.flags.interleaved : f.flags.procamp) = *flag;
  } else if (k == "sizes") {
    auto sizes = ParseSizes(value);
    if (!sizes) return "sizes " + quoted() + " is not a list of WxH (even width, sides 16..4096)";
    f.sizes = std::move(*sizes);
  } else if (k == "fps") {
    const auto fps = ParseInt(value);
    if (!fps || *fps < kMinFps || *fps > kMaxFps) return "fps " + quoted() + " is not a number from 1 to 1000";
    f.fps = *fps;
  } else if (k == "picture") {
    const auto picture = ParseInt(value);
    if (!picture || (*picture != 0 && (*picture < 3 || *picture > 36 || *picture == 10)))
      return "picture " + quoted() + " is neither 0 nor a sticker set or photo frame from 3 to 36 (not 10)";
    f.picture = static_cast<unsigned>(*picture);
  }
  // An empty text means success. An unknown key matches no branch and ends here too, which is how
  // it gets ignored.
  return {};
}

// Requires f.kind to be set, since it is read without a test: ParseVirtualDevice checks it first
// and DefaultDevices sets it. For a microphone, product, vendor, sizes and picture are dropped,
// although ApplyKey has still checked their values; flags and fps are kept for both kinds.
VirtualDevice MakeDevice(const DeviceFields& f, std::string_view id) {
  VirtualDevice d;
  d.id = std::string(id);
  d.kind = *f.kind;
  d.fps = f.fps;
  d.flags = f.flags;
  if (d.kind == VirtualDeviceKind::Camera) {
    d.friendlyName = f.name ? Utf8ToUtf16(*f.name) : std::u16string(kDefaultCameraName);
    d.product = Lower(f.product);
    d.sizes = f.sizes;
    d.picture = f.picture;
    // Uses d.product, already in lower case, while the vendor goes in as written: product 0ABC
    // gives pid_0abc, but vendor 0ABC gives vid_0ABC.
    d.devicePath = CameraDevicePath(f.vendor, d.product, id);
  } else {
    d.friendlyName = f.name ? Utf8ToUtf16(*f.name) : std::u16string(kDefaultMicrophoneName);
    d.devicePath = MicrophoneDevicePath(id);
  }
  return d;
}

VirtualDeviceResult Failure(std::string_view id, std::string text) {
  VirtualDeviceResult r;
  r.error = std::string(id) + ": " + std::move(text);
  return r;
}

std::vector<VirtualDevice> DefaultDevices() {
  DeviceFields camera;
  camera.kind = VirtualDeviceKind::Camera;
  DeviceFields microphone;
  microphone.kind = VirtualDeviceKind::Microphone;
  return {MakeDevice(camera, kDefaultCameraId), MakeDevice(microphone, kDefaultMicrophoneId)};
}

bool FolderExists(const fs::path& folder) {
  std::error_code ec;
  // With an error code passed in, a file system error does not throw; a folder that cannot be
  // examined counts as absent, and ReadVirtualDevices then falls back to the defaults.
  return fs::is_directory(folder, ec);
}

// A device id names a file of the folder and nothing else.
bool PlainId(std::string_view id) {
  // Refusing the slash keeps an id such as ../x from leading out of the folder. A NUL would cut
  // the name short where the system reads it as a C string.
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::vector<fs::path> DeviceFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    // The separate error code lets an entry whose type cannot be read be passed over without
    // ending the walk. The extension match is case-sensitive.
    if (it->path().extension() == ".ini" && it->is_regular_file(typeEc)) files.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the device list repeatable. Names compare by
  // character code, not by number: camera10.ini comes before camera2.ini.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return files;
}

VirtualDeviceResult ReadDeviceFile(const fs::path& file) {
  // Only the last extension is cut off, so front.v2.ini has the id front.v2, and
  // IsVirtualDevicePresent gets back to the file by adding .ini again.
  const std::string id = file.stem().string();
  std::ifstream in(file, std::ios::binary);
  if (!in) return Failure(id, "cannot open " + file.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Failure(id, "cannot read " + file.string());
  return ParseVirtualDevice(text, id);
}

}  // namespace

std::u16string CameraDevicePath(std::string_view vendor, std::string_view product, std::string_view id) {
  return u"\\\\?\\usb#vid_" + Utf8ToUtf16(vendor) + u"&pid_" + Utf8ToUtf16(product) + u"&mi_00#" +
         Utf8ToUtf16(id) + u"#" + std::u16string(kCaptureInterfaceClass) + u"\\global";
}

std::u16string MicrophoneDevicePath(std::string_view id) {
  return u"\\\\?\\root#zel_audio_input#" + Utf8ToUtf16(id) + u"#" + std::u16string(kAudioInterfaceClass) +
         u"\\global";
}

fs::path VirtualDeviceFolder() {
  const fs::path root = PlatformRoot();
  // Without this test an empty root would turn into the relative path devices/virtual and be
  // looked up in the working directory.
  if (root.empty()) return {};
  return root / "devices" / "virtual";
}

VirtualDeviceResult ParseVirtualDevice(std::string_view text, std::string_view id) {
  DeviceFields fields;
  int lineNumber = 0;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = Trim(text.substr(0, eol));
    // Each pass removes at least one character, so the loop ends. The line stays valid, as only
    // the view moves and not the text behind it.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    // Only the first equals sign splits the line, so name=a=b sets the name a=b.
    const std::size_t eq = line.find('=');
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (eq == std::string_view::npos) return Failure(id, where + "expected key=value");
    const std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) return Failure(id, where + "expected key=value");
    if (std::string error = ApplyKey(fields, key, Trim(line.substr(eq + 1))); !error.empty())
      return Failure(id, where + error);
  }
  // Checked after the last line, because kind may stand anywhere in the file.
  if (!fields.kind) return Failure(id, "kind is missing (camera or microphone)");
  VirtualDeviceResult r;
  r.device = MakeDevice(fields, id);
  return r;
}

VirtualDeviceList ReadVirtualDevices() {
  VirtualDeviceList list;
  const fs::path folder = VirtualDeviceFolder();
  // A folder that exists but holds no device files does not bring the defaults: it goes on to the
  // loop and gives an empty list.
  if (folder.empty() || !FolderExists(folder)) {
    list.devices = DefaultDevices();
    return list;
  }
  for (const fs::path& file : DeviceFiles(folder)) {
    VirtualDeviceResult r = ReadDeviceFile(file);
    if (r.ok())
      list.devices.push_back(std::move(*r.device));
    else
      list.errors.push_back(std::move(r.error));
  }
  return list;
}

std::vector<VirtualDevice> ListVirtualDevices() { return ReadVirtualDevices().devices; }

bool IsVirtualDevicePresent(std::string_view id) {
  if (!PlainId(id)) return false;
  const fs::path folder = VirtualDeviceFolder();
  if (folder.empty()) return false;
  if (!FolderExists(folder)) return id == kDefaultCameraId || id == kDefaultMicrophoneId;
  std::error_code ec;
  // Looks at the file's existence alone and parses nothing, so a file that ReadVirtualDevices
  // skipped with an error still counts as present.
  return fs::is_regular_file(folder / (std::string(id) + ".ini"), ec);
}

}  // namespace zel::media
