// Test stand-ins around the platform's filters: a live source that pushes the
// frames a test queues (the sinks are the graph harness's), and helpers that
// connect and run filters as a graph would (downstream first).
#pragma once

#include <chrono>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/baseclasses.h"
#include "platform/media/tests/graphharness.h"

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

// The harness's sinks record what reached them; with Keep::All every sample's data.
using zel::test::Arrival;
using zel::test::Keep;
using zel::test::VideoSink;

// A sink taking anything that overwrites each sample's bytes with `value`
// once recorded, as an in-place effect would.
inline VideoSink* MakeScribbler(BYTE value) {
  auto* sink = new VideoSink(Keep::All, CMediaType());
  sink->Scribble(value);
  return sink;
}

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
