// The capture filter of a V4L2 camera, and the provider that lists this
// machine's cameras for the device enumerator (after the virtual ones).
//
// The filter delivers YUY2 as the virtual camera does, so the rest of the
// graph is the same for both: Motion-JPEG frames go through the minidriver
// stand-in (the package's decoder, its stickers and face effects), YUYV
// frames are copied as they come. Frames come from four mapped buffers that
// a streaming thread takes from the driver; it waits in poll on the device
// together with a stop signal, so a camera that sends nothing never keeps a
// Stop waiting.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/base/lasterror.h"
#include "platform/base/wtext.h"
#include "platform/com/cocreate.h"
#include "platform/kernel/minidriver.h"
#include "platform/media/baseclasses.h"
#include "platform/media/cameraeffects.h"
#include "platform/media/capture/internal/capturepin.h"
#include "platform/media/capture/internal/providers.h"
#include "platform/media/capture/internal/v4l2camera.h"
#include "platform/media/capture/internal/v4l2controls.h"
#include "platform/media/deviceregistry.h"

namespace zel::media::v4l2 {
namespace {

using capture::CapturePinBase;
using capture::Clock;
using capture::ClockTime;

inline constexpr CLSID CLSID_V4l2Camera = zel::MakeGuid("{5A4C0C1C-6B1D-4E0A-9C3F-2D7A1B5E8F40}");

// A node that answers but is no camera of ours (kNoCaptureHardware).
constexpr HRESULT kNoCaptureHardware = static_cast<HRESULT>(0x80040218u);

constexpr std::uint32_t kBufferCount = 4;
// How long one wait in poll lasts before the thread looks at its stop flag
// again; the stop signal usually ends it sooner.
constexpr int kPollMilliseconds = 200;

// The processing amplifier's properties and the camera's controls for them.
// V4L2's power-line menu (0 off, 1 50 Hz, 2 60 Hz) is the property's own.
constexpr std::pair<long, std::uint32_t> kAmpControls[] = {
    {VideoProcAmp_Brightness, V4L2_CID_BRIGHTNESS}, {VideoProcAmp_Contrast, V4L2_CID_CONTRAST},
    {VideoProcAmp_Hue, V4L2_CID_HUE},               {VideoProcAmp_Saturation, V4L2_CID_SATURATION},
    {VideoProcAmp_Gain, V4L2_CID_GAIN},             {VideoProcAmp_PowerLineFrequency, V4L2_CID_POWER_LINE_FREQUENCY},
};

std::uint32_t AmpControl(long property) {
  for (const auto& [p, id] : kAmpControls)
    if (p == property) return id;
  return 0;
}

// The size and rate the pin delivers, and the camera's format it comes in.
struct StreamFormat {
  std::uint32_t pixelFormat = 0;
  int width = 0, height = 0;
  REFERENCE_TIME interval = 0;
};

class V4l2CameraFilter;

// One mapped buffer of the driver's.
struct Mapping {
  void* data = MAP_FAILED;
  std::size_t length = 0;
};

class V4l2Pin final : public CapturePinBase, public IAMStreamConfig, public capture::DroppedFrameCount {
 public:
  V4l2Pin(V4l2CameraFilter* filter, HRESULT* hr);
  ~V4l2Pin() override;
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    if (object && iid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), object);
    return CapturePinBase::NonDelegatingQueryInterface(iid, object);
  }

  HRESULT CheckMediaType(const CMediaType* type) override;
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT OnThreadStartPlay() override;
  HRESULT FillBuffer(IMediaSample* sample) override;

  HRESULT SetFormat(AM_MEDIA_TYPE* type) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** type) override;
  HRESULT GetNumberOfCapabilities(int* count, int* capsBytes) override;
  HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

  HRESULT GetAverageFrameSize(long* bytes) override;

 private:
  // The YUY2 type the pin delivers for a format, in the range its frames have.
  CMediaType TypeOf(const StreamFormat& f) const;
  // The capability and interval a media type asks for; null when none.
  const Capability* Match(const CMediaType& type, REFERENCE_TIME* interval) const;
  HRESULT StartDevice();
  void StopDevice();
  // Takes the next filled buffer: S_OK with `buffer` set, E_ABORT on a stop
  // or a lost camera.
  HRESULT NextBuffer(v4l2_buffer& buffer);
  bool Convert(const v4l2_buffer& buffer, BYTE* out);
  void Requeue(v4l2_buffer& buffer);

  V4l2CameraFilter* m_filter;
  StreamFormat m_format;       // what streams now (set when streaming starts)
  std::uint32_t m_bytesPerLine = 0;
  std::vector<Mapping> m_mappings;
  bool m_streaming = false;
  int m_wake = -1;             // eventfd: a stop for the streaming thread's poll
  std::shared_ptr<kernel::Minidriver> m_driver;
  bool m_first = true;
  std::uint32_t m_lastSequence = 0;
};

