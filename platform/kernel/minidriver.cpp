// The minidriver stand-in: loading the kernel libraries the way the system
// loads export drivers (entry routine, then DllInitialize; DllUnload before the
// image goes), and the per-frame sequence decode, picture, face.
#include "platform/kernel/minidriver.h"

#include <dlfcn.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/paths.h"
#include "platform/kernel/huffmantables.h"

namespace zel::kernel {
namespace fs = std::filesystem;

namespace {

using DriverEntryFn = NTSTATUS (*)(void*, void*);
using DllInitializeFn = NTSTATUS (*)(const char16_t*);
using DllUnloadFn = NTSTATUS (*)();
using DecodeDllFn = ULONG (*)(const unsigned char*, unsigned char*, ULONG, ULONG);
using FramePicturesFn = void (*)(ULONG, unsigned char*, LONG);
using FaceTrackerYuy2Fn = void (*)(unsigned char*, unsigned char*, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint32_t, std::uint32_t);

// The face tracker's YUY2 entry is the C++ overload
//   void FaceTracker(unsigned char*, unsigned char*, unsigned, unsigned, unsigned, unsigned, unsigned)
// and keeps its decorated name (Itanium C++ ABI: name of 11 characters, then
// Ph = unsigned char*, S_ = the same again, five j = unsigned int).
constexpr const char* kFaceTrackerYuy2Symbol = "_Z11FaceTrackerPhS_jjjjj";

constexpr std::uint32_t kFaceAim = 32, kFaceLock = 33, kFaceEffectFirst = 34, kFaceEffectLast = 39;
// The largest frame the face tracker takes (it tracks larger ones on a copy
// scaled down and decorates them at their own size).
constexpr std::uint64_t kFaceMaxPixels = 3840ull * 2160;

bool IsPictureCommand(std::uint32_t c) { return c >= 3 && c <= 36 && c != 10; }
bool IsFaceEffect(std::uint32_t c) { return c >= kFaceEffectFirst && c <= kFaceEffectLast; }
bool IsFaceCommand(std::uint32_t c) { return c >= kFaceAim && c <= kFaceEffectLast; }

// A frame the camera sent whole ends with the end-of-image marker, perhaps
// followed by zero padding of the transfer. One cut short (a transfer lost
// part of it) would still decode, the missing part grey, so it is dropped.
bool EndsWithEndOfImage(std::span<const std::uint8_t> frame) {
  std::size_t end = frame.size();
  while (end > 0 && frame[end - 1] == 0x00) --end;
  return end >= 4 && frame[end - 2] == 0xFF && frame[end - 1] == 0xD9;
}

std::string Hex(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

// One loaded and initialised kernel library. Move-only; the destructor
// calls DllUnload and closes the image.
class KernelModule {
 public:
  KernelModule() = default;
  KernelModule(KernelModule&& other) noexcept { *this = std::move(other); }
  KernelModule& operator=(KernelModule&& other) noexcept {
    if (this != &other) {
      Reset();
      m_handle = std::exchange(other.m_handle, nullptr);
      m_unload = std::exchange(other.m_unload, nullptr);
      m_entry = std::exchange(other.m_entry, nullptr);
    }
    return *this;
  }
  ~KernelModule() { Reset(); }

  // Loads `file`, finds `entryName`, runs the entry routine and DllInitialize.
  // Empty with `why` set when any step fails.
  static KernelModule Load(const fs::path& file, const char* entryName, std::string& why) {
    KernelModule m;
    // Never unmapped: FaceTracker brings OpenCV, which keeps per-thread data
    // with destructors that run when a streaming thread ends, possibly after
    // the unload. DllUnload still frees what the library holds.
    m.m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!m.m_handle) {
      // dlerror names the file first; the report names it already.
      const char* error = dlerror();
      why = error ? error : "cannot be opened";
      if (const std::string prefix = file.string() + ": "; why.starts_with(prefix)) why.erase(0, prefix.size());
      return {};
    }
    const auto driverEntry = reinterpret_cast<DriverEntryFn>(dlsym(m.m_handle, "DriverEntry"));
    const auto initialize = reinterpret_cast<DllInitializeFn>(dlsym(m.m_handle, "DllInitialize"));
    const auto unload = reinterpret_cast<DllUnloadFn>(dlsym(m.m_handle, "DllUnload"));
    m.m_entry = dlsym(m.m_handle, entryName);
    if (!driverEntry || !initialize || !unload || !m.m_entry) {
      why = std::string("lacks ") +
            (!driverEntry ? "DriverEntry" : !initialize ? "DllInitialize" : !unload ? "DllUnload" : entryName);
      return {};
    }
    if (const NTSTATUS s = driverEntry(nullptr, nullptr); !NT_SUCCESS(s)) {
      why = "DriverEntry failed with " + Hex(s);
      return {};
    }
    if (const NTSTATUS s = initialize(nullptr); !NT_SUCCESS(s)) {
      // A library whose initialisation failed has released what it took.
      why = "DllInitialize failed with " + Hex(s);
      return {};
    }
    m.m_unload = unload;
    return m;
  }

  explicit operator bool() const { return m_entry != nullptr && m_unload != nullptr; }
  template <typename Fn>
  Fn entry() const {
    return reinterpret_cast<Fn>(m_entry);
  }

 private:
  void Reset() {
    if (m_unload) m_unload();
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
    m_unload = nullptr;
    m_entry = nullptr;
  }

  void* m_handle = nullptr;
  DllUnloadFn m_unload = nullptr;
  void* m_entry = nullptr;
};

// libjpeg-turbo in StreamDecoder's place: the same contract (a 4:2:2 frame of
// exactly the expected size, or nothing), the same YUY2 output.
class TurboDecoder {
 public:
  TurboDecoder() : m_handle(tjInitDecompress()) {}
  ~TurboDecoder() {
    if (m_handle) tjDestroy(m_handle);
  }
  TurboDecoder(const TurboDecoder&) = delete;
  TurboDecoder& operator=(const TurboDecoder&) = delete;

