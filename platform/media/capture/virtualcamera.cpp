// The virtual camera's capture filter.
//
// It works as a camera with this package's driver does: its frames leave
// the "hardware" as Motion-JPEG (the scene's loop, encoded once per size),
// the minidriver stand-in decodes each into YUY2 with the package's decoder
// and lays the chosen pictures and face effects over it, and the pin
// delivers YUY2 at the device's frame rate. It polls the platform device
// tree for its own node, so a camera whose file is deleted or whose node is
// removed (DeviceUninstall) leaves (EC_DEVICE_LOST) while it streams.
//
// The device tree decides which cameras are plugged in: a virtual camera is
// listed while its node is present, and a root-enumerated camera node that
// has a driver (what DriverSetup makes when no camera is plugged in) is a
// camera of the product its hardware ID names. When the tree cannot be read
// the virtual devices stand alone, as before there was a tree.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/kernel/minidriver.h"
#include "platform/media/baseclasses.h"
#include "platform/media/cameraeffects.h"
#include "platform/media/deviceregistry.h"
#include "platform/media/capture/internal/capturepin.h"
#include "platform/media/capture/internal/virtualcapture.h"
#include "platform/media/internal/pincategory.h"
#include "platform/devices/virtualcamera.h"
#include "platform/devices/virtualdevices.h"
#include "platform/setupapi/devicetree.h"

namespace zel::media {
namespace {

using capture::CapturePinBase;
using capture::Clock;
using capture::ClockTime;
using capture::kPresencePoll;

inline constexpr CLSID CLSID_VirtualCamera = zel::MakeGuid("{5A4C0C03-6B1D-4E0A-9C3F-2D7A1B5E8F40}");

// The camera of a root-enumerated node with a driver: "USB\VID_vvvv&PID_pppp"
// at the head of one of its hardware IDs gives its vendor and product.
std::optional<VirtualDevice> RootCamera(const CaptureNode& node) {
  if (node.driverInf.empty() || FoldAscii(node.instanceId).rfind(u"root\\", 0) != 0) return std::nullopt;
  for (const std::u16string& id : node.hardwareIds) {
    const std::string text = Utf16ToUtf8(FoldAscii(id));
    if (text.size() < 21 || text.compare(0, 8, "usb\\vid_") != 0 || text.compare(12, 5, "&pid_") != 0) continue;
    const std::string vendor = text.substr(8, 4), product = text.substr(17, 4);
    std::string name = Utf16ToUtf8(FoldAscii(node.instanceId));
    std::replace(name.begin(), name.end(), '\\', '&');
    // Parsing checks the digits; the node's own ID keeps the path unique.
    VirtualDeviceResult camera = ParseVirtualDevice("kind=camera\nvendor=" + vendor + "\nproduct=" + product + "\n", name);
    if (camera.ok()) return camera.device;
  }
  return std::nullopt;
}

// Whether a camera is still plugged in: its node in the tree, else (no tree
// to read) its device file.
bool CameraPresent(const VirtualDevice& camera) {
  const auto cameras = capture::TreeCameras();
  if (!cameras) return IsVirtualDevicePresent(camera.id);
  return std::any_of(cameras->begin(), cameras->end(),
                     [&](const VirtualDevice& c) { return c.devicePath == camera.devicePath; });
}

class VirtualCamera;

class CameraPin final : public CapturePinBase, public IAMStreamConfig, public capture::DroppedFrameCount {
 public:
  CameraPin(VirtualCamera* camera, HRESULT* hr, const char16_t* name, const GUID& category);
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    if (object && iid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), object);
    return CapturePinBase::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT OnThreadStartPlay() override;
  HRESULT FillBuffer(IMediaSample* sample) override;

  HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
  HRESULT GetNumberOfCapabilities(int* count, int* capsBytes) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

  HRESULT GetAverageFrameSize(long* bytes) override {
    if (!bytes) return E_POINTER;
    *bytes = static_cast<long>(FrameBytes(MEDIASUBTYPE_YUY2, m_size.width, m_size.height));
    return S_OK;
  }