class V4l2CameraFilter final : public CBaseFilter, public IAMVideoProcAmp, public ISpecifyPropertyPages,
                               public capture::CameraEffectsOfPlan, public IV4l2Controls {
 public:
  explicit V4l2CameraFilter(const CameraEntry& entry)
      : CBaseFilter(u"V4L2 camera", nullptr, &m_lock, CLSID_V4l2Camera), m_entry(entry) {
    m_openResult = Bind();
    HRESULT hr = S_OK;
    m_pin = std::make_unique<V4l2Pin>(this, &hr);
  }
  ~V4l2CameraFilter() override { m_pin.reset(); }
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (object && iid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), object);
    if (object && iid == IID_ISpecifyPropertyPages)
      return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
    if (object && iid == IID_ICameraEffects) return GetInterface(static_cast<ICameraEffects*>(this), object);
    if (object && iid == IID_IV4l2Controls) return GetInterface(static_cast<IV4l2Controls*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }

  // Why the camera could not be bound, S_OK when it was.
  HRESULT OpenResult() const { return m_openResult; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin.get() : nullptr; }

  HRESULT GetRange(long property, long* min, long* max, long* step, long* defaultValue, long* flags) override {
    if (!min || !max || !step || !defaultValue || !flags) return E_POINTER;
    v4l2_queryctrl q{};
    if (!QueryAmp(property, q)) return E_PROP_ID_UNSUPPORTED;
    *min = q.minimum;
    *max = property == VideoProcAmp_PowerLineFrequency ? std::min(q.maximum, 2) : q.maximum;
    *step = std::max(q.step, 1);
    *defaultValue = q.default_value;
    *flags = VideoProcAmp_Flags_Manual;
    return S_OK;
  }
  HRESULT Set(long property, long value, long) override {
    v4l2_queryctrl q{};
    if (!QueryAmp(property, q)) return E_PROP_ID_UNSUPPORTED;
    const long max = property == VideoProcAmp_PowerLineFrequency ? std::min(q.maximum, 2) : q.maximum;
    if (value < q.minimum || value > max) return E_INVALIDARG;
    return SetControl(q.id, static_cast<std::int32_t>(value));
  }
  HRESULT Get(long property, long* value, long* flags) override {
    if (!value || !flags) return E_POINTER;
    v4l2_queryctrl q{};
    if (!QueryAmp(property, q)) return E_PROP_ID_UNSUPPORTED;
    v4l2_control c{q.id, 0};
    if (const int error = m_device.Ioctl(VIDIOC_G_CTRL, &c); error != 0) return HresultFromErrno(error);
    *value = c.value;
    *flags = VideoProcAmp_Flags_Manual;
    return S_OK;
  }

  HRESULT GetPages(CAUUID* pages) override {
    return capture::ListPages(pages, {CLSID_CameraEffectsPage, CLSID_V4l2ControlsPage});
  }

  HRESULT GetControls(std::vector<Control>* controls) override;
  HRESULT SetControl(std::uint32_t id, std::int32_t value) override {
    v4l2_queryctrl q{};
    q.id = id;
    if (m_device.Ioctl(VIDIOC_QUERYCTRL, &q) != 0 || (q.flags & V4L2_CTRL_FLAG_DISABLED)) return E_INVALIDARG;
    if (value < q.minimum || value > q.maximum) return E_INVALIDARG;
    v4l2_control c{id, value};
    const int error = m_device.Ioctl(VIDIOC_S_CTRL, &c);
    return error == ERANGE || error == EINVAL ? E_INVALIDARG : HresultFromErrno(error);
  }

  const Device& device() const { return m_device; }
  const std::vector<Capability>& capabilities() const { return m_caps; }
  // The size in that format, when the camera offers it.
  const Capability* Offered(std::uint32_t pixelFormat, int width, int height) const;
  // What streams for a capability chosen at `interval`.
  StreamFormat Choose(const Capability& cap, REFERENCE_TIME interval) const;
  StreamFormat Current() const {
    std::lock_guard lock(m_formatLock);
    return m_current;
  }
  void SetCurrent(const StreamFormat& format) {
    std::lock_guard lock(m_formatLock);
    m_current = format;
  }

  // Once per loss: the graph tells the application, which stops the graph.
  void ReportLost() { capture::ReportDeviceLost(*this, m_lostReported); }


 private:
  HRESULT Bind();
  bool QueryAmp(long property, v4l2_queryctrl& q) const {
    q = {};
    q.id = AmpControl(property);
    return q.id != 0 && m_device.Ioctl(VIDIOC_QUERYCTRL, &q) == 0 && !(q.flags & V4L2_CTRL_FLAG_DISABLED) &&
           (q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_MENU || q.type == V4L2_CTRL_TYPE_BOOLEAN);
  }

  CCritSec m_lock;
  CameraEntry m_entry;
  Device m_device;
  HRESULT m_openResult = E_FAIL;
  std::vector<Capability> m_caps;
  std::vector<Capability> m_everyFormat;  // each format's sizes on their own
  mutable std::mutex m_formatLock;
  StreamFormat m_current;
  std::unique_ptr<V4l2Pin> m_pin;
  std::atomic<bool> m_lostReported{false};
};

