// One emulated V4L2 capture device: formats, controls and the MMAP buffer
// queue, driven by the interposer in emucam.cpp under its lock. Frames are
// produced lazily: whenever the device is touched, every sensor frame that
// became due since the last touch is either written into the next queued
// buffer or lost, exactly as a camera streaming into a driver's queue.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/emucam/config.h"
#include "platform/testsupport/emucam/controls.h"
#include "platform/testsupport/emucam/frames.h"

namespace zel::emucam {

struct FrameSize {
  uint32_t width, height, fps;
};
struct PixelFormat {
  uint32_t fourcc;
  const char* description;
  uint32_t flags;
  std::vector<FrameSize> sizes;
};
const std::vector<PixelFormat>& Formats();

class Device {
 public:
  explicit Device(DeviceConfig config);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  void SetConfig(const DeviceConfig& config) { config_ = config; }
  void SetGone(bool gone) { gone_ = gone; }
  const DeviceConfig& config() const { return config_; }
  bool unplugged() const { return gone_ || config_.unplug; }

  // `fd` names one open file of the device for as long as it is open (the
  // interposer keeps a descriptor of its own for each): the queue's owner,
  // the priority and the event subscriptions belong to the file.
  void Opened(int fd);
  // 0 or an errno; EAGAIN from DQBUF and DQEVENT when nothing is there yet.
  int Ioctl(int fd, unsigned int request, void* arg);
  // Arms `fd`'s timerfd (and the queue owner's) to be readable when a frame
  // is ready or the device is gone, and not before.
  void SyncReadiness(int fd) const;
  // The memfd and offset to map for the buffer at `offset`, or an errno.
  int MapTarget(int fd, uint64_t offset, size_t length, int flags, int& memfd) const;
  // poll(2) answer for `fd`; `next_due_ns` lowered to when it may change.
  short PollEvents(int fd, short events, int64_t& next_due_ns);
  // Nanoseconds until a blocked DQBUF on `fd` should look again.
  int64_t WaitHint() const;
  void Closed(int fd);
  // Whether `fd` has events to dequeue (POLLPRI).
  bool EventsPending(int fd) const;

  // key=value lines of the current control values.
  std::string ControlState() const;
  bool controls_changed() const { return controls_changed_; }
  void clear_controls_changed() { controls_changed_ = false; }

 private:
  enum class BufferState { kDequeued, kQueued, kDone };
  struct Subscription {
    uint32_t id, flags;
  };
  struct OpenFile {
    uint32_t priority = V4L2_PRIORITY_DEFAULT;
    std::vector<Subscription> subscriptions;
    std::deque<v4l2_event> events;
    uint32_t sequence = 0;
  };
  struct Buffer {
    uint64_t offset = 0;
    uint32_t bytesused = 0;
    uint32_t sequence = 0;
    int64_t timestamp_ns = 0;
    BufferState state = BufferState::kDequeued;
  };

  void ProduceFrames();
  void FillBuffer(Buffer& buffer, uint64_t frame);
  int64_t PeriodNs() const;
  uint32_t SizeImage() const;
  void FreeBuffers();
  void StopStreaming();
  void ArmReadiness(int timer) const;
  bool ForeignOwner(int fd) const { return owner_ != -1 && owner_ != fd; }
  // A file below the highest priority another file holds may not change the device.
  bool Outranked(int fd) const;
  int SetPriority(int fd, void* arg);
  int Subscribe(int fd, void* arg);
  int Unsubscribe(int fd, void* arg);
  int DequeueEvent(int fd, void* arg);
  // Queues a control event for every file subscribed to `id` (not `from`,
  // unless it asked for its own changes).
  void Notify(int from, uint32_t id, uint32_t changes);
  v4l2_event ControlEvent(uint32_t id, uint32_t changes) const;
  int EnumFrameSizes(void* arg) const;
  int EnumFrameIntervals(void* arg) const;

  int QueryCap(void* arg) const;
  int EnumFmt(void* arg) const;
  int GetFmt(void* arg) const;
  int SetFmt(int fd, void* arg, bool apply);
  int Parm(int fd, void* arg, bool set);
  int ReqBufs(int fd, void* arg);
  int QueryBuf(int fd, void* arg) const;
  int QBuf(int fd, void* arg);
  int DQBuf(int fd, void* arg);
  int StreamOn(int fd, void* arg);
  int StreamOff(int fd, void* arg);
  int QueryCtrl(void* arg) const;
  int QueryExtCtrl(void* arg) const;
  int QueryMenu(void* arg) const;
  int GetCtrl(void* arg) const;
  int SetCtrl(int fd, void* arg);
  int ExtCtrls(int fd, unsigned int request, void* arg);
  // Stores a validated value, raising the events it causes.
  void StoreControl(int fd, int index, int32_t value);
  void FillBufferInfo(size_t index, void* arg) const;

  DeviceConfig config_;
  bool gone_ = false;

  size_t format_ = 0;
  size_t size_ = 0;
  int32_t values_[kControlCount];
  bool controls_changed_ = false;

  std::map<int, OpenFile> files_;
  int owner_ = -1;
  int memfd_ = -1;
  uint8_t* memory_ = nullptr;
  size_t memory_size_ = 0;
  size_t buffer_stride_ = 0;
  uint32_t buffer_length_ = 0;
  std::vector<Buffer> buffers_;
  std::deque<size_t> queued_;
  std::deque<size_t> done_;
  bool streaming_ = false;
  int64_t start_ns_ = 0;
  int64_t period_ns_ = 0;
  uint64_t next_frame_ = 0;
  std::unique_ptr<MjpegEncoder> encoder_;
};

int64_t MonotonicNs();

}  // namespace zel::emucam
