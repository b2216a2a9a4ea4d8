// Small filters for the graph's tests: a capture device's stand-in with its
// pin's faces, a pass-through transform that can drop or fail, a renderer
// (the harness's video sink with a window face), a converter between two
// subtypes and a tee with capture and preview pins.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/baseclasses.h"
#include "platform/media/tests/graphharness.h"
#include "platform/testsupport/testsupport.h"

namespace zel::media::test {

using namespace std::chrono_literals;

inline constexpr int kW = 8, kH = 4;
// 8 by 4 pixels at 4 bytes each make 128 bytes, which an RGB32 frame fills exactly; an RGB24 frame
// needs 96.
inline constexpr long kFrameBufferBytes = kW * kH * 4;

// The reference count of an object, read without changing it.
inline ULONG Refs(IBaseFilter* object) {
  // Release returns the count after its own decrement: with a count of 2, AddRef makes it 3 and
  // Release gives back 2. Other threads may change it in between, so compare it when streaming is
  // at rest.
  object->AddRef();
  return object->Release();
}

// A filter made with one reference, which the pointer takes over.
template <typename T, typename... Args>
ComPtr<T> Make(Args&&... args) {
  ComPtr<T> p;
  p.Attach(new T(std::forward<Args>(args)...));
  return p;
}

// The filter that owns a pin, with a reference.
inline ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  ComPtr<IBaseFilter> owner;
  PIN_INFO info{};
  // QueryPinInfo returns the filter with a reference already counted, so Attach takes it over
  // without adding another. A null pin, such as the peer of a free one, gives an empty pointer.
  if (pin && SUCCEEDED(pin->QueryPinInfo(&info))) owner.Attach(info.pFilter);
  return owner;
}

inline ComPtr<IPin> PinByNameOf(IBaseFilter* filter, const char16_t* name) {
  ComPtr<IPin> pin;
  // The result is empty when no pin has that name, whatever a failed FindPin left in the pointer.
  if (FAILED(filter->FindPin(name, pin.GetAddressOf()))) pin.Reset();
  return pin;
}

inline CLSID ClassOf(IBaseFilter* filter) {
  // A null filter gives CLSID_NULL, so a test comparing class ids fails with a message and does
  // not crash.
  CLSID clsid = CLSID_NULL;
  if (filter) filter->GetClassID(&clsid);
  return clsid;
}

inline CMediaType Video(const GUID& subtype) { return VideoType(subtype, kW, kH, 333333); }

// Frame n carries n in its first four bytes.
inline std::uint32_t FrameNumber(IMediaSample* sample) {
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  std::uint32_t n = 0;
  // The bytes are copied, not read through a cast pointer, so the buffer needs no particular
  // alignment.
  std::memcpy(&n, p, sizeof n);
  return n;
}

// A capture device's filter: one capture pin of a chosen subtype, with its
// category, stream configuration and stream control as devices have them.
class TestSource final : public CBaseFilter, public IAMVideoProcAmp {
 public:
  // The pin reads its subtype and settings from the owning TestSource at each call, so it must not
  // outlive it. The interfaces listed here are answered first, and other requests go on to
  // CSourceStream.
  class Capture final : public CSourceStream, public IKsPropertySet, public IAMStreamConfig, public IAMStreamControl {
   public:
    Capture(TestSource* source, HRESULT* hr) : CSourceStream(u"Capture", hr, source, u"Capture"), m_source(source) {}
    ZEL_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
      if (iid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), object);
      if (iid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
      if (iid == IID_IAMStreamControl) return GetInterface(static_cast<IAMStreamControl*>(this), object);
      return CSourceStream::NonDelegatingQueryInterface(iid, object);
    }