// Opens the node, reads what it offers and the format it is set to now.
HRESULT V4l2CameraFilter::Bind() {
  // Opened afresh even when the list found it busy: the other program may have let go since.
  if (const int error = m_device.Open(m_entry.node); error != 0) return HresultFromErrno(error);
  v4l2_capability cap{};
  if (const int error = m_device.Ioctl(VIDIOC_QUERYCAP, &cap); error != 0)
    return error == ENOTTY ? kNoCaptureHardware : HresultFromErrno(error);
  const FormatList formats = ReadFormats(m_device);
  m_caps = CapabilitiesOf(formats);
  if (m_caps.empty()) return kNoCaptureHardware;
  // Each format's own sizes, for a camera set to YUYV at a size MJPEG has too.
  for (const std::uint32_t fourcc : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}) {
    FormatList one = formats;
    std::erase_if(one.formats, [&](const v4l2_fmtdesc& f) { return f.pixelformat != fourcc; });
    for (Capability& c : CapabilitiesOf(one)) m_everyFormat.push_back(std::move(c));
  }
  const Capability* chosen = &m_caps.front();
  std::uint32_t pixelFormat = chosen->pixelFormat;
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (m_device.Ioctl(VIDIOC_G_FMT, &fmt) == 0) {
    const v4l2_pix_format& pix = fmt.fmt.pix;
    if (const Capability* now = Offered(pix.pixelformat, static_cast<int>(pix.width), static_cast<int>(pix.height))) {
      chosen = now;
      pixelFormat = pix.pixelformat;
    }
  }
  REFERENCE_TIME interval = chosen->intervals.front();
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (m_device.Ioctl(VIDIOC_G_PARM, &parm) == 0) {
    const v4l2_fract& f = parm.parm.capture.timeperframe;
    if (f.numerator && f.denominator) {
      const auto now = static_cast<REFERENCE_TIME>(std::uint64_t{f.numerator} * kUnitsPerSecond / f.denominator);
      if (std::find(chosen->intervals.begin(), chosen->intervals.end(), now) != chosen->intervals.end()) interval = now;
    }
  }
  m_current = {pixelFormat, chosen->width, chosen->height, interval};
  return S_OK;
}

const Capability* V4l2CameraFilter::Offered(std::uint32_t pixelFormat, int width, int height) const {
  for (const Capability& c : m_everyFormat)
    if (c.pixelFormat == pixelFormat && c.width == width && c.height == height) return &c;
  return nullptr;
}

