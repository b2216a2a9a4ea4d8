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