 private:
  CMediaType TypeOf(FrameSize size) const;

  VirtualCamera* m_camera;
  FrameSize m_size;
  std::shared_ptr<const MjpegLoop> m_loop;
  std::shared_ptr<kernel::Minidriver> m_driver;
  Clock::time_point m_start;
  Clock::time_point m_nextPresenceCheck;
  std::uint64_t m_lastFrame = 0;
  bool m_first = true;
};

class VirtualCamera final : public CBaseFilter, public IAMVideoProcAmp, public ISpecifyPropertyPages,
                            public capture::CameraEffectsOfPlan {
 public:
  explicit VirtualCamera(VirtualDevice device) : CBaseFilter(u"Virtual camera", nullptr, &m_lock, CLSID_VirtualCamera),
                                                 m_device(std::move(device)) {
    HRESULT hr = S_OK;
    m_capture = std::make_unique<CameraPin>(this, &hr, u"Capture", PIN_CATEGORY_CAPTURE);
    if (m_device.flags.preview) m_preview = std::make_unique<CameraPin>(this, &hr, u"Preview", PIN_CATEGORY_PREVIEW);
    Plan().SetPicture(m_device.picture);
  }
  ~VirtualCamera() override {
    m_preview.reset();
    m_capture.reset();
  }
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IAMVideoProcAmp && m_device.flags.procamp)
      return GetInterface(static_cast<IAMVideoProcAmp*>(this), object);
    if (object && iid == IID_ISpecifyPropertyPages)
      return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
    if (object && iid == IID_ICameraEffects) return GetInterface(static_cast<ICameraEffects*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  int GetPinCount() override { return m_preview ? 2 : 1; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return m_capture.get();
    if (n == 1) return m_preview.get();
    return nullptr;
  }

  // Power-line frequency: 0 off, 1 50 Hz, 2 60 Hz; brightness 0..255.
  HRESULT GetRange(long property, long* min, long* max, long* step, long* defaultValue, long* flags) override {
    if (!min || !max || !step || !defaultValue || !flags) return E_POINTER;
    *step = 1;
    *flags = VideoProcAmp_Flags_Manual;
    if (property == VideoProcAmp_PowerLineFrequency) {
      *min = 0, *max = 2, *defaultValue = 1;
      return S_OK;
    }
    if (property == VideoProcAmp_Brightness) {
      *min = 0, *max = 255, *defaultValue = 128;
      return S_OK;
    }
    return E_PROP_ID_UNSUPPORTED;
  }
  HRESULT Set(long property, long value, long) override {
    if (property == VideoProcAmp_PowerLineFrequency && value >= 0 && value <= 2) {
      m_powerLine = value;
      return S_OK;
    }
    if (property == VideoProcAmp_Brightness && value >= 0 && value <= 255) {
      m_brightness = value;
      return S_OK;
    }
    return property == VideoProcAmp_PowerLineFrequency || property == VideoProcAmp_Brightness ? E_INVALIDARG
                                                                                               : E_PROP_ID_UNSUPPORTED;
  }
  HRESULT Get(long property, long* value, long* flags) override {
    if (!value || !flags) return E_POINTER;
    *flags = VideoProcAmp_Flags_Manual;
    if (property == VideoProcAmp_PowerLineFrequency) {
      *value = m_powerLine;
      return S_OK;
    }
    if (property == VideoProcAmp_Brightness) {
      *value = m_brightness;
      return S_OK;
    }
    return E_PROP_ID_UNSUPPORTED;
  }

  HRESULT GetPages(CAUUID* pages) override { return capture::ListPages(pages, {CLSID_CameraEffectsPage}); }

  const VirtualDevice& Device() const { return m_device; }
  FrameSize CurrentSize() const {
    std::lock_guard lock(m_sizeLock);
    return m_size.width ? m_size : m_device.sizes.front();
  }
  void SetCurrentSize(FrameSize size) {
    std::lock_guard lock(m_sizeLock);
    m_size = size;
  }

  // Once per loss: the graph tells the application, which stops the graph.
  void ReportLost() { capture::ReportDeviceLost(*this, m_lostReported); }


 private:
  CCritSec m_lock;
  VirtualDevice m_device;
  std::unique_ptr<CameraPin> m_capture;
  std::unique_ptr<CameraPin> m_preview;
  mutable std::mutex m_sizeLock;
  FrameSize m_size{};
  std::atomic<long> m_powerLine{1};
  std::atomic<long> m_brightness{128};
  std::atomic<bool> m_lostReported{false};
};

CameraPin::CameraPin(VirtualCamera* camera, HRESULT* hr, const char16_t* name, const GUID& category)
    : CapturePinBase(camera, hr, name, category), m_camera(camera) {}

CMediaType CameraPin::TypeOf(FrameSize size) const {
  const REFERENCE_TIME frameTime = kUnitsPerSecond / std::max(m_camera->Device().fps, 1);
  CMediaType type = VideoType(MEDIASUBTYPE_YUY2, size.width, size.height, frameTime);
  // Decoded from the camera's JPEG frames: their samples keep JPEG's full range.
  SetRange(type, YuvRange::Full);
  return type;
}

HRESULT CameraPin::CheckMediaType(const CMediaType* type) {
  if (type->Major() != MEDIATYPE_Video || type->Sub() != MEDIASUBTYPE_YUY2) return VFW_E_TYPE_NOT_ACCEPTED;
  const VIDEOINFOHEADER* vih = type->VideoInfo();
  if (!vih) return VFW_E_TYPE_NOT_ACCEPTED;
  const FrameSize size{vih->bmiHeader.biWidth, std::abs(vih->bmiHeader.biHeight)};
  const auto& sizes = m_camera->Device().sizes;
  return std::find(sizes.begin(), sizes.end(), size) != sizes.end() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CameraPin::GetMediaType(int position, CMediaType* type) {
  // The current size only: the stream configuration chooses it.
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  *type = TypeOf(m_camera->CurrentSize());
  return S_OK;
}

HRESULT CameraPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  const FrameSize size = m_camera->CurrentSize();
  ALLOCATOR_PROPERTIES want{3, static_cast<long>(FrameBytes(MEDIASUBTYPE_YUY2, size.width, size.height)), 16, 0};
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&want, &actual);
}