    // Position 0 is the one type on offer. m_subtype is read afresh each time, so a Reconnect
    // after SetSubtype sees the new type.
    HRESULT GetMediaType(int position, CMediaType* type) override {
      if (position > 0) return VFW_S_NO_MORE_ITEMS;
      *type = Video(m_source->m_subtype);
      return S_OK;
    }
    HRESULT CheckMediaType(const CMediaType* type) override {
      return type->Major() == MEDIATYPE_Video && type->Sub() == m_source->m_subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
      // Asks for two buffers of kFrameBufferBytes, alignment 1 and no prefix, whatever the other
      // pin requested.
      ALLOCATOR_PROPERTIES want{2, kFrameBufferBytes, 1, 0}, actual{};
      return allocator->SetProperties(&want, &actual);
    }
    HRESULT OnThreadStartPlay() override {
      ++m_source->m_threadsStarted;
      m_source->m_threadRunning = true;
      return S_OK;
    }
    // Tests read this flag after Stop to check that the streaming thread had ended by the time
    // Stop returned.
    void OnThreadDestroy() override { m_source->m_threadRunning = false; }
    HRESULT FillBuffer(IMediaSample* sample) override {
      // An interrupted wait returns before a number is taken from m_next, so stopping here leaves
      // no gap in the frame numbers.
      if (!WaitUntil(std::chrono::steady_clock::now() + 1ms)) return E_ABORT;
      const std::uint32_t n = m_next++;
      if (static_cast<int>(n) == m_source->m_lostAt) {
        // As a device that was pulled out: tell the graph, with a reference
        // the event keeps, then end quietly.
        IUnknown* self = m_source->GetOwner();
        self->AddRef();
        // If the event is queued, the reference goes with it until its parameters are freed. If
        // NotifyEvent fails, nobody else will give it back, so it is released here.
        if (FAILED(m_source->NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(self), 0))) self->Release();
        return E_ABORT;
      }
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      // Clears the whole buffer, since a reused one may hold an older frame, then puts the number
      // in front. The data length is set to the size of a frame of this subtype, which can be less
      // than the buffer.
      std::memset(p, 0, static_cast<std::size_t>(sample->GetSize()));
      std::memcpy(p, &n, sizeof n);
      sample->SetActualDataLength(static_cast<long>(FrameBytes(m_source->m_subtype, kW, kH)));
      return S_OK;
    }

    // IKsPropertySet: the pin's category.
    HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
    // Answers one property, the pin's category, which is capture. The buffer must hold a whole
    // GUID, while returned may be null.
    HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD dataBytes, DWORD* returned) override {
      if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
      if (!data || dataBytes < sizeof(GUID)) return E_POINTER;
      std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
      if (returned) *returned = sizeof(GUID);
      return S_OK;
    }
    HRESULT QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }

    // IAMStreamConfig: only the current format.
    HRESULT SetFormat(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    // The caller owns the returned type and has to free it.
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override {
      if (!type) return E_POINTER;
      *type = CreateMediaType(Video(m_source->m_subtype).Ptr());
      return *type ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetNumberOfCapabilities(int*, int*) override { return E_NOTIMPL; }
    HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }

    // IAMStreamControl: remembers what it was told.
    HRESULT StartAt(const REFERENCE_TIME* time, DWORD) override {
      // A null time is stored as -1. The fields start at 0, so a -1 shows that a call without a
      // time came in.
      m_startAt = time ? *time : -1;
      return S_OK;
    }
    HRESULT StopAt(const REFERENCE_TIME* time, BOOL, DWORD) override {
      m_stopAt = time ? *time : -1;
      return S_OK;
    }
    REFERENCE_TIME m_startAt = 0, m_stopAt = 0;  // -1: at once

   private:
    TestSource* m_source;
    // Not reset when streaming starts again, so frame numbers keep rising across runs.
    // StopAndRunCyclesKeepStreamingWithoutErrors relies on that.
    std::uint32_t m_next = 0;
  };

  static constexpr CLSID kClsid = MakeGuid("{7D1C5E20-44A0-4B8E-9E51-0A6C3B2F1001}");

  // With lostAt at 4, frames 0 to 3 are delivered and the device is lost in place of frame 4. The
  // default of -1 means that it is not lost.
  explicit TestSource(const GUID& subtype = MEDIASUBTYPE_RGB24, int lostAt = -1)
      : CBaseFilter(u"Source", nullptr, &m_lock, kClsid), m_subtype(subtype), m_lostAt(lostAt) {
    HRESULT hr = S_OK;
    m_capture = std::make_unique<Capture>(this, &hr);
    // Starts the object with the one reference that Make attaches or CreateAs gives back.
    NonDelegatingAddRef();
  }
  // The pin goes first, while the filter's lock, subtype and flags, which it uses, still exist.
  ~TestSource() override { m_capture.reset(); }
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_capture.get() : nullptr; }
  Capture* Pin() { return m_capture.get(); }
  // As a device told a new format: the pin offers only that one from now on.
  void SetSubtype(const GUID& subtype) { m_subtype = subtype; }

  HRESULT GetRange(long, long*, long*, long*, long*, long*) override { return E_NOTIMPL; }
  HRESULT Set(long, long, long) override { return E_NOTIMPL; }
  HRESULT Get(long, long*, long*) override { return E_NOTIMPL; }

  // Written on the streaming thread and read by the test's thread, hence atomic.
  std::atomic<int> m_threadsStarted{0};
  std::atomic<bool> m_threadRunning{false};

 private:
  // Private, yet usable in Capture: a nested class has access to the outer one's private members,
  // and its function bodies are compiled once the outer class is complete.
  static constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490u);
  CCritSec m_lock;
  GUID m_subtype;
  int m_lostAt;
  std::unique_ptr<Capture> m_capture;
};

