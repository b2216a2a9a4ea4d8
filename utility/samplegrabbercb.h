// CSampleGrabberCB: catches one frame of the preview on request and writes
// pictures as BMP or JPEG files.
//
// The sample grabber calls BufferCB with every frame on the graph's streaming
// thread. ShotOne() arms a request from the user-interface thread; the next
// frame is copied into m_pBuffer, the request is cleared, and only then is
// WM_SNAPSHOT_READY posted, so the window that gets the message finds the copy
// complete. Frames are 24-bit B G R pixels, rows bottom-up.
#pragma once

#include <atomic>

#include "platform/base/types.h"
#include "platform/media/samplegrabber.h"
#include "platform/ui/window.h"

// Posted (wParam 0, lParam 0) to m_hWndNotify when a requested frame is caught.
inline constexpr UINT WM_SNAPSHOT_READY = 3035;

// A picture handed to BmpToJpeg: B G R pixels, rows bottom-up, each row padded
// to a multiple of 4 bytes.
struct PIC_PARAM {
  int width;
  int height;
  int size;  // width * height * 3, for the caller; BmpToJpeg does not read it
  BYTE* bits;
};

class ZEL_EXPORT CSampleGrabberCB : public ISampleGrabberCB {
 public:
  CSampleGrabberCB();
  virtual ~CSampleGrabberCB();
  CSampleGrabberCB(const CSampleGrabberCB&) = delete;
  CSampleGrabberCB& operator=(const CSampleGrabberCB&) = delete;

  // IID_ISampleGrabberCB and IID_IUnknown give this object without a new
  // reference: the application owns it, the graph never deletes it.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;   // always 2
  ULONG Release() override;  // always 1
  HRESULT SampleCB(double sampleTime, IMediaSample* sample) override;  // S_OK, nothing done
  // S_OK at once unless a frame is requested. Then: E_POINTER for a null
  // buffer, E_INVALIDARG for a length below 1, E_OUTOFMEMORY when no buffer can
  // be had (the request stays armed in all three), else the copy, the request
  // cleared, the message posted, S_OK.
  HRESULT BufferCB(double sampleTime, BYTE* buffer, long length) override;

  void SetSize(HWND notify, int width, int height);
  void ShotOne();

  // Writes the caught frame as a 24-bit bottom-up BMP (header, then
  // m_lBufferSize bytes). FALSE when nothing was caught yet; when the file
  // cannot be created (the system's error shown under "Create File Failed!");
  // or when writing fails (the partial file is removed).
  BOOL CopyBitmap(const char16_t* path);

  // Writes `param`'s picture as a baseline JPEG: Y Cb Cr with chroma halved
  // both ways, quality 80, upright. 0 when param or its bits are null (no file);
  // 1 otherwise, also after a failure, which is shown in a message box. A
  // failed write leaves no file at `path`.
  int BmpToJpeg(const char* path, PIC_PARAM* param);
  // Whether the last BmpToJpeg wrote its file (its answer is 1 either way).
  bool LastJpegWritten() const { return m_lastJpegWritten; }

  std::atomic<int> m_bOneShot;
  BYTE* m_pBuffer;
  int m_lBufferSize;
  int m_nWidth;
  int m_nHeight;
  HWND m_hWndNotify;

 private:
  bool m_lastJpegWritten = false;
};
static_assert(sizeof(std::atomic<int>) == 4 && std::atomic<int>::is_always_lock_free);