StreamFormat V4l2CameraFilter::Choose(const Capability& cap, REFERENCE_TIME interval) const {
  // The size the camera is set to keeps its format (YUYV where the user or
  // another program chose it); another size comes in the offered format.
  const StreamFormat now = Current();
  StreamFormat f{cap.pixelFormat, cap.width, cap.height, interval};
  if (now.width == cap.width && now.height == cap.height) {
    if (const Capability* same = Offered(now.pixelFormat, cap.width, cap.height)) {
      f.pixelFormat = now.pixelFormat;
      if (std::find(same->intervals.begin(), same->intervals.end(), interval) == same->intervals.end())
        f.interval = same->intervals.front();
    }
  }
  return f;
}

HRESULT V4l2CameraFilter::GetControls(std::vector<Control>* controls) {
  if (!controls) return E_POINTER;
  controls->clear();
  v4l2_queryctrl q{};
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  // The driver answers in rising ids; a bound keeps a faulty one from looping.
  for (int n = 0; n < 512 && m_device.Ioctl(VIDIOC_QUERYCTRL, &q) == 0; ++n) {
    const std::uint32_t id = q.id;
    q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    if (q.flags & V4L2_CTRL_FLAG_DISABLED) continue;
    Control c;
    if (q.type == V4L2_CTRL_TYPE_INTEGER) c.kind = Control::Kind::Integer;
    else if (q.type == V4L2_CTRL_TYPE_BOOLEAN) c.kind = Control::Kind::Boolean;
    else if (q.type == V4L2_CTRL_TYPE_MENU) c.kind = Control::Kind::Menu;
    else continue;
    c.id = id;
    c.name.assign(reinterpret_cast<const char*>(q.name), strnlen(reinterpret_cast<const char*>(q.name), sizeof q.name));
    c.minimum = q.minimum;
    c.maximum = q.maximum;
    c.step = std::max(q.step, 1);
    c.defaultValue = q.default_value;
    c.readOnly = (q.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_GRABBED)) != 0;
    v4l2_control value{id, q.default_value};
    m_device.Ioctl(VIDIOC_G_CTRL, &value);
    c.value = value.value;
    if (c.kind == Control::Kind::Menu) {
      for (std::int32_t i = q.minimum; i <= q.maximum && i - q.minimum < 64; ++i) {
        v4l2_querymenu m{};
        m.id = id;
        m.index = static_cast<std::uint32_t>(i);
        if (m_device.Ioctl(VIDIOC_QUERYMENU, &m) != 0) continue;  // a gap in the menu
        c.menu.emplace_back(i, std::string(reinterpret_cast<const char*>(m.name),
                                           strnlen(reinterpret_cast<const char*>(m.name), sizeof m.name)));
      }
    }
    controls->push_back(std::move(c));
  }
  return S_OK;
}

V4l2Pin::V4l2Pin(V4l2CameraFilter* filter, HRESULT* hr)
    : CapturePinBase(filter, hr, u"Capture", PIN_CATEGORY_CAPTURE),
      m_filter(filter),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

V4l2Pin::~V4l2Pin() {
  // The streaming thread uses the mappings: it ends before they go.
  Inactive();
  if (m_wake >= 0) close(m_wake);
}

const Capability* V4l2Pin::Match(const CMediaType& type, REFERENCE_TIME* interval) const {
  if (type.Major() != MEDIATYPE_Video || type.Sub() != MEDIASUBTYPE_YUY2) return nullptr;
  const VIDEOINFOHEADER* vih = type.VideoInfo();
  if (!vih) return nullptr;
  for (const Capability& c : m_filter->capabilities()) {
    if (c.width != vih->bmiHeader.biWidth || c.height != std::abs(vih->bmiHeader.biHeight)) continue;
    // No rate asked for, or one the camera lacks, gets its fastest.
    const auto it = std::find(c.intervals.begin(), c.intervals.end(), vih->AvgTimePerFrame);
    if (interval) *interval = it != c.intervals.end() ? *it : c.intervals.front();
    return &c;
  }
  return nullptr;
}

