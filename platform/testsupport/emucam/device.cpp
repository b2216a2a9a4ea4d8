// The emulated camera's V4L2 behaviour, modelled on what a USB video class
// driver answers: discrete sizes and intervals, the nearest size on S_FMT,
// integer controls clamped and menu controls checked, EBUSY for a second
// file touching a queue it does not own.
#include "platform/testsupport/emucam/device.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>

#include "platform/testsupport/emucam/picture.h"
#include "platform/testsupport/emucam/real.h"

namespace zel::emucam {
namespace {

// ReqBufs clamps the count asked for into this range and writes back what it gave: 1 becomes 2 and
// 20 becomes 8.
constexpr uint32_t kMinBuffers = 2;
constexpr uint32_t kMaxBuffers = 8;
constexpr int64_t kSecond = 1000000000;
// mmap takes offsets in whole pages, so each buffer must start on a multiple of this.
constexpr size_t kPage = 4096;

// Copies at most size - 1 bytes, so the zero fill always leaves a terminator: a 16-byte field
// holds 15 characters of a longer name. `size` must not be 0.
void CopyName(uint8_t* to, size_t size, const std::string& from) {
  std::memset(to, 0, size);
  std::memcpy(to, from.data(), std::min(size - 1, from.size()));
}

bool IsCapture(uint32_t type) { return type == V4L2_BUF_TYPE_VIDEO_CAPTURE; }

// The control classes a driver reports ahead of each class's controls.
struct ControlClass {
  uint32_t id;
  const char* name;
};
constexpr ControlClass kClasses[] = {{V4L2_CID_USER_CLASS, "User Controls"}, {V4L2_CID_CAMERA_CLASS, "Camera Controls"}};

// Classes appear in enumeration and can be subscribed to, but they have no entry in kControls, so
// FindControl returns -1 for them. Code that indexes by control has to rule them out first.
bool IsClass(uint32_t id) {
  return std::any_of(std::begin(kClasses), std::end(kClasses), [&](const ControlClass& c) { return c.id == id; });
}

bool KnownControl(uint32_t id) { return IsClass(id) || FindControl(id) >= 0; }

// The first control or class with an id above `id`, or 0.
uint32_t NextControlId(uint32_t id) {
  // Merges the sorted control table with the classes. From 0 the User Controls class comes first,
  // as its id is below brightness; after the power line control the Camera Controls class comes
  // before auto exposure.
  const int next = NextControl(id);
  uint32_t best = next < 0 ? 0 : kControls[next].id;
  for (const ControlClass& c : kClasses) {
    if (c.id > id && (best == 0 || c.id < best)) {
      best = c.id;
    }
  }
  return best;
}

// The ioctls Device::Ioctl answers.
bool Answers(unsigned int request) {
  // Keep this in step with the second switch in Ioctl. A request handled there but absent here
  // would reach its handler with a null argument and be dereferenced, where the caller should get
  // EFAULT.
  static constexpr unsigned int kRequests[] = {
      VIDIOC_QUERYCAP,     VIDIOC_ENUM_FMT,       VIDIOC_G_FMT,         VIDIOC_S_FMT,
      VIDIOC_TRY_FMT,      VIDIOC_G_PARM,         VIDIOC_S_PARM,        VIDIOC_REQBUFS,
      VIDIOC_QUERYBUF,     VIDIOC_QBUF,           VIDIOC_DQBUF,         VIDIOC_STREAMON,
      VIDIOC_STREAMOFF,    VIDIOC_QUERYCTRL,      VIDIOC_QUERY_EXT_CTRL, VIDIOC_QUERYMENU,
      VIDIOC_G_CTRL,       VIDIOC_S_CTRL,         VIDIOC_G_EXT_CTRLS,   VIDIOC_S_EXT_CTRLS,
      VIDIOC_TRY_EXT_CTRLS, VIDIOC_ENUM_FRAMESIZES, VIDIOC_ENUM_FRAMEINTERVALS, VIDIOC_ENUMINPUT,
      VIDIOC_G_INPUT,      VIDIOC_S_INPUT,        VIDIOC_G_PRIORITY,    VIDIOC_S_PRIORITY,
      VIDIOC_SUBSCRIBE_EVENT, VIDIOC_UNSUBSCRIBE_EVENT, VIDIOC_DQEVENT,
  };
  return std::find(std::begin(kRequests), std::end(kRequests), request) != std::end(kRequests);
}

constexpr size_t kMaxEvents = 64;  // per open file; the oldest goes first, as the driver's ring

}  // namespace

// The same clock stamps the frames and times the readiness timers, so the values can be compared
// directly.
int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// The order matters: ENUM_FMT reports it, and SetFmt falls back on entry 0. A size carries a
// single frame rate, which Parm and EnumFrameIntervals rely on.
const std::vector<PixelFormat>& Formats() {
  static const std::vector<PixelFormat> formats = {
      {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", V4L2_FMT_FLAG_COMPRESSED, {{640, 480, 30}, {1280, 720, 30}, {1920, 1080, 30}}},
      {V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", 0, {{640, 480, 30}, {1280, 720, 10}}},
  };
  return formats;
}

// `values_` runs parallel to kControls: the value at an index belongs to the control at that
// index.
Device::Device(DeviceConfig config) : config_(std::move(config)) {
  for (int i = 0; i < kControlCount; ++i) {
    values_[i] = kControls[i].default_value;
  }
}

// Unmaps and closes the emulator's own side of the buffers.
Device::~Device() { FreeBuffers(); }

// Assigning a fresh OpenFile drops the priority, subscriptions and events that an earlier file
// with the same number may have left.
void Device::Opened(int fd) { files_[fd] = OpenFile{}; }

// At 30 frames a second and a scale of 2 this gives 16666666 ns, the fraction cut off. The scale
// is not shown to the caller, as Parm still reports 1/30.
int64_t Device::PeriodNs() const {
  const FrameSize& size = Formats()[format_].sizes[size_];
  return static_cast<int64_t>(static_cast<double>(kSecond) / size.fps / config_.fps_scale);
}

uint32_t Device::SizeImage() const {
  // MJPEG buffers are sized as the camera's largest frame, which USB cameras
  // report as two bytes a pixel; YUYV frames are exactly that.
  const FrameSize& size = Formats()[format_].sizes[size_];
  return size.width * size.height * 2;
}

// Returns 0 or a positive errno value. The order of the checks decides which error wins: a missing
// device first, then a null argument, then priority, and only then the request's own rules.
int Device::Ioctl(int fd, unsigned int request, void* arg) {
  if (unplugged()) {
    return ENODEV;
  }
  // The kernel copies the argument of every ioctl it knows in or out: a
  // null one is a bad address (an unknown code is ENOTTY all the same).
  if (arg == nullptr && _IOC_SIZE(request) != 0 && Answers(request)) {
    return EFAULT;
  }
  // Requests that change the device are refused while another file has a higher priority. QBUF and
  // DQBUF are not among them, so a file that is already streaming can go on passing buffers.
  switch (request) {
    case VIDIOC_S_FMT:
    case VIDIOC_S_PARM:
    case VIDIOC_REQBUFS:
    case VIDIOC_CREATE_BUFS:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
    case VIDIOC_S_CTRL:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_S_INPUT:
    case VIDIOC_S_PRIORITY:
      if (Outranked(fd)) {
        return EBUSY;
      }
      break;
    default:
      break;
  }
  // Frames are made on demand: each call that gets this far first fills the buffers for the time
  // that has passed. It must precede the dispatch, or DQBUF and QUERYBUF would answer from an old
  // state.
  ProduceFrames();
  switch (request) {
    case VIDIOC_QUERYCAP: return QueryCap(arg);
    case VIDIOC_ENUM_FMT: return EnumFmt(arg);
    case VIDIOC_G_FMT: return GetFmt(arg);
    case VIDIOC_S_FMT: return SetFmt(fd, arg, true);
    case VIDIOC_TRY_FMT: return SetFmt(fd, arg, false);
    case VIDIOC_G_PARM: return Parm(fd, arg, false);
    case VIDIOC_S_PARM: return Parm(fd, arg, true);
    case VIDIOC_REQBUFS: return ReqBufs(fd, arg);
    case VIDIOC_QUERYBUF: return QueryBuf(fd, arg);
    case VIDIOC_QBUF: return QBuf(fd, arg);
    case VIDIOC_DQBUF: return DQBuf(fd, arg);
    case VIDIOC_STREAMON: return StreamOn(fd, arg);
    case VIDIOC_STREAMOFF: return StreamOff(fd, arg);
    case VIDIOC_QUERYCTRL: return QueryCtrl(arg);
    case VIDIOC_QUERY_EXT_CTRL: return QueryExtCtrl(arg);
    case VIDIOC_QUERYMENU: return QueryMenu(arg);
    case VIDIOC_G_CTRL: return GetCtrl(arg);
    case VIDIOC_S_CTRL: return SetCtrl(fd, arg);
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS: return ExtCtrls(fd, request, arg);
    case VIDIOC_ENUM_FRAMESIZES: return EnumFrameSizes(arg);
    case VIDIOC_ENUM_FRAMEINTERVALS: return EnumFrameIntervals(arg);
    case VIDIOC_G_PRIORITY: {
      // The answer is the highest priority among all open files, not the caller's own.
      uint32_t highest = V4L2_PRIORITY_UNSET;
      for (const auto& [id, file] : files_) {
        highest = std::max(highest, file.priority);
      }
      *static_cast<uint32_t*>(arg) = highest;
      return 0;
    }
    case VIDIOC_S_PRIORITY: return SetPriority(fd, arg);
    case VIDIOC_ENUMINPUT: {
      auto* input = static_cast<v4l2_input*>(arg);
      if (input->index != 0) {
        return EINVAL;
      }
      // The struct carries both question and answer, so the index is saved before the struct is
      // cleared. The other enumeration handlers do the same.
      const uint32_t index = input->index;
      std::memset(input, 0, sizeof(*input));
      input->index = index;
      CopyName(input->name, sizeof(input->name), "Camera 1");
      input->type = V4L2_INPUT_TYPE_CAMERA;
      return 0;
    }
    case VIDIOC_SUBSCRIBE_EVENT: return Subscribe(fd, arg);
    case VIDIOC_UNSUBSCRIBE_EVENT: return Unsubscribe(fd, arg);
    case VIDIOC_DQEVENT: return DequeueEvent(fd, arg);
    case VIDIOC_G_INPUT: *static_cast<int*>(arg) = 0; return 0;
    case VIDIOC_S_INPUT: return *static_cast<int*>(arg) == 0 ? 0 : EINVAL;
    default: return ENOTTY;
  }
}

int Device::EnumFrameSizes(void* arg) const {
  auto* fs = static_cast<v4l2_frmsizeenum*>(arg);
  // Copied out first because the memset below wipes the caller's question. An index past the last
  // size gives EINVAL, which ends the caller's enumeration.
  const uint32_t index = fs->index, fourcc = fs->pixel_format;
  for (const PixelFormat& format : Formats()) {
    if (format.fourcc == fourcc && index < format.sizes.size()) {
      std::memset(fs, 0, sizeof(*fs));
      fs->index = index;
      fs->pixel_format = fourcc;
      fs->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      fs->discrete.width = format.sizes[index].width;
      fs->discrete.height = format.sizes[index].height;
      return 0;
    }
  }
  return EINVAL;
}

int Device::EnumFrameIntervals(void* arg) const {
  auto* fi = static_cast<v4l2_frmivalenum*>(arg);
  const v4l2_frmivalenum asked = *fi;
  for (const PixelFormat& format : Formats()) {
    for (const FrameSize& size : format.sizes) {
      // Only index 0 can match, since a size has one interval. The size must match exactly; unlike
      // S_FMT, nothing is rounded to the nearest.
      if (format.fourcc == asked.pixel_format && size.width == asked.width && size.height == asked.height &&
          asked.index == 0) {
        std::memset(fi, 0, sizeof(*fi));
        fi->index = asked.index;
        fi->pixel_format = asked.pixel_format;
        fi->width = asked.width;
        fi->height = asked.height;
        fi->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        fi->discrete = {1, size.fps};
        return 0;
      }
    }
  }
  return EINVAL;
}

bool Device::Outranked(int fd) const {
  // A file that is not in the table counts as unset, the lowest rank. Equal ranks do not block
  // each other: two files at INTERACTIVE may both set controls, but once one holds RECORD the
  // other gets EBUSY.
  const auto own = files_.find(fd);
  const uint32_t mine = own == files_.end() ? uint32_t{V4L2_PRIORITY_UNSET} : own->second.priority;
  return std::any_of(files_.begin(), files_.end(), [&](const auto& f) { return f.second.priority > mine; });
}

int Device::SetPriority(int fd, void* arg) {
  const uint32_t priority = *static_cast<uint32_t*>(arg);
  // UNSET is refused, so a file that has chosen a priority cannot go back to having none. Ioctl
  // has already turned away a caller that is outranked.
  if (priority != V4L2_PRIORITY_BACKGROUND && priority != V4L2_PRIORITY_INTERACTIVE &&
      priority != V4L2_PRIORITY_RECORD) {
    return EINVAL;
  }
  files_[fd].priority = priority;
  return 0;
}

v4l2_event Device::ControlEvent(uint32_t id, uint32_t changes) const {
  // Going through QueryCtrl keeps the flags and range in an event identical to what a query would
  // answer now, the inactive flag of the exposure time included.
  v4l2_queryctrl query{};
  query.id = id;
  QueryCtrl(&query);
  v4l2_event event{};
  event.type = V4L2_EVENT_CTRL;
  event.id = id;
  event.u.ctrl.changes = changes;
  event.u.ctrl.type = query.type;
  const int index = FindControl(id);
  // A class has no slot in `values_`, so it reports 0.
  event.u.ctrl.value = index < 0 ? 0 : values_[index];
  event.u.ctrl.flags = query.flags;
  event.u.ctrl.minimum = query.minimum;
  event.u.ctrl.maximum = query.maximum;
  event.u.ctrl.step = query.step;
  event.u.ctrl.default_value = query.default_value;
  return event;
}

namespace {
// A control's events merge into the one still queued, as a driver keeps
// one event a control: the latest state, with every kind of change since.
void QueueEvent(std::deque<v4l2_event>& events, const v4l2_event& event) {
  for (v4l2_event& queued : events) {
    if (queued.type == event.type && queued.id == event.id) {
      // Only the kinds of change add up; the rest is the newest state. A value change followed by
      // a flags change leaves one event with both bits, at the older event's place in the queue.
      const uint32_t changes = queued.u.ctrl.changes | event.u.ctrl.changes;
      queued.u.ctrl = event.u.ctrl;
      queued.u.ctrl.changes = changes;
      return;
    }
  }
  if (events.size() == kMaxEvents) {
    events.pop_front();
  }
  events.push_back(event);
}
}  // namespace

// `from` is the file that made the change. It hears of its own change only if it subscribed with
// ALLOW_FEEDBACK. Passing -1 matches no file, so all subscribers are told. The new value must be
// stored before the call, because ControlEvent reads it.
void Device::Notify(int from, uint32_t id, uint32_t changes) {
  for (auto& [fd, file] : files_) {
    for (const Subscription& subscription : file.subscriptions) {
      if (subscription.id == id && (fd != from || (subscription.flags & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK))) {
        QueueEvent(file.events, ControlEvent(id, changes));
      }
    }
  }
}

int Device::Subscribe(int fd, void* arg) {
  auto* sub = static_cast<v4l2_event_subscription*>(arg);
  // Control events are the only kind offered, and the id must name a control or a class.
  if (sub->type != V4L2_EVENT_CTRL || !KnownControl(sub->id)) {
    return EINVAL;
  }
  OpenFile& file = files_[fd];
  for (const Subscription& s : file.subscriptions) {
    // A second subscription to the same id succeeds but changes nothing: the first one's flags
    // stay and no initial event is sent again.
    if (s.id == sub->id) {
      return 0;
    }
  }
  file.subscriptions.push_back({sub->id, sub->flags});
  // A class has no value to report.
  if ((sub->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) && !IsClass(sub->id)) {
    QueueEvent(file.events, ControlEvent(sub->id, V4L2_EVENT_CTRL_CH_VALUE | V4L2_EVENT_CTRL_CH_FLAGS));
  }
  return 0;
}

int Device::Unsubscribe(int fd, void* arg) {
  const auto* sub = static_cast<const v4l2_event_subscription*>(arg);
  OpenFile& file = files_[fd];
  const bool all = sub->type == V4L2_EVENT_ALL;
  if (!all && sub->type != V4L2_EVENT_CTRL) {
    return 0;
  }
  // Events still queued for the id go along with its subscription, so none arrives after the
  // caller has unsubscribed.
  std::erase_if(file.subscriptions, [&](const Subscription& s) { return all || s.id == sub->id; });
  std::erase_if(file.events, [&](const v4l2_event& e) { return all || e.id == sub->id; });
  return 0;
}

int Device::DequeueEvent(int fd, void* arg) {
  OpenFile& file = files_[fd];
  if (file.events.empty()) {
    return EAGAIN;  // ENOENT for a non-blocking file; a blocking one waits in the interposer
  }
  auto* event = static_cast<v4l2_event*>(arg);
  *event = file.events.front();
  file.events.pop_front();
  // Set after the pop, so it counts the events still waiting behind this one: the last event
  // reports 0.
  event->pending = static_cast<uint32_t>(file.events.size());
  // Numbered as events are taken out, not as they are queued, so merged events leave no gap in the
  // sequence.
  event->sequence = file.sequence++;
  clock_gettime(CLOCK_MONOTONIC, &event->timestamp);
  return 0;
}

bool Device::EventsPending(int fd) const {
  // Uses find rather than the index operator, which would add an entry for an unknown file.
  const auto it = files_.find(fd);
  return it != files_.end() && !it->second.events.empty();
}

int Device::QueryCap(void* arg) const {
  auto* cap = static_cast<v4l2_capability*>(arg);
  std::memset(cap, 0, sizeof(*cap));
  CopyName(cap->driver, sizeof(cap->driver), config_.driver);
  CopyName(cap->card, sizeof(cap->card), config_.card);
  CopyName(cap->bus_info, sizeof(cap->bus_info), config_.bus);
  cap->version = (6u << 16) | (1u << 8);
  cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
  // DEVICE_CAPS tells the caller that device_caps is filled in, so the flag belongs in this field
  // and not in device_caps itself.
  cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
  return 0;
}

int Device::EnumFmt(void* arg) const {
  auto* desc = static_cast<v4l2_fmtdesc*>(arg);
  if (!IsCapture(desc->type) || desc->index >= Formats().size()) {
    return EINVAL;
  }
  const PixelFormat& format = Formats()[desc->index];
  const uint32_t index = desc->index;
  std::memset(desc, 0, sizeof(*desc));
  desc->index = index;
  desc->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  desc->flags = format.flags;
  CopyName(desc->description, sizeof(desc->description), format.description);
  desc->pixelformat = format.fourcc;
  return 0;
}

int Device::GetFmt(void* arg) const {
  auto* f = static_cast<v4l2_format*>(arg);
  if (!IsCapture(f->type)) {
    return EINVAL;
  }
  const PixelFormat& format = Formats()[format_];
  const FrameSize& size = format.sizes[size_];
  // Clears just the pixel part, so the caller's `type` survives.
  std::memset(&f->fmt.pix, 0, sizeof(f->fmt.pix));
  f->fmt.pix.width = size.width;
  f->fmt.pix.height = size.height;
  f->fmt.pix.pixelformat = format.fourcc;
  f->fmt.pix.field = V4L2_FIELD_NONE;
  f->fmt.pix.bytesperline = format.fourcc == V4L2_PIX_FMT_YUYV ? size.width * 2 : 0;
  f->fmt.pix.sizeimage = SizeImage();
  f->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
  if (config_.yuyv_full_range && format.fourcc == V4L2_PIX_FMT_YUYV) {
    f->fmt.pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;  // the extended fields hold something
    f->fmt.pix.quantization = V4L2_QUANTIZATION_FULL_RANGE;
  }
  return 0;
}

int Device::SetFmt(int fd, void* arg, bool apply) {
  auto* f = static_cast<v4l2_format*>(arg);
  if (!IsCapture(f->type)) {
    return EINVAL;
  }
  // An unknown pixel format falls back on the first, as the driver does.
  size_t format = 0;
  for (size_t i = 0; i < Formats().size(); ++i) {
    if (Formats()[i].fourcc == f->fmt.pix.pixelformat) {
      format = i;
    }
  }
  // Nearest by the area the two rectangles do not share.
  size_t best = 0;
  uint64_t best_distance = UINT64_MAX;
  const uint64_t w = f->fmt.pix.width, h = f->fmt.pix.height;
  for (size_t i = 0; i < Formats()[format].sizes.size(); ++i) {
    const FrameSize& size = Formats()[format].sizes[i];
    const uint64_t shared = std::min<uint64_t>(w, size.width) * std::min<uint64_t>(h, size.height);
    // Both areas less twice the overlap. For 800x600, the size 640x480 scores 480000 + 307200 -
    // 614400 = 172800 and 1280x720 scores 441600, so 640x480 wins. A request of 0x0 scores each
    // size's full area and gets the smallest. On a tie the earlier size stays.
    const uint64_t distance = w * h + uint64_t{size.width} * size.height - 2 * shared;
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  if (apply) {
    // The buffers are sized for the current format, so they must be released with REQBUFS and a
    // count of 0 before the format may change, even when the stream is stopped.
    if (ForeignOwner(fd) || !buffers_.empty()) {
      return EBUSY;
    }
    format_ = format;
    size_ = best;
    return GetFmt(arg);
  }
  // TRY_FMT borrows the device's state so that GetFmt can describe the candidate, then puts it
  // back. Both fields must be restored together, since the size index is valid only within its own
  // format.
  const size_t saved_format = format_, saved_size = size_;
  format_ = format;
  size_ = best;
  GetFmt(arg);
  format_ = saved_format;
  size_ = saved_size;
  return 0;
}

int Device::Parm(int fd, void* arg, bool set) {
  auto* parm = static_cast<v4l2_streamparm*>(arg);
  if (!IsCapture(parm->type)) {
    return EINVAL;
  }
  // Reading the rate is open to all files; setting it needs a stopped stream and no other owner.
  if (set && (ForeignOwner(fd) || streaming_)) {
    return EBUSY;
  }
  // Each size has one interval, so the nearest supported is always it.
  const FrameSize& size = Formats()[format_].sizes[size_];
  std::memset(&parm->parm.capture, 0, sizeof(parm->parm.capture));
  parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
  parm->parm.capture.timeperframe = {1, size.fps};
  return 0;
}

// Also the clean-up for a ReqBufs that fails halfway, so it must cope with a memfd that has no
// mapping yet. It leaves `streaming_` alone: Closed stops the stream first, and ReqBufs refuses to
// run while it is on.
void Device::FreeBuffers() {
  if (memory_ != nullptr) {
    RealMunmap(memory_, memory_size_);
  }
  if (memfd_ != -1) {
    RealClose(memfd_);
  }
  memory_ = nullptr;
  memfd_ = -1;
  memory_size_ = 0;
  buffers_.clear();
  queued_.clear();
  done_.clear();
  // Gives up ownership too, so another file may now request buffers.
  owner_ = -1;
}

int Device::ReqBufs(int fd, void* arg) {
  auto* req = static_cast<v4l2_requestbuffers*>(arg);
  if (!IsCapture(req->type) || req->memory != V4L2_MEMORY_MMAP) {
    return EINVAL;
  }
  // Applies to a count of 0 as well: the owner has to call STREAMOFF before it can release its
  // buffers.
  if (ForeignOwner(fd) || streaming_) {
    return EBUSY;
  }
  // Freed buffers stay mapped where the caller mapped them (the memfd keeps them).
  req->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
  // No cache hints: the memory is coherent, so the flag does not stick.
  req->flags = 0;
  std::memset(req->reserved, 0, sizeof(req->reserved));
  // The old set goes first, whatever follows. If a later step fails, the caller is left with no
  // buffers, not with the previous ones.
  FreeBuffers();
  if (req->count == 0) {
    return 0;
  }
  // Tested after the release above, so a caller can still free its buffers with a count of 0 while
  // this error is configured.
  if (config_.streamon_error != 0) {
    return config_.streamon_error;
  }
  const uint32_t count = std::clamp(req->count, kMinBuffers, kMaxBuffers);
  buffer_length_ = SizeImage();
  // Rounds up to whole pages. A 1920x1080 frame takes 4147200 bytes, or 1012.5 pages, so the
  // stride is 1013 pages, 4149248 bytes; a 640x480 frame fills exactly 150 pages and needs no
  // padding.
  buffer_stride_ = (buffer_length_ + kPage - 1) / kPage * kPage;
  // The buffers live in a memfd so that the caller's mmap of the device is a
  // second mapping of the very pages the emulator writes.
  memfd_ = memfd_create("emucam-buffers", MFD_CLOEXEC);
  if (memfd_ == -1) {
    return ENOMEM;
  }
  memory_size_ = buffer_stride_ * count;
  if (ftruncate(memfd_, static_cast<off_t>(memory_size_)) != 0) {
    FreeBuffers();
    return ENOMEM;
  }
  void* memory = RealMmap(nullptr, memory_size_, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0);
  if (memory == MAP_FAILED) {
    memory_ = nullptr;
    FreeBuffers();
    return ENOMEM;
  }
  memory_ = static_cast<uint8_t*>(memory);
  buffers_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The same number is the buffer's place in the memfd and the offset QUERYBUF hands out for
    // mmap, so MapTarget need not translate it.
    buffers_[i].offset = i * buffer_stride_;
  }
  // Ownership is taken last, after the steps that can fail.
  owner_ = fd;
  req->count = count;
  return 0;
}

void Device::FillBufferInfo(size_t index, void* arg) const {
  auto* b = static_cast<v4l2_buffer*>(arg);
  const Buffer& buffer = buffers_[index];
  // Clears the caller's struct, the index included, so handlers must have read what they need from
  // it before calling this.
  std::memset(b, 0, sizeof(*b));
  b->index = static_cast<uint32_t>(index);
  b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b->memory = V4L2_MEMORY_MMAP;
  b->m.offset = static_cast<uint32_t>(buffer.offset);
  b->length = buffer_length_;
  b->field = V4L2_FIELD_NONE;
  b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
  if (buffer.state == BufferState::kQueued) {
    b->flags |= V4L2_BUF_FLAG_QUEUED;
  } else if (buffer.state == BufferState::kDone) {
    b->flags |= V4L2_BUF_FLAG_DONE;
  }
  // A queued buffer has no frame yet, so its size, sequence and time stay zero rather than showing
  // those of the previous frame.
  if (buffer.state != BufferState::kQueued) {
    b->bytesused = buffer.bytesused;
    b->sequence = buffer.sequence;
    // Split into seconds and microseconds: 2033333333 ns becomes 2 s and 33333 us.
    b->timestamp.tv_sec = buffer.timestamp_ns / kSecond;
    b->timestamp.tv_usec = (buffer.timestamp_ns % kSecond) / 1000;
  }
}

int Device::QueryBuf(int fd, void* arg) const {
  auto* b = static_cast<v4l2_buffer*>(arg);
  if (!IsCapture(b->type) || ForeignOwner(fd) || b->index >= buffers_.size()) {
    return EINVAL;
  }
  FillBufferInfo(b->index, arg);
  return 0;
}

int Device::QBuf(int fd, void* arg) {
  auto* b = static_cast<v4l2_buffer*>(arg);
  if (ForeignOwner(fd)) {
    return EBUSY;
  }
  // The state check keeps a buffer from being queued twice, which would put its index in `queued_`
  // more than once and let a later frame overwrite one the caller is reading.
  if (!IsCapture(b->type) || b->memory != V4L2_MEMORY_MMAP || b->index >= buffers_.size() ||
      buffers_[b->index].state != BufferState::kDequeued) {
    return EINVAL;
  }
  buffers_[b->index].state = BufferState::kQueued;
  // Allowed before STREAMON, so that the first frame has a buffer to go to. Buffers are filled in
  // the order they were queued.
  queued_.push_back(b->index);
  FillBufferInfo(b->index, arg);
  return 0;
}

int Device::DQBuf(int fd, void* arg) {
  auto* b = static_cast<v4l2_buffer*>(arg);
  if (ForeignOwner(fd)) {
    return EBUSY;
  }
  // A stopped stream is an error and not EAGAIN: no frame will come, so a caller must not be made
  // to wait for one.
  if (!IsCapture(b->type) || b->memory != V4L2_MEMORY_MMAP || !streaming_) {
    return EINVAL;
  }
  if (done_.empty()) {
    return EAGAIN;  // a blocking file waits in the interposer, without its lock
  }
  // The oldest finished frame goes out first. From here the buffer is the caller's, and the
  // emulator will not write to it until QBUF returns it.
  const size_t index = done_.front();
  done_.pop_front();
  buffers_[index].state = BufferState::kDequeued;
  FillBufferInfo(index, arg);
  return 0;
}

int Device::StreamOn(int fd, void* arg) {
  if (!IsCapture(*static_cast<int*>(arg))) {
    return EINVAL;
  }
  if (ForeignOwner(fd)) {
    return EBUSY;
  }
  if (config_.streamon_error != 0) {
    return config_.streamon_error;
  }
  if (buffers_.empty()) {
    return EINVAL;
  }
  // A second STREAMON succeeds without touching the clock; starting it again would send the
  // sequence numbers back to 0.
  if (streaming_) {
    return 0;
  }
  streaming_ = true;
  // These three fields fix the stream's timeline: frame n is due at start_ns_ + (n + 1) *
  // period_ns_, so the first comes one period after the start. ProduceFrames, FillBuffer,
  // ArmReadiness, PollEvents and WaitHint all count from them and must agree.
  start_ns_ = MonotonicNs();
  period_ns_ = PeriodNs();
  next_frame_ = 0;
  return 0;
}

// Returns the buffers to the caller, finished but unread frames included. They stay allocated and
// owned, so streaming again takes new QBUF calls but no new REQBUFS.
void Device::StopStreaming() {
  streaming_ = false;
  queued_.clear();
  done_.clear();
  for (Buffer& buffer : buffers_) {
    buffer.state = BufferState::kDequeued;
  }
}

// The fd itself is readable exactly when poll would say so (near enough: a
// due frame with no buffer to go to wakes it once), so callers that wait on
// it natively (epoll, ppoll in an event loop) neither sleep through a frame
// nor spin. Re-arming a timerfd discards its pending expirations.
void Device::SyncReadiness(int fd) const {
  ArmReadiness(fd);
  // A call on one file can finish frames or change the timing for the file that owns the queue, so
  // the owner's timer is set again too.
  if (owner_ != -1 && owner_ != fd) {
    ArmReadiness(owner_);
  }
}

// `timer` is the file descriptor itself, which must be a timerfd on the monotonic clock, since the
// due time is absolute on that clock. No interval is set, so it fires once for each arming.
void Device::ArmReadiness(int timer) const {
  itimerspec when{};  // disarmed: not readable
  int flags = 0;
  if (unplugged() || (timer == owner_ && !done_.empty())) {
    // One nanosecond and not zero, because a zero value would disarm the timer.
    when.it_value = {0, 1};  // readable at once
  } else if (timer == owner_ && streaming_) {
    // The time of the next frame not yet made. If it has already passed, an absolute timer expires
    // at once.
    const int64_t due = start_ns_ + static_cast<int64_t>(next_frame_ + 1) * period_ns_;
    when.it_value = {due / kSecond, due % kSecond};
    flags = TFD_TIMER_ABSTIME;
  }
  timerfd_settime(timer, flags, &when, nullptr);
}

int Device::StreamOff(int fd, void* arg) {
  if (!IsCapture(*static_cast<int*>(arg))) {
    return EINVAL;
  }
  if (ForeignOwner(fd)) {
    return EBUSY;
  }
  StopStreaming();
  return 0;
}

void Device::ProduceFrames() {
  if (!streaming_ || unplugged()) {
    return;
  }
  // Counts the periods completed since the start. At 33333333 ns a frame, 100 ms gives 3, so
  // frames 0, 1 and 2 are due.
  const uint64_t due = static_cast<uint64_t>((MonotonicNs() - start_ns_) / period_ns_);
  while (next_frame_ < due) {
    if (queued_.empty()) {
      // Skipping ahead keeps the sequence tied to time, so the caller sees the loss as a gap. With
      // two buffers queued and five frames due, frames 0 and 1 are stored and the next one stored
      // is number 5 or later.
      next_frame_ = due;  // nowhere to put them: the driver drops them
      break;
    }
    const uint64_t frame = next_frame_++;
    // With drop_every=3 frames 2, 5 and 8 are lost. The test comes before a buffer is taken, so
    // the waiting buffer serves the frame after the gap.
    if (config_.drop_every != 0 && (frame + 1) % config_.drop_every == 0) {
      continue;
    }
    const size_t index = queued_.front();
    queued_.pop_front();
    FillBuffer(buffers_[index], frame);
    buffers_[index].state = BufferState::kDone;
    done_.push_back(index);
  }
}

// Draws the frame and writes it straight into the shared pages, which the caller sees through its
// own mapping. The caller must have checked that streaming is on and the buffer was queued.
void Device::FillBuffer(Buffer& buffer, uint64_t frame) {
  const FrameSize& size = Formats()[format_].sizes[size_];
  const auto sequence = static_cast<uint32_t>(frame);
  const auto width = static_cast<int>(size.width), height = static_cast<int>(size.height);
  uint8_t* out = memory_ + buffer.offset;
  buffer.sequence = sequence;
  // The moment the frame was due, not the moment it was drawn, so timestamps stay evenly spaced
  // even when the caller polls late.
  buffer.timestamp_ns = start_ns_ + static_cast<int64_t>(frame + 1) * period_ns_;
  const std::vector<uint8_t> bgr = RenderEmucamFrame(sequence, width, height);
  if (Formats()[format_].fourcc == V4L2_PIX_FMT_YUYV) {
    BgrToYuyv(bgr.data(), width, height, out, config_.yuyv_full_range);
    // A YUYV frame fills the buffer exactly. The function ends here, so bad_frame and bad_every
    // affect MJPEG alone.
    buffer.bytesused = buffer_length_;
    return;
  }
  // Made at the first MJPEG frame and kept for later ones.
  if (!encoder_) {
    encoder_ = std::make_unique<MjpegEncoder>();
  }
  std::vector<uint8_t> jpeg = encoder_->Encode(bgr.data(), width, height);
  // Counts sensor frames, lost ones included: bad_every=4 spoils frames 3, 7 and 11. If drop_every
  // equals bad_every, the spoiled frames are exactly those ProduceFrames skips, and none reaches
  // the caller.
  if (config_.bad_every != 0 && (frame + 1) % config_.bad_every == 0) {
    if (config_.bad_frame == BadFrame::kTruncated) {
      jpeg.resize(jpeg.size() / 2);  // the transfer ended early: no EOI
    } else if (config_.bad_frame == BadFrame::kGarbage) {
      // Seeded by the sequence number alone, so a given frame number starts the same noise in each
      // run.
      uint32_t state = sequence * 2654435761u + 1;  // any deterministic noise will do
      for (uint8_t& byte : jpeg) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
      }
      jpeg.resize(jpeg.size() / 2);
    }
  }
  // The limit keeps an oversized picture from running into the next buffer's pages; it would
  // arrive cut off instead.
  const size_t used = std::min<size_t>(jpeg.size(), buffer_length_);
  std::memcpy(out, jpeg.data(), used);
  buffer.bytesused = static_cast<uint32_t>(used);
}

// Checks an mmap request against the buffers and hands back the descriptor to map in the device's
// place. `memfd` is written only when the result is 0, and it stays owned by the device, so the
// caller must not close it.
int Device::MapTarget(int fd, uint64_t offset, size_t length, int flags, int& memfd) const {
  if (unplugged()) {
    return ENODEV;
  }
  // A private mapping might not show the frames written later, so only shared ones are accepted.
  if (ForeignOwner(fd) || (flags & MAP_SHARED) == 0) {
    return EINVAL;
  }
  for (const Buffer& buffer : buffers_) {
    // The offset must be the exact start of a buffer. The length may run to the whole stride, so a
    // caller that rounds its length up to full pages still succeeds.
    if (buffer.offset == offset) {
      if (length == 0 || length > buffer_stride_) {
        return EINVAL;
      }
      memfd = memfd_;
      return 0;
    }
  }
  return EINVAL;
}

// Returns the events that are ready now. When a frame is still to come it also lowers
// `next_due_ns` to that frame's time, so a caller that passes one variable through several devices
// ends with the earliest. The caller must set it beforehand.
short Device::PollEvents(int fd, short events, int64_t& next_due_ns) {
  if (unplugged()) {
    return POLLERR | POLLHUP;
  }
  ProduceFrames();
  // Pending events raise POLLPRI whatever the queue's state.
  const short pri = (events & POLLPRI) != 0 && EventsPending(fd) ? POLLPRI : 0;
  // The queue answers only a caller that waits for frames: an error until
  // it streams with buffers, as the driver's queue.
  if ((events & (POLLIN | POLLRDNORM)) == 0) {
    return pri;
  }
  // With no buffer queued or finished, no frame could ever arrive, so the wait ends in an error
  // instead of lasting until the timeout.
  if (ForeignOwner(fd) || !streaming_ || (queued_.empty() && done_.empty())) {
    return static_cast<short>(POLLERR | pri);
  }
  if (!done_.empty()) {
    return static_cast<short>((events & (POLLIN | POLLRDNORM)) | pri);
  }
  next_due_ns = std::min(next_due_ns, start_ns_ + static_cast<int64_t>(next_frame_ + 1) * period_ns_);
  return pri;
}

// How long a blocked caller may sleep before looking again, in nanoseconds. Without a stream it is
// 10 ms; with one it lasts until the next frame, but at least 0.1 ms so that an overdue frame does
// not cause a busy loop.
int64_t Device::WaitHint() const {
  if (!streaming_) {
    return kSecond / 100;
  }
  const int64_t due = start_ns_ + static_cast<int64_t>(next_frame_ + 1) * period_ns_;
  return std::max<int64_t>(due - MonotonicNs(), 100000);
}

void Device::Closed(int fd) {
  // Only the owner's close ends the stream; another file closing leaves it running. The stream
  // must stop before the memory goes, or ProduceFrames could still find a queued buffer.
  if (owner_ == fd) {
    StopStreaming();
    FreeBuffers();
  }
  // Also takes the file's priority out of the comparison in Outranked, so lower-ranked files can
  // change the device again.
  files_.erase(fd);
}

int Device::QueryCtrl(void* arg) const {
  auto* q = static_cast<v4l2_queryctrl*>(arg);
  // With NEXT_CTRL the rest of the id is a starting point and the answer is the next higher one.
  // When none is left NextControlId gives 0, which is no known control, so the caller gets EINVAL
  // and its enumeration ends.
  const uint32_t id = (q->id & V4L2_CTRL_FLAG_NEXT_CTRL)
                          ? NextControlId(q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND))
                          : q->id;
  if (!KnownControl(id)) {
    return EINVAL;
  }
  std::memset(q, 0, sizeof(*q));
  q->id = id;
  for (const ControlClass& c : kClasses) {
    if (c.id == id) {
      q->type = V4L2_CTRL_TYPE_CTRL_CLASS;
      CopyName(q->name, sizeof(q->name), c.name);
      // Both flags together mark a heading that can be neither read nor set, matching the EACCES
      // from GetCtrl and SetCtrl.
      q->flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
      return 0;
    }
  }
  const ControlInfo& info = kControls[FindControl(id)];
  q->type = info.type;
  CopyName(q->name, sizeof(q->name), info.name);
  q->minimum = info.minimum;
  q->maximum = info.maximum;
  q->step = info.step;
  q->default_value = info.default_value;
  // Exposure time is the camera's own while it picks exposure itself.
  if (info.id == V4L2_CID_EXPOSURE_ABSOLUTE && values_[FindControl(V4L2_CID_EXPOSURE_AUTO)] != V4L2_EXPOSURE_MANUAL) {
    q->flags = V4L2_CTRL_FLAG_INACTIVE;
  }
  return 0;
}

int Device::QueryExtCtrl(void* arg) const {
  auto* q = static_cast<v4l2_query_ext_ctrl*>(arg);
  // Translates the older query into the wider struct, so both calls give the same answers. The
  // NEXT_CTRL flag passes through in the id, and plain.id comes back as the control that was
  // found.
  v4l2_queryctrl plain{};
  plain.id = q->id;
  if (const int error = QueryCtrl(&plain); error != 0) {
    return error;
  }
  std::memset(q, 0, sizeof(*q));
  q->id = plain.id;
  q->type = plain.type;
  std::memcpy(q->name, plain.name, sizeof(plain.name));
  q->minimum = plain.minimum;
  q->maximum = plain.maximum;
  q->step = static_cast<uint64_t>(plain.step);
  q->default_value = plain.default_value;
  q->flags = plain.flags;
  q->elem_size = sizeof(int32_t);
  q->elems = 1;
  return 0;
}

int Device::QueryMenu(void* arg) const {
  auto* m = static_cast<v4l2_querymenu*>(arg);
  const int index = FindControl(m->id);
  if (index < 0 || kControls[index].menu == nullptr) {
    return EINVAL;
  }
  const ControlInfo& info = kControls[index];
  // A gap answers EINVAL like an index out of range: auto exposure names 1 and 3 but refuses 0 and
  // 2, so a caller should try each index up to the maximum instead of stopping at the first error.
  if (m->index < static_cast<uint32_t>(info.minimum) || m->index > static_cast<uint32_t>(info.maximum) ||
      info.menu[m->index] == nullptr) {
    return EINVAL;
  }
  CopyName(m->name, sizeof(m->name), info.menu[m->index]);
  m->reserved = 0;
  return 0;
}

int Device::GetCtrl(void* arg) const {
  auto* c = static_cast<v4l2_control*>(arg);
  if (IsClass(c->id)) {
    return EACCES;  // a class is write-only
  }
  const int index = FindControl(c->id);
  if (index < 0) {
    return EINVAL;
  }
  c->value = values_[index];
  return 0;
}

// Expects a value that ValidateControl has accepted. An unchanged value returns early, so it
// raises no event and does not set `controls_changed_`.
void Device::StoreControl(int fd, int index, int32_t value) {
  if (values_[index] == value) {
    return;
  }
  // Read before the store, to be compared with the mode afterwards. Moving auto exposure from 3 to
  // manual makes the two differ, and the exposure time loses its inactive flag.
  const bool was_manual = values_[FindControl(V4L2_CID_EXPOSURE_AUTO)] == V4L2_EXPOSURE_MANUAL;
  values_[index] = value;
  controls_changed_ = true;
  Notify(fd, kControls[index].id, V4L2_EVENT_CTRL_CH_VALUE);
  // The exposure time turns active or inactive with the mode: every
  // subscriber hears of it, the one that changed the mode too.
  const bool manual = values_[FindControl(V4L2_CID_EXPOSURE_AUTO)] == V4L2_EXPOSURE_MANUAL;
  if (manual != was_manual) {
    Notify(-1, V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_EVENT_CTRL_CH_FLAGS);
  }
}

int Device::SetCtrl(int fd, void* arg) {
  auto* c = static_cast<v4l2_control*>(arg);
  if (IsClass(c->id)) {
    return EACCES;  // and read-only
  }
  const int index = FindControl(c->id);
  if (index < 0) {
    return EINVAL;
  }
  int32_t value = c->value;
  if (const int error = ValidateControl(kControls[index], value); error != 0) {
    return error;
  }
  // Tells the caller what was really set: asking for a brightness of 300 returns 255.
  c->value = value;
  StoreControl(fd, index, value);
  return 0;
}

// error_idx as the driver sets it: TRY names the failing control; G and S
// say `count` (nothing was touched), except that S names a control whose
// value was refused.
int Device::ExtCtrls(int fd, unsigned int request, void* arg) {
  auto* ext = static_cast<v4l2_ext_controls*>(arg);
  const bool get = request == VIDIOC_G_EXT_CTRLS;
  const bool apply = request == VIDIOC_S_EXT_CTRLS;
  const uint32_t which = ext->which;
  const bool defaults = which == V4L2_CTRL_WHICH_DEF_VAL;
  const bool by_class = which == V4L2_CTRL_CLASS_USER || which == V4L2_CTRL_CLASS_CAMERA;
  const auto fail = [&](uint32_t i, bool bad_value, int error) {
    // With three controls where the second is at fault, TRY reports 1. S reports 1 if the value
    // was refused but 3 if the id was unknown, and G reports 3.
    ext->error_idx = request == VIDIOC_TRY_EXT_CTRLS || (apply && bad_value) ? i : ext->count;
    return error;
  };
  if (which != V4L2_CTRL_WHICH_CUR_VAL && !defaults && !by_class) {
    return fail(ext->count, false, EINVAL);
  }
  // An empty list succeeds once `which` has been accepted, so a caller can use it to ask whether a
  // class is supported.
  if (ext->count == 0) {
    return 0;
  }
  if (ext->controls == nullptr) {
    return fail(ext->count, false, EFAULT);
  }
  // The count comes from the caller and sizes the vector below, so it is bounded first. Defaults
  // can be read but not written or tried.
  if (ext->count > 64 || (!get && defaults)) {
    return fail(ext->count, false, EINVAL);
  }
  // Every control is checked before any is changed, so a bad one changes nothing.
  std::vector<int32_t> values(ext->count);
  for (uint32_t i = 0; i < ext->count; ++i) {
    const uint32_t id = ext->controls[i].id;
    if (!KnownControl(id) || (by_class && V4L2_CTRL_ID2CLASS(id) != which)) {
      return fail(i, false, EINVAL);
    }
    if (IsClass(id)) {
      return fail(i, false, EACCES);  // neither readable nor writable
    }
    const int index = FindControl(id);
    // Results gather here and not in the caller's array, which therefore stays untouched if a
    // later control fails.
    values[i] = !get ? ext->controls[i].value : (defaults ? kControls[index].default_value : values_[index]);
    if (!get) {
      if (const int error = ValidateControl(kControls[index], values[i]); error != 0) {
        return fail(i, true, error);
      }
    }
  }
  for (uint32_t i = 0; i < ext->count; ++i) {
    // Runs for all three requests: G delivers the values read, while S and TRY return them as
    // clamped.
    ext->controls[i].value = values[i];
    if (apply) {
      StoreControl(fd, FindControl(ext->controls[i].id), values[i]);
    }
  }
  return 0;
}

// One key=value line for each control in table order, changed or not, starting with
// "brightness=128" on a fresh device.
std::string Device::ControlState() const {
  std::string state;
  for (int i = 0; i < kControlCount; ++i) {
    state += kControls[i].key;
    state += '=';
    state += std::to_string(values_[i]);
    state += '\n';
  }
  return state;
}

}  // namespace zel::emucam