enum class Mode { Pass, DropOdd, FailAt3 };

// A pass-through that counts frames; it can drop odd frames or fail on frame 3.
class TestTransform final : public CTransInPlaceFilter {
 public:
  explicit TestTransform(Mode mode = Mode::Pass, HRESULT pauseResult = S_OK)
      : CTransInPlaceFilter(u"Transform", nullptr, GUID_NULL, nullptr, false),
        m_mode(mode),
        m_pauseResult(pauseResult) {
    NonDelegatingAddRef();
  }
  HRESULT CheckInputType(const CMediaType* type) override {
    return type->Major() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample* sample) override {
    // Counts the frame before deciding its fate, so dropped and failed frames are included.
    ++m_seen;
    const std::uint32_t n = FrameNumber(sample);
    // In DropOdd, frames 1, 3 and 5 give S_FALSE, which asks the base class to pass nothing on
    // without raising an error. Even frames go through.
    if (m_mode == Mode::DropOdd && n % 2) return S_FALSE;
    // Frames 0, 1 and 2 pass and frame 3 fails. The test in streaming_test.cpp expects 2 as the
    // last number shown.
    if (m_mode == Mode::FailAt3 && n == 3) return E_UNEXPECTED;
    return S_OK;
  }
  // A failing result makes the filter refuse to pause. The graph's Run is expected to return that
  // same code and leave each filter stopped.
  HRESULT StartStreaming() override { return m_pauseResult; }
  CBasePin* In() { return GetPin(0); }
  CBasePin* Out() { return GetPin(1); }

  std::atomic<int> m_seen{0};

 private:
  Mode m_mode;
  HRESULT m_pauseResult;
};

// A renderer: one input pin of a chosen subtype (GUID_NULL: any video) that
// records the numbers of the frames it gets; it may answer IVideoWindow.
class TestSink final : public zel::test::VideoSink, public IVideoWindow {
 public:
  static constexpr CLSID kClsid = MakeGuid("{7D1C5E20-44A0-4B8E-9E51-0A6C3B2F1002}");