CMediaType V4l2Pin::TypeOf(const StreamFormat& f) const {
  CMediaType type = VideoType(MEDIASUBTYPE_YUY2, f.width, f.height, f.interval);
  // The driver says how it would send the format without being set to it.
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.pixelformat = f.pixelFormat;
  fmt.fmt.pix.width = static_cast<std::uint32_t>(f.width);
  fmt.fmt.pix.height = static_cast<std::uint32_t>(f.height);
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  if (f.pixelFormat != V4L2_PIX_FMT_MJPEG &&
      (m_filter->device().Ioctl(VIDIOC_TRY_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != f.pixelFormat)) {
    fmt.fmt.pix = {};
    fmt.fmt.pix.pixelformat = f.pixelFormat;
  }
  SetRange(type, RangeOfFormat(fmt.fmt.pix));
  return type;
}

HRESULT V4l2Pin::GetAverageFrameSize(long* bytes) {
  if (!bytes) return E_POINTER;
  const StreamFormat f = m_filter->Current();
  *bytes = static_cast<long>(FrameBytes(MEDIASUBTYPE_YUY2, f.width, f.height));
  return S_OK;
}

HRESULT V4l2Pin::CheckMediaType(const CMediaType* type) {
  return type && Match(*type, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT V4l2Pin::GetMediaType(int position, CMediaType* type) {
  // The current format only: the stream configuration chooses it.
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  *type = TypeOf(m_filter->Current());
  return S_OK;
}

HRESULT V4l2Pin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  const StreamFormat f = m_filter->Current();
  ALLOCATOR_PROPERTIES want{3, static_cast<long>(FrameBytes(MEDIASUBTYPE_YUY2, f.width, f.height)), 16, 0};
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&want, &actual);
}

HRESULT V4l2Pin::Active() {
  if (FAILED(m_filter->OpenResult())) return m_filter->OpenResult();
  if (m_wake < 0) return E_OUTOFMEMORY;
  if (!m_streaming) {
    const HRESULT hr = StartDevice();
    if (FAILED(hr)) {
      StopDevice();
      return hr;
    }
  }
  const HRESULT hr = CapturePinBase::Active();
  if (FAILED(hr)) StopDevice();
  return hr;
}

HRESULT V4l2Pin::Inactive() {
  if (m_wake >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(m_wake, &one, sizeof one);
  }
  const HRESULT hr = CapturePinBase::Inactive();
  StopDevice();
  if (m_wake >= 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(m_wake, &count, sizeof count);
  }
  return hr;
}

// Sets the chosen format and rate, maps the driver's buffers, queues them and
// starts the stream. A camera another program streams from answers EBUSY.
HRESULT V4l2Pin::StartDevice() {
  const Device& device = m_filter->device();
  REFERENCE_TIME interval = 0;
  const Capability* cap = Match(CurrentMediaType(), &interval);
  if (!cap) return VFW_E_TYPE_NOT_ACCEPTED;
  m_format = m_filter->Choose(*cap, interval);

  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.pixelformat = m_format.pixelFormat;
  fmt.fmt.pix.width = static_cast<std::uint32_t>(m_format.width);
  fmt.fmt.pix.height = static_cast<std::uint32_t>(m_format.height);
  fmt.fmt.pix.field = V4L2_FIELD_NONE;
  if (const int error = device.Ioctl(VIDIOC_S_FMT, &fmt); error != 0) return HresultFromErrno(error);
  // A driver that adjusts the request answers with what it will send instead.
  const v4l2_pix_format& taken = fmt.fmt.pix;
  if (taken.pixelformat != m_format.pixelFormat || static_cast<int>(taken.width) != m_format.width ||
      static_cast<int>(taken.height) != m_format.height)
    return VFW_E_TYPE_NOT_ACCEPTED;
  m_bytesPerLine = std::max<std::uint32_t>(fmt.fmt.pix.bytesperline, static_cast<std::uint32_t>(m_format.width) * 2);

  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // 100 ns units as a fraction of a second; a camera without rates keeps its own.
  parm.parm.capture.timeperframe = {static_cast<std::uint32_t>(m_format.interval), 10'000'000u};
  if (device.Ioctl(VIDIOC_S_PARM, &parm) == 0) {
    const v4l2_fract& f = parm.parm.capture.timeperframe;
    if (f.numerator && f.denominator)
      m_format.interval = static_cast<REFERENCE_TIME>(std::uint64_t{f.numerator} * kUnitsPerSecond / f.denominator);
  }

  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (const int error = device.Ioctl(VIDIOC_REQBUFS, &request); error != 0) return HresultFromErrno(error);
  if (request.count == 0) return E_OUTOFMEMORY;
  m_mappings.assign(request.count, Mapping{});
  for (std::uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (const int error = device.Ioctl(VIDIOC_QUERYBUF, &b); error != 0) return HresultFromErrno(error);
    void* data = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, device.fd(), b.m.offset);
    if (data == MAP_FAILED) return HresultFromErrno(errno);
    m_mappings[i] = {data, b.length};
    if (const int error = device.Ioctl(VIDIOC_QBUF, &b); error != 0) return HresultFromErrno(error);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (const int error = device.Ioctl(VIDIOC_STREAMON, &type); error != 0) return HresultFromErrno(error);
  m_streaming = true;
  return S_OK;
}

void V4l2Pin::StopDevice() {
  const Device& device = m_filter->device();
  if (m_streaming) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    device.Ioctl(VIDIOC_STREAMOFF, &type);
    m_streaming = false;
  }
  for (const Mapping& m : m_mappings)
    if (m.data != MAP_FAILED) munmap(m.data, m.length);
  if (!m_mappings.empty()) {
    m_mappings.clear();
    v4l2_requestbuffers request{};
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    device.Ioctl(VIDIOC_REQBUFS, &request);
  }
}