  bool Decode(std::span<const std::uint8_t> jpeg, std::uint8_t* yuy2, int width, int height) {
    int w = 0, h = 0, subsampling = -1, colourspace = -1;
    if (!m_handle || jpeg.size() > std::numeric_limits<unsigned long>::max() ||
        tjDecompressHeader3(m_handle, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colourspace) != 0)
      return false;
    if (w != width || h != height || subsampling != TJSAMP_422) return false;
    const int chromaWidth = (width + 1) / 2;
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * height;
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaWidth) * height;
    m_planes.resize(lumaBytes + 2 * chromaBytes);
    unsigned char* planes[3] = {m_planes.data(), m_planes.data() + lumaBytes,
                                m_planes.data() + lumaBytes + chromaBytes};
    int strides[3] = {width, chromaWidth, chromaWidth};
    // Corrupt or truncated data is a warning to libjpeg-turbo; it still
    // answers -1, and such a frame is dropped like StreamDecoder drops it.
    if (tjDecompressToYUVPlanes(m_handle, jpeg.data(), jpeg.size(), planes, width, strides, height, 0) != 0)
      return false;
    PackYuy2(planes, width, height, chromaWidth, yuy2);
    return true;
  }

 private:
  static void PackYuy2(unsigned char* const planes[3], int width, int height, int chromaWidth, std::uint8_t* out) {
    for (int y = 0; y < height; ++y) {
      const unsigned char* Y = planes[0] + static_cast<std::size_t>(y) * width;
      const unsigned char* U = planes[1] + static_cast<std::size_t>(y) * chromaWidth;
      const unsigned char* V = planes[2] + static_cast<std::size_t>(y) * chromaWidth;
      for (int x = 0; x < width; ++x) {
        *out++ = Y[x];
        *out++ = (x % 2 == 0) ? U[x / 2] : V[x / 2];
      }
    }
  }

  tjhandle m_handle;
  std::vector<unsigned char> m_planes;
};

// The one loaded set of the process and who holds it.
std::mutex g_openMutex;
Minidriver* g_instance = nullptr;
std::size_t g_holders = 0;
// Folders whose failures were already reported, so a camera opened and
// closed again does not repeat the same line.
std::set<std::string> g_reportedFolders;

}  // namespace

struct Minidriver::Modules {
  KernelModule decoder;
  KernelModule pictures;
  KernelModule tracker;
  std::unique_ptr<TurboDecoder> fallback;
};

// ---------------------------------------------------------------------------
// The user's choices

void FrameCommandPlan::SetPicture(std::uint32_t command) {
  std::lock_guard lock(m_mutex);
  m_picture = IsPictureCommand(command) ? command : 0;
}

void FrameCommandPlan::SetFaceEffect(std::uint32_t command) {
  std::lock_guard lock(m_mutex);
  m_effect = IsFaceEffect(command) ? command : 0;
}

void FrameCommandPlan::Aim() {
  std::lock_guard lock(m_mutex);
  m_aiming = true;
  m_lockPending = false;
}

void FrameCommandPlan::Lock() {
  std::lock_guard lock(m_mutex);
  if (m_aiming) m_lockPending = true;
}

std::uint32_t FrameCommandPlan::picture() const {
  std::lock_guard lock(m_mutex);
  return m_picture;
}

std::uint32_t FrameCommandPlan::faceEffect() const {
  std::lock_guard lock(m_mutex);
  return m_effect;
}

bool FrameCommandPlan::aiming() const {
  std::lock_guard lock(m_mutex);
  return m_aiming;
}

FrameCommands FrameCommandPlan::NextFrame() {
  std::lock_guard lock(m_mutex);
  FrameCommands c;
  c.picture = m_picture;
  if (m_lockPending) {
    c.face = kFaceLock;
    m_lockPending = false;
    m_aiming = false;
  } else if (m_aiming) {
    c.face = kFaceAim;
  } else {
    c.face = m_effect;
  }
  return c;
}

// ---------------------------------------------------------------------------
// Loading

