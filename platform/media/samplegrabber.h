// The sample grabber's callback: the object the grabber calls with every frame
// that passes through it, on the graph's streaming thread.
#pragma once

#include "platform/com/unknown.h"

// A media sample of the graph (defined with the graph).
struct IMediaSample;

inline constexpr IID IID_ISampleGrabberCB = zel::MakeGuid("{0579154A-2B53-4994-B0D0-E773148EFF85}");

struct ISampleGrabberCB : IUnknown {
  static constexpr const IID& kIid = IID_ISampleGrabberCB;
  // Called with the sample itself when the grabber is set to deliver samples.
  virtual HRESULT SampleCB(double sampleTime, IMediaSample* sample) = 0;
  // Called with the sample's bytes when the grabber is set to deliver buffers;
  // the bytes are valid only during the call.
  virtual HRESULT BufferCB(double sampleTime, BYTE* buffer, long length) = 0;

 protected:
  ~ISampleGrabberCB() = default;
};

struct AM_MEDIA_TYPE;

inline constexpr IID IID_ISampleGrabber = zel::MakeGuid("{6B652FFF-11FE-4FCE-92AD-0266B5D7C78F}");
inline constexpr CLSID CLSID_SampleGrabber = zel::MakeGuid("{C1F400A0-3F08-11D3-9F0B-006008039E37}");

// A filter that passes frames through unchanged and shows each to a callback
// or keeps a copy of the last one.
struct ISampleGrabber : IUnknown {
  static constexpr const IID& kIid = IID_ISampleGrabber;
  // After the first sample, stop the graph's flow (the grabber answers S_FALSE to further samples).
  virtual HRESULT SetOneShot(BOOL oneShot) = 0;
  // The type its input accepts; GUID_NULL fields and a missing format block accept anything.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  // Keep a copy of each sample for GetCurrentBuffer.
  virtual HRESULT SetBufferSamples(BOOL buffer) = 0;
  // `buffer` null: the size in `*size`. VFW_E_WRONG_STATE when nothing was kept.
  virtual HRESULT GetCurrentBuffer(long* size, long* buffer) = 0;
  virtual HRESULT GetCurrentSample(IMediaSample** sample) = 0;
  // which 0: SampleCB with the sample; 1: BufferCB with its bytes.
  virtual HRESULT SetCallback(ISampleGrabberCB* callback, long which) = 0;

 protected:
  ~ISampleGrabber() = default;
};