HRESULT CameraPin::OnThreadStartPlay() {
  const VIDEOINFOHEADER* vih = CurrentMediaType().VideoInfo();
  if (!vih) return E_UNEXPECTED;
  m_size = {vih->bmiHeader.biWidth, std::abs(vih->bmiHeader.biHeight)};
  m_loop = MjpegLoop::Get(m_size.width, m_size.height);
  if (!m_loop) return E_OUTOFMEMORY;
  m_driver = kernel::Minidriver::Open();
  m_start = Clock::now();
  m_nextPresenceCheck = m_start;
  m_first = true;
  return S_OK;
}

HRESULT CameraPin::FillBuffer(IMediaSample* sample) {
  const int fps = std::max(m_camera->Device().fps, 1);
  const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
  // The next frame the sensor delivers after the last one sent; a slow
  // consumer makes the camera skip frames, as a real one does.
  std::uint64_t index = m_first ? 0 : m_lastFrame + 1;
  const auto elapsed = Clock::now() - m_start;
  const auto due = static_cast<std::uint64_t>(elapsed / period);
  if (!m_first && due > index) {
    m_dropped += due - index;
    index = due;
  }
  if (!WaitUntil(m_start + period * static_cast<std::int64_t>(index))) return E_ABORT;
  m_first = false;
  m_lastFrame = index;

  if (Clock::now() >= m_nextPresenceCheck) {
    m_nextPresenceCheck = Clock::now() + kPresencePoll;
    if (!CameraPresent(m_camera->Device())) {
      m_camera->ReportLost();
      return E_ABORT;
    }
  }

  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  const long bytes = static_cast<long>(FrameBytes(MEDIASUBTYPE_YUY2, m_size.width, m_size.height));
  if (sample->GetSize() < bytes) return VFW_E_BUFFER_OVERFLOW;
  if (!m_driver->ProcessFrame(m_loop->Frame(index), buffer, m_size.width, m_size.height,
                              m_camera->Plan().NextFrame())) {
    ++m_dropped;  // never delivered half-decoded
    return S_FALSE;
  }
  if (Held()) return S_FALSE;
  sample->SetActualDataLength(bytes);
  // Stamped on the graph clock with the moment the sensor took it.
  const REFERENCE_TIME start = ClockTime(m_start + period * static_cast<std::int64_t>(index)) - m_camera->StartTime();
  const REFERENCE_TIME end = start + kUnitsPerSecond / fps;
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(TRUE);
  ++m_delivered;
  return S_OK;
}

