/*
 * Supplies the push source and the helpers that filter tests build their graphs from. Push queues
 * a frame on the test's thread; the source's streaming thread polls for it in FillBuffer, copies
 * it into a sample, stamps it and notes the sample's pointer. m_queueLock guards what the two
 * threads share. The other helpers connect, run, stop and release filters directly, with no graph
 * manager, and the module's lock count shows at the end whether an object was left alive.
 */
#include "testfilters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/cocreate.h"

namespace filtertest {

using namespace std::chrono_literals;

namespace {

// Every test object this module made is gone when a test ends: the platform
// filters released every reference they took on them.
class NoObjectLeft final : public ::testing::Environment {
 public:
  // GoogleTest calls this once, after the last test, so a failure does not tell which test left
  // the object.
  void TearDown() override { EXPECT_EQ(zel::ModuleLockCount().load(), 0) << "test objects still alive"; }
};

// The initializer registers the environment before main starts; GoogleTest then owns and deletes
// it.
[[maybe_unused]] ::testing::Environment* const kNoObjectLeft =
    ::testing::AddGlobalTestEnvironment(new NoObjectLeft);

}  // namespace

class PushSource::Stream final : public CSourceStream {
 public:
  Stream(PushSource* source, HRESULT* hr) : CSourceStream(u"Stream", hr, source, u"Out"), m_source(source) {}

  HRESULT GetMediaType(int position, CMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *type = m_source->m_type;
    return S_OK;
  }
  // Only the major type and subtype are compared, so a type with another picture size passes.
  HRESULT CheckMediaType(const CMediaType* type) override {
    return type->Major() == m_source->m_type.Major() && type->Sub() == m_source->m_type.Sub()
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    // A 4 by 2 YUY2 type with a sample size of 16 and the default count asks for two buffers of 16
    // bytes, alignment 1, no prefix. What downstream requested is not used.
    ALLOCATOR_PROPERTIES want{m_source->m_buffers, static_cast<long>(m_source->m_type.Get().lSampleSize), 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&want, &actual);
  }
  // Waits, as a device does, until the source runs and a frame is queued.
  HRESULT FillBuffer(IMediaSample* sample) override {
    std::vector<BYTE> frame;
    for (;;) {
      FILTER_STATE state = State_Stopped;
      m_source->GetState(0, &state);
      // The thread already streams while the filter is paused, so frames stay queued until the
      // state is Running.
      if (state == State_Running) {
        // The lock covers only the check and the pop, never the wait below, so Push can get in
        // between polls.
        std::lock_guard lock(m_source->m_queueLock);
        if (!m_source->m_queue.empty()) {
          frame = std::move(m_source->m_queue.front());
          m_source->m_queue.pop_front();
          break;
        }
      }
      if (!WaitUntil(std::chrono::steady_clock::now() + 1ms)) return E_ABORT;
    }
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    if (static_cast<long>(frame.size()) > sample->GetSize()) return E_UNEXPECTED;
    std::memcpy(p, frame.data(), frame.size());
    sample->SetActualDataLength(static_cast<long>(frame.size()));
    std::lock_guard lock(m_source->m_queueLock);
    // Times come from the frame's number, not a clock, so tests can predict them: frame 0 spans 0
    // to 333333 and frame 2 starts at 666666.
    const REFERENCE_TIME start = m_source->m_number++ * kFrameTime;
    const REFERENCE_TIME end = start + kFrameTime;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    // No reference is taken: the pointer serves to recognize the sample, not to read it later.
    m_source->m_sent.push_back(sample);
    return S_OK;
  }

 private:
  PushSource* m_source;
};

PushSource::PushSource(const CMediaType& type, long buffers)
    : CBaseFilter(u"Push Source", nullptr, &m_lock, GUID_NULL), m_type(type), m_buffers(buffers) {
  HRESULT hr = S_OK;
  m_stream = std::make_unique<Stream>(this, &hr);
  // This is the creator's reference, the one a test gives up through ReleaseLast.
  NonDelegatingAddRef();
}

// The stream goes first, while the lock, type and queue it reaches through m_source still exist.
PushSource::~PushSource() { m_stream.reset(); }

CBasePin* PushSource::GetPin(int n) { return n == 0 ? m_stream.get() : nullptr; }
IPin* PushSource::Out() { return m_stream.get(); }

void PushSource::Push(std::vector<BYTE> frame) {
  std::lock_guard lock(m_queueLock);
  m_queue.push_back(std::move(frame));
}

std::vector<IMediaSample*> PushSource::SentSamples() {
  std::lock_guard lock(m_queueLock);
  return m_sent;
}

ComPtr<IBaseFilter> Create(REFCLSID clsid) {
  // No registration call: the media library registers its filters when it loads.
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.GetVoidAddressOf()), S_OK);
  return filter;
}

ComPtr<IPin> PinOf(IBaseFilter* filter, const char16_t* name) {
  ComPtr<IPin> pin;
  if (filter) filter->FindPin(name, pin.GetAddressOf());
  return pin;
}

HRESULT Connect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) {
  // A pin that PinOf did not find thus comes back as a failed result instead of a crash.
  if (!out || !in) return E_POINTER;
  return out->Connect(in, type);
}

void StopAndDisconnect(std::initializer_list<IBaseFilter*> filters) {
  // Every filter is stopped before the first disconnect, because a pin refuses to disconnect while
  // its filter is not stopped.
  for (IBaseFilter* f : filters) f->Stop();
  for (IBaseFilter* f : filters) {
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(f->EnumPins(pins.GetAddressOf()), S_OK);
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      ComPtr<IPin> peer;
      // Both halves are broken here, so when the loop comes to the peer's filter this connection
      // is already gone and is skipped. `peer` keeps the other pin alive through both calls.
      if (SUCCEEDED(pin->ConnectedTo(peer.GetAddressOf()))) {
        peer->Disconnect();
        pin->Disconnect();
      }
      pin->Release();
    }
  }
}

void RunFilters(std::initializer_list<IBaseFilter*> upstreamFirst) {
  std::vector<IBaseFilter*> filters(upstreamFirst);
  // The sinks run before the source does, so they are ready for its first frame. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) ASSERT_EQ((*it)->Run(0), S_OK);
}

void StopFilters(std::initializer_list<IBaseFilter*> upstreamFirst) {
  std::vector<IBaseFilter*> filters(upstreamFirst);
  // Stopping downstream first frees a streaming thread blocked in a sink, which the source's Stop
  // would otherwise wait for.
  for (auto it = filters.rbegin(); it != filters.rend(); ++it) ASSERT_EQ((*it)->Stop(), S_OK);
}

bool ReleaseLast(IUnknown* object) { return object && object->Release() == 0; }

CMediaType Video(const GUID& subtype, int width, int height) {
  return zel::media::VideoType(subtype, width, height, kFrameTime);
}

CMediaType Partial(const GUID& subtype) {
  CMediaType type;
  type.Ptr()->majortype = MEDIATYPE_Video;
  type.Ptr()->subtype = subtype;
  return type;
}

}  // namespace filtertest
