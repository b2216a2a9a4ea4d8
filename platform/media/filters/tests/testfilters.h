// Test stand-ins around the platform's filters: a live source that pushes the
// frames a test queues, a sink that records what reaches it, and helpers that
// connect and run filters as a graph would (downstream first).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/baseclasses.h"

namespace filtertest {

using zel::ComPtr;

// The time stamp a pushed frame carries: its number times this.
inline constexpr REFERENCE_TIME kFrameTime = 333333;

// A live source of `type` that delivers each queued frame once, while running.
class PushSource final : public CBaseFilter {
 public:
  explicit PushSource(const CMediaType& type, long buffers = 2);
  ~PushSource() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* Out();

  void Push(std::vector<BYTE> frame);
  // The samples frames went out in, in order.
  std::vector<IMediaSample*> SentSamples();

 private:
  class Stream;
  friend class Stream;
  CCritSec m_lock;
  CMediaType m_type;
  long m_buffers;
  std::mutex m_queueLock;
  std::deque<std::vector<BYTE>> m_queue;
  std::vector<IMediaSample*> m_sent;
  long m_number = 0;
  std::unique_ptr<Stream> m_stream;
};

// What reached a sink.
struct Received {
  std::vector<BYTE> bytes;
  bool timed = false;
  REFERENCE_TIME start = 0;
  IMediaSample* sample = nullptr;  // identity only, not held
};

// An end of a stream that takes any type matching `accepted` and records each
// sample. With `scribble` it then overwrites the sample's bytes with that
// value, as an in-place effect would.
class RecordingSink final : public CBaseFilter {
 public:
  explicit RecordingSink(const CMediaType& accepted = CMediaType(), bool scribble = false, BYTE value = 0);
  ~RecordingSink() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  IPin* In();

  std::vector<Received> Frames();
  // Waits up to two seconds for `n` frames.
  bool WaitFrames(std::size_t n);

 private:
  class Pin;
  friend class Pin;
  CCritSec m_lock;
  CMediaType m_accepted;
  bool m_scribble;
  BYTE m_value;
  std::mutex m_framesLock;
  std::condition_variable m_arrived;
  std::vector<Received> m_frames;
  std::unique_ptr<Pin> m_pin;
};

// A platform filter by class; fails the test when it cannot be made.
ComPtr<IBaseFilter> Create(REFCLSID clsid);
// A filter's pin by name; empty when there is none.
ComPtr<IPin> PinOf(IBaseFilter* filter, const char16_t* name);
// Connects `out` to `in` directly, as the graph's ConnectDirect would.
HRESULT Connect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type = nullptr);
// Stops the filters, then breaks both halves of every connection of theirs.
void StopAndDisconnect(std::initializer_list<IBaseFilter*> filters);
// Runs (or stops) filters given upstream first, downstream first as a graph does.
void RunFilters(std::initializer_list<IBaseFilter*> upstreamFirst);
void StopFilters(std::initializer_list<IBaseFilter*> upstreamFirst);

// A test object's creator reference, released: true when it was the last.
bool ReleaseLast(IUnknown* object);

// A YUY2 or RGB24 video type of that size.
CMediaType Video(const GUID& subtype, int width, int height);
// Video of `subtype` with the format left open.
CMediaType Partial(const GUID& subtype);

}  // namespace filtertest
