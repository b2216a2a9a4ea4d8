// The renderer's side of the video-surface table.
#pragma once

#include "platform/media/videosurface.h"

namespace zel::media::filters {

// Presents one frame to the surface registered for `window`; false when there
// is none. The table stays locked during Present, which is what lets
// UnregisterVideoSurface promise that no call follows it.
bool PresentToWindow(HWND window, const BYTE* bgrBottomUp, int width, int height, int stride);

}  // namespace zel::media::filters
