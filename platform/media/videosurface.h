// Where the video renderer's frames go: a surface of the user-interface layer
// registered for a window handle. The renderer's IVideoWindow owner names the
// handle; each frame it renders is presented to the surface registered for it.
//
// Present runs on the graph's streaming thread (see graph.h). A surface copies
// the frame and schedules a repaint on its own thread; it must not wait for the
// user-interface thread and must not register or unregister surfaces from
// Present, because UnregisterVideoSurface waits for a Present in progress.
#pragma once

#include "platform/base/types.h"
#include "platform/com/unknown.h"
#include "platform/ui/window.h"

namespace zel::media {

class VideoSurface {
 public:
  // One frame: B G R pixels, rows bottom-up (the first row in memory is the
  // picture's last), `stride` bytes apart. Valid only during the call.
  virtual void Present(const BYTE* bgrBottomUp, int width, int height, int stride) = 0;

 protected:
  ~VideoSurface() = default;
};

// Frames rendered for `window` go to `surface` from now on, replacing any
// surface registered before; a null window or surface is ignored.
ZEL_PLATFORM_API void RegisterVideoSurface(HWND window, VideoSurface* surface);
// No frame reaches the window's surface after this returns: a Present in
// progress finishes first. Unknown windows are ignored.
ZEL_PLATFORM_API void UnregisterVideoSurface(HWND window);

}  // namespace zel::media

// Frame counters of the platform's renderers, for tests and benchmarks.
inline constexpr IID IID_IRendererFrameCounts = zel::MakeGuid("{F04CD761-6087-4922-8AD5-E1D7172CA4D1}");

struct IRendererFrameCounts : IUnknown {
  static constexpr const IID& kIid = IID_IRendererFrameCounts;
  // Samples the renderer took while running or paused, presented or not.
  virtual HRESULT GetFramesRendered(long* frames) = 0;
  // Of those, the ones handed to a surface.
  virtual HRESULT GetFramesPresented(long* frames) = 0;

 protected:
  ~IRendererFrameCounts() = default;
};