HRESULT V4l2Pin::OnThreadStartPlay() {
  m_driver = m_format.pixelFormat == V4L2_PIX_FMT_MJPEG ? kernel::Minidriver::Open() : nullptr;
  m_first = true;
  return S_OK;
}

HRESULT V4l2Pin::NextBuffer(v4l2_buffer& buffer) {
  const Device& device = m_filter->device();
  while (!StopRequested()) {
    pollfd fds[2] = {{device.fd(), POLLIN, 0}, {m_wake, POLLIN, 0}};
    const int ready = poll(fds, 2, kPollMilliseconds);
    if (ready < 0 && errno != EINTR) return E_FAIL;
    if (ready <= 0 || StopRequested() || (fds[1].revents & POLLIN)) continue;
    buffer = {};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    const int error = device.Ioctl(VIDIOC_DQBUF, &buffer);
    if (error == 0) {
      if (buffer.index < m_mappings.size()) return S_OK;
      continue;  // not a buffer of ours: nothing to give back
    }
    if (error == EAGAIN) {
      // An error condition with nothing to take: wait for the stop, not in a spin.
      if (fds[0].revents & (POLLERR | POLLHUP)) poll(&fds[1], 1, kPollMilliseconds);
      continue;
    }
    // Unplugged (ENODEV) or the driver gave up on it (EIO after a reset).
    if (error == ENODEV || error == ENXIO || error == EIO) {
      m_filter->ReportLost();
      return E_ABORT;
    }
    return HresultFromErrno(error);
  }
  return E_ABORT;
}

void V4l2Pin::Requeue(v4l2_buffer& buffer) {
  if (m_filter->device().Ioctl(VIDIOC_QBUF, &buffer) == ENODEV) m_filter->ReportLost();
}

bool V4l2Pin::Convert(const v4l2_buffer& buffer, BYTE* out) {
  const Mapping& m = m_mappings[buffer.index];
  const std::size_t used = std::min<std::size_t>(buffer.bytesused, m.length);
  const auto* data = static_cast<const std::uint8_t*>(m.data);
  if (m_format.pixelFormat == V4L2_PIX_FMT_MJPEG)
    return m_driver->ProcessFrame({data, used}, out, m_format.width, m_format.height, m_filter->Plan().NextFrame());
  // YUYV is YUY2: lines copied without the driver's padding.
  const std::size_t line = static_cast<std::size_t>(m_format.width) * 2;
  if (used < m_bytesPerLine * static_cast<std::size_t>(m_format.height - 1) + line) return false;
  for (int y = 0; y < m_format.height; ++y)
    std::memcpy(out + line * static_cast<std::size_t>(y), data + std::size_t{m_bytesPerLine} * y, line);
  return true;
}