HRESULT CameraPin::SetFormat(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  const CMediaType mt(*type);
  if (CheckMediaType(&mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  const VIDEOINFOHEADER* vih = mt.VideoInfo();
  m_camera->SetCurrentSize({vih->bmiHeader.biWidth, std::abs(vih->bmiHeader.biHeight)});
  // A connected pin takes the new size through a reconnection by its graph.
  if (IsConnected() && m_camera->GetFilterGraph()) return m_camera->GetFilterGraph()->Reconnect(this);
  return S_OK;
}

HRESULT CameraPin::GetFormat(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  CMediaType mt = IsConnected() ? CurrentMediaType() : TypeOf(m_camera->CurrentSize());
  // An interleaved device carries its video inside the interleaved stream.
  if (m_camera->Device().flags.interleaved) mt.Ptr()->majortype = MEDIATYPE_Interleaved;
  *type = CreateMediaType(mt.Ptr());
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CameraPin::GetNumberOfCapabilities(int* count, int* capsBytes) {
  if (!count || !capsBytes) return E_POINTER;
  *count = static_cast<int>(m_camera->Device().sizes.size());
  *capsBytes = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT CameraPin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
  if (!type || !caps) return E_POINTER;
  const auto& sizes = m_camera->Device().sizes;
  if (index < 0 || index >= static_cast<int>(sizes.size())) return S_FALSE;
  const CMediaType mt = TypeOf(sizes[static_cast<std::size_t>(index)]);
  *type = CreateMediaType(mt.Ptr());
  if (!*type) return E_OUTOFMEMORY;
  VIDEO_STREAM_CONFIG_CAPS c{};
  c.guid = FORMAT_VideoInfo;
  c.InputSize = c.MinOutputSize = c.MaxOutputSize = {sizes[static_cast<std::size_t>(index)].width,
                                                     sizes[static_cast<std::size_t>(index)].height};
  c.MinFrameInterval = c.MaxFrameInterval = kUnitsPerSecond / std::max(m_camera->Device().fps, 1);
  std::memcpy(caps, &c, sizeof c);
  return S_OK;
}

}  // namespace

namespace capture {

std::optional<std::vector<VirtualDevice>> TreeCameras() {
  std::vector<CaptureNode> nodes = ListCaptureNodes();
  if (GetLastError() != ERROR_SUCCESS) return std::nullopt;
  std::vector<VirtualDevice> cameras;
  for (const VirtualDevice& device : ListVirtualDevices()) {
    if (device.kind != VirtualDeviceKind::Camera) continue;
    const std::u16string path = FoldAscii(device.devicePath);
    if (std::any_of(nodes.begin(), nodes.end(), [&](const CaptureNode& n) { return FoldAscii(n.interfacePath) == path; }))
      cameras.push_back(device);
  }
  for (const CaptureNode& node : nodes)
    if (auto camera = RootCamera(node)) cameras.push_back(std::move(*camera));
  return cameras;
}

HRESULT BindVirtualCamera(const VirtualDevice& device, REFIID iid, void** object) {
  return BindFilter<VirtualCamera>(device, iid, object);
}

}  // namespace capture
}  // namespace zel::media