  explicit TestSink(const GUID& subtype = GUID_NULL, bool window = false)
      : VideoSink(zel::test::Keep::Nothing, zel::test::AnyOf(MEDIATYPE_Video, subtype), kClsid), m_window(window) {}
  ZEL_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
    // Without the window flag the request goes on to the base, so the sink does not offer
    // IVideoWindow although the class implements it.
    if (m_window && iid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), object);
    return VideoSink::NonDelegatingQueryInterface(iid, object);
  }
  std::vector<std::uint32_t> Frames() { return Numbers(); }

  // IVideoWindow: keeps the owner and the position, for the forwarding tests.
  HRESULT put_Owner(OAHWND owner) override {
    m_owner = owner;
    return S_OK;
  }
  HRESULT get_Owner(OAHWND* owner) override {
    *owner = m_owner;
    return S_OK;
  }
  HRESULT put_WindowStyle(long) override { return S_OK; }
  HRESULT get_WindowStyle(long*) override { return E_NOTIMPL; }
  HRESULT put_Visible(long) override { return S_OK; }
  HRESULT get_Visible(long*) override { return E_NOTIMPL; }
  HRESULT SetWindowPosition(long left, long top, long width, long height) override {
    // Stores width and height, not the right and bottom edges: (0, 0, 320, 240) reads back as w =
    // 320 and h = 240.
    m_rect = {left, top, width, height};
    return S_OK;
  }
  HRESULT GetWindowPosition(long* left, long* top, long* width, long* height) override {
    *left = m_rect[0];
    *top = m_rect[1];
    *width = m_rect[2];
    *height = m_rect[3];
    return S_OK;
  }
  HRESULT put_MessageDrain(OAHWND) override { return S_OK; }
  // Reports the fixed size of the test frames, whatever the window position is.
  HRESULT get_VideoWidth(long* width) override {
    *width = kW;
    return S_OK;
  }
  HRESULT get_VideoHeight(long* height) override {
    *height = kH;
    return S_OK;
  }

 private:
  bool m_window;
  OAHWND m_owner = 0;
  std::array<long, 4> m_rect{};
};

// An output pin that offers one type and sizes buffers for test frames.
class TypedOutput final : public CBaseOutputPin {
 public:
  TypedOutput(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, const char16_t* name)
      : CBaseOutputPin(name, filter, lock, hr, name) {}
  HRESULT GetMediaType(int position, CMediaType* type) override {
    // Until m_offer is set the pin lists no type and accepts none, so it cannot be connected.
    if (position > 0 || !m_offer.IsValid()) return VFW_S_NO_MORE_ITEMS;
    *type = m_offer;
    return S_OK;
  }
  HRESULT CheckMediaType(const CMediaType* type) override {
    // Compares major type and subtype alone; a different format block is still accepted.
    return m_offer.IsValid() && type->Major() == m_offer.Major() && type->Sub() == m_offer.Sub()
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
    ALLOCATOR_PROPERTIES want{2, kFrameBufferBytes, 1, 0}, actual{};
    return allocator->SetProperties(&want, &actual);
  }
  // Public so that the owning filter can set it: TestConverter does so when it is made, TestTee
  // when its input is connected.
  CMediaType m_offer;
};

// A converter from one video subtype to another: copies each frame into a
// buffer of its output. Instances are counted, to see what the graph tried.
class TestConverter final : public CBaseFilter {
 public:
  class In final : public CBaseInputPin {
   public:
    In(TestConverter* f, HRESULT* hr) : CBaseInputPin(u"In", f, &f->m_lock, hr, u"In"), m_f(f) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
      return type->Major() == MEDIATYPE_Video && type->Sub() == m_f->m_from ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Receive(IMediaSample* sample) override {
      HRESULT hr = CBaseInputPin::Receive(sample);
      // Anything but S_OK from the base, including the success code S_FALSE, is handed back and
      // the sample goes no further.
      if (hr != S_OK) return hr;
      ComPtr<IMediaSample> out;
      hr = m_f->m_out->GetDeliveryBuffer(out.GetAddressOf(), nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      BYTE* from = nullptr;
      BYTE* to = nullptr;
      sample->GetPointer(&from);
      out->GetPointer(&to);
      // Only the four bytes of the frame number cross over, since that is what FrameNumber reads.
      // The rest of the output buffer is not written, and the length is set for the target
      // subtype.
      std::memcpy(to, from, sizeof(std::uint32_t));
      out->SetActualDataLength(static_cast<long>(FrameBytes(m_f->m_to, kW, kH)));
      return m_f->m_out->Deliver(out.Get());
    }

   private:
    TestConverter* m_f;
  };

  TestConverter(const GUID& from, const GUID& to, REFCLSID clsid)
      : CBaseFilter(u"Converter", nullptr, &m_lock, clsid), m_from(from), m_to(to) {
    HRESULT hr = S_OK;
    m_in = std::make_unique<In>(this, &hr);
    m_out = std::make_unique<TypedOutput>(this, &m_lock, &hr, u"Out");
    // The output's type is known from the start, so the graph can see what the converter leads to
    // before its input is connected.
    m_out->m_offer = Video(to);
    NonDelegatingAddRef();
    ++Created();
    ++Alive();
  }
  ~TestConverter() override {
    // The pins hold the address of m_lock and a pointer to this filter, so they go before either
    // does.
    m_in.reset();
    m_out.reset();
    --Alive();
  }
  int GetPinCount() override { return 2; }
  // The cast is needed: In* and TypedOutput* have no common type of their own, so the conditional
  // would not compile without it.
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(m_in.get()) : n == 1 ? m_out.get() : nullptr; }