HRESULT V4l2Pin::FillBuffer(IMediaSample* sample) {
  v4l2_buffer buffer{};
  if (const HRESULT hr = NextBuffer(buffer); hr != S_OK) return hr;
  // Frames the driver never handed over show as gaps in its count.
  if (!m_first && buffer.sequence > m_lastSequence + 1) m_dropped += buffer.sequence - m_lastSequence - 1;
  m_first = false;
  m_lastSequence = buffer.sequence;

  BYTE* out = nullptr;
  sample->GetPointer(&out);
  const long bytes = static_cast<long>(FrameBytes(MEDIASUBTYPE_YUY2, m_format.width, m_format.height));
  bool good = sample->GetSize() >= bytes && !(buffer.flags & V4L2_BUF_FLAG_ERROR);
  good = good && Convert(buffer, out);
  // The moment the sensor took it, on the graph clock: the driver's monotonic
  // stamp is the steady clock's.
  Clock::time_point taken = Clock::now();
  if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC &&
      (buffer.timestamp.tv_sec || buffer.timestamp.tv_usec))
    taken = Clock::time_point(std::chrono::seconds(buffer.timestamp.tv_sec) +
                              std::chrono::microseconds(buffer.timestamp.tv_usec));
  Requeue(buffer);
  if (!good) {
    ++m_dropped;  // never delivered half-decoded
    return S_FALSE;
  }
  if (Held()) return S_FALSE;
  sample->SetActualDataLength(bytes);
  const REFERENCE_TIME start = ClockTime(taken) - m_filter->StartTime();
  const REFERENCE_TIME end = start + m_format.interval;
  sample->SetTime(&start, &end);
  sample->SetSyncPoint(TRUE);
  ++m_delivered;
  return S_OK;
}

HRESULT V4l2Pin::SetFormat(AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  const CMediaType mt(*type);
  REFERENCE_TIME interval = 0;
  const Capability* cap = Match(mt, &interval);
  if (!cap) return VFW_E_INVALIDMEDIATYPE;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  m_filter->SetCurrent(m_filter->Choose(*cap, interval));
  // A connected pin takes the new format through a reconnection by its graph.
  if (IsConnected() && m_filter->GetFilterGraph()) return m_filter->GetFilterGraph()->Reconnect(this);
  return S_OK;
}

HRESULT V4l2Pin::GetFormat(AM_MEDIA_TYPE** type) {
  if (!type) return E_POINTER;
  CMediaType mt;
  if (IsConnected()) {
    mt = CurrentMediaType();
  } else {
    mt = TypeOf(m_filter->Current());
  }
  *type = CreateMediaType(mt.Ptr());
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT V4l2Pin::GetNumberOfCapabilities(int* count, int* capsBytes) {
  if (!count || !capsBytes) return E_POINTER;
  *count = static_cast<int>(m_filter->capabilities().size());
  *capsBytes = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT V4l2Pin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) {
  if (!type || !caps) return E_POINTER;
  const auto& all = m_filter->capabilities();
  if (index < 0 || index >= static_cast<int>(all.size())) return S_FALSE;
  const Capability& cap = all[static_cast<std::size_t>(index)];
  const CMediaType mt = VideoType(MEDIASUBTYPE_YUY2, cap.width, cap.height, cap.intervals.front());
  *type = CreateMediaType(mt.Ptr());
  if (!*type) return E_OUTOFMEMORY;
  VIDEO_STREAM_CONFIG_CAPS c{};
  c.guid = FORMAT_VideoInfo;
  c.InputSize = c.MinOutputSize = c.MaxOutputSize = {cap.width, cap.height};
  c.MinFrameInterval = cap.intervals.front();
  c.MaxFrameInterval = cap.intervals.back();
  std::memcpy(caps, &c, sizeof c);
  return S_OK;
}

// Binds a camera: a node that cannot be opened or is no camera fails with why.
HRESULT BindCamera(const CameraEntry& entry, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  auto* filter = new (std::nothrow) V4l2CameraFilter(entry);
  if (!filter) return E_OUTOFMEMORY;
  filter->NonDelegatingAddRef();
  HRESULT hr = filter->OpenResult();
  if (SUCCEEDED(hr)) hr = filter->NonDelegatingQueryInterface(iid, object);
  filter->NonDelegatingRelease();
  return hr;
}

}  // namespace

std::vector<DeviceEntry> CamerasOf(REFGUID category) {
  std::vector<DeviceEntry> entries;
  if (category != CLSID_VideoInputDeviceCategory) return entries;
  for (const CameraEntry& camera : ListCameras()) {
    DeviceEntry e;
    e.category = category;
    e.friendlyName = camera.friendlyName;
    e.devicePath = camera.devicePath;
    e.displayName = u"@device:pnp:" + camera.devicePath;
    e.bind = [camera](REFIID iid, void** object) { return BindCamera(camera, iid, object); };
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace zel::media::v4l2