fs::path Minidriver::DriverFolder() {
  if (const char* env = std::getenv("ZEL_DRIVER_DIR"); env && *env) return env;
  const fs::path beside = (WideToPath(ProgramFolder()) / ".." / "Driver").lexically_normal();
  std::error_code ec;
  if (fs::is_regular_file(beside / kStreamDecoderFile, ec)) return beside;
  return ZEL_DEFAULT_DRIVER_DIR;
}

Minidriver::Minidriver(fs::path folder) : m_folder(std::move(folder)), m_modules(std::make_unique<Modules>()) {
  std::string report;
  const auto load = [&](const char* file, const char* entry, const char* without) {
    std::string why;
    KernelModule m = KernelModule::Load(m_folder / file, entry, why);
    if (!m) report += std::string(report.empty() ? "" : "; ") + file + " not loaded (" + why + "), " + without;
    return m;
  };
  m_modules->decoder = load(kStreamDecoderFile, "DecodeDll", "frames are decoded by libjpeg-turbo");
  m_modules->pictures = load(kFramePicturesFile, "FramePictures", "no stickers or photo frames");
  m_modules->tracker = load(kFaceTrackerFile, kFaceTrackerYuy2Symbol, "no face effects");
  if (!m_modules->decoder) m_modules->fallback = std::make_unique<TurboDecoder>();
  // Open holds g_openMutex while constructing.
  if (!report.empty() && g_reportedFolders.insert(m_folder.string()).second)
    std::fprintf(stderr, "Camera minidriver (%s): %s\n", m_folder.c_str(), report.c_str());
}

Minidriver::~Minidriver() {
  std::lock_guard lock(m_callMutex);
  // Unloaded in the reverse order of loading.
  m_modules->tracker = {};
  m_modules->pictures = {};
  m_modules->decoder = {};
}

std::shared_ptr<Minidriver> Minidriver::Open() {
  std::lock_guard lock(g_openMutex);
  if (!g_instance) g_instance = new Minidriver(DriverFolder());
  ++g_holders;
  // Each holder's pointer gives back one hold; the last one unloads, under the
  // same lock, so a new Open never loads beside an unload still running.
  return std::shared_ptr<Minidriver>(g_instance, [](Minidriver* m) {
    std::lock_guard unloadLock(g_openMutex);
    if (--g_holders == 0) {
      delete m;
      g_instance = nullptr;
    }
  });
}

bool Minidriver::hasStreamDecoder() const { return static_cast<bool>(m_modules->decoder); }
bool Minidriver::hasFramePictures() const { return static_cast<bool>(m_modules->pictures); }
bool Minidriver::hasFaceTracker() const { return static_cast<bool>(m_modules->tracker); }

std::uint64_t Minidriver::DroppedFrames() const {
  std::lock_guard lock(m_callMutex);
  return m_dropped;
}

// ---------------------------------------------------------------------------
// Per frame

bool Minidriver::Decode(std::span<const std::uint8_t> mjpeg, std::uint8_t* yuy2, int width, int height) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * 2 * height;
  if (m_modules->decoder) {
    if (mjpeg.size() > std::numeric_limits<ULONG>::max()) return false;
    const auto decode = m_modules->decoder.entry<DecodeDllFn>();
    return decode(mjpeg.data(), yuy2, static_cast<ULONG>(mjpeg.size()), static_cast<ULONG>(bytes)) == bytes;
  }
  return m_modules->fallback->Decode(mjpeg, yuy2, width, height);
}

bool Minidriver::ProcessFrame(std::span<const std::uint8_t> mjpeg, std::uint8_t* yuy2, int width, int height,
                              const FrameCommands& commands) {
  std::lock_guard lock(m_callMutex);
  const bool sane = yuy2 && !mjpeg.empty() && width > 0 && height > 0 &&
                    static_cast<std::uint64_t>(width) * 2 * height <= std::numeric_limits<ULONG>::max();
  HuffmanTablesResult tables = HuffmanTablesResult::Refused;
  if (sane && EndsWithEndOfImage(mjpeg)) tables = AddStandardHuffmanTables(mjpeg, m_withTables);
  if (tables == HuffmanTablesResult::Inserted) mjpeg = m_withTables;
  if (tables == HuffmanTablesResult::Refused || !Decode(mjpeg, yuy2, width, height)) {
    ++m_dropped;
    return false;
  }
  const bool pictureSize = (width == 640 && height == 480) || (width == 320 && height == 240);
  if (m_modules->pictures && IsPictureCommand(commands.picture) && pictureSize)
    m_modules->pictures.entry<FramePicturesFn>()(commands.picture, yuy2, width);
  // YUY2 needs an even width.
  const bool faceSize = static_cast<std::uint64_t>(width) * height <= kFaceMaxPixels && width % 2 == 0;
  if (m_modules->tracker && IsFaceCommand(commands.face) && faceSize) {
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    m_modules->tracker.entry<FaceTrackerYuy2Fn>()(yuy2, yuy2, h, w, h, w, commands.face);
  }
  return true;
}

}  // namespace zel::kernel