  // Does not go down when a converter is destroyed, so tests compare it with an earlier reading.
  // The static in an inline function is one counter for the whole program.
  static std::atomic<int>& Created() {
    static std::atomic<int> n{0};
    return n;
  }
  // Counts the converters that exist now. A value above 0 after the graph is gone means that
  // something still holds one.
  static std::atomic<int>& Alive() {
    static std::atomic<int> n{0};
    return n;
  }

 private:
  CCritSec m_lock;
  GUID m_from, m_to;
  std::unique_ptr<In> m_in;
  std::unique_ptr<TypedOutput> m_out;
};

// Answers a creation request with a new object of type T, as a class factory does.
template <typename T>
HRESULT CreateAs(T* object, REFIID iid, void** result) {
  const HRESULT hr = object->NonDelegatingQueryInterface(iid, result);
  // Gives back the constructor's reference. After a successful query the caller's remains, so the
  // count goes from 1 to 2 and back to 1. After a failed one this was the last, and the object is
  // destroyed.
  object->NonDelegatingRelease();
  return hr;
}

// A tee: each frame on "Input" goes out of "Capture" and then "Preview".
class TestTee final : public CBaseFilter {
 public:
  class In final : public CBaseInputPin {
   public:
    In(TestTee* f, HRESULT* hr) : CBaseInputPin(u"Input", f, &f->m_lock, hr, u"Input"), m_f(f) {}
    HRESULT CheckMediaType(const CMediaType* type) override {
      return type->Major() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CompleteConnect(IPin* receiver) override {
      // Both outputs take on the input's agreed type before the base completes the connection.
      // Before the first connection they offer nothing, so the tee has to be connected from the
      // input side first.
      for (auto* out : {m_f->m_capture.get(), m_f->m_preview.get()}) out->m_offer = CurrentMediaType();
      return CBaseInputPin::CompleteConnect(receiver);
    }
    HRESULT Receive(IMediaSample* sample) override {
      HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      // Both outputs get the same sample, not copies. An unconnected output is skipped. If
      // "Capture" fails, its error is returned at once and "Preview" does not get this frame.
      for (auto* out : {m_f->m_capture.get(), m_f->m_preview.get()})
        if (out->IsConnected() && FAILED(hr = out->Deliver(sample))) return hr;
      return S_OK;
    }

   private:
    TestTee* m_f;
  };

  TestTee() : CBaseFilter(u"Tee", nullptr, &m_lock, CLSID_SmartTee) {
    HRESULT hr = S_OK;
    m_in = std::make_unique<In>(this, &hr);
    m_capture = std::make_unique<TypedOutput>(this, &m_lock, &hr, u"Capture");
    m_preview = std::make_unique<TypedOutput>(this, &m_lock, &hr, u"Preview");
    NonDelegatingAddRef();
  }
  ~TestTee() override {
    // The input goes first, as it points to the two outputs through the tee.
    m_in.reset();
    m_capture.reset();
    m_preview.reset();
  }
  int GetPinCount() override { return 3; }
  // Numbers the pins in a fixed order: input, capture, preview. Other numbers give null, in line
  // with a pin count of 3.
  CBasePin* GetPin(int n) override {
    if (n == 0) return m_in.get();
    if (n == 1) return m_capture.get();
    return n == 2 ? m_preview.get() : nullptr;
  }

  // Has the form of a class factory function; the outer unknown is ignored, so aggregation is not
  // supported.
  static HRESULT Create(IUnknown*, REFIID iid, void** object) { return CreateAs(new TestTee, iid, object); }

 private:
  CCritSec m_lock;
  std::unique_ptr<In> m_in;
  std::unique_ptr<TypedOutput> m_capture, m_preview;
};

}  // namespace zel::media::test
