/*
 * Keeps the process-wide table that leads from a window to the surface showing its video, and
 * looks it up for each frame presented. One mutex covers registering, unregistering and
 * presenting, so once UnregisterVideoSurface returns, no Present call made through that window is
 * still running.
 */
#include <mutex>
#include <unordered_map>

#include "platform/media/filters/internal/surfaces.h"

namespace zel::media {
namespace {

struct SurfaceTable {
  std::mutex lock;
  std::unordered_map<HWND, VideoSurface*> surfaces;
};

SurfaceTable& Table() {
  // Never destroyed: a streaming thread may still present while the process exits.
  static SurfaceTable* table = new SurfaceTable;
  return *table;
}

}  // namespace

void RegisterVideoSurface(HWND window, VideoSurface* surface) {
  if (!window || !surface) return;
  SurfaceTable& t = Table();
  std::lock_guard guard(t.lock);
  // Registering a window again replaces its surface.
  t.surfaces[window] = surface;
}

void UnregisterVideoSurface(HWND window) {
  SurfaceTable& t = Table();
  std::lock_guard guard(t.lock);
  t.surfaces.erase(window);
}

namespace filters {

bool PresentToWindow(HWND window, const BYTE* bgrBottomUp, int width, int height, int stride) {
  if (!window) return false;
  SurfaceTable& t = Table();
  std::lock_guard guard(t.lock);
  const auto it = t.surfaces.find(window);
  if (it == t.surfaces.end()) return false;
  // The lock is held during the call, so Present must not register or unregister surfaces:
  // std::mutex is not recursive.
  it->second->Present(bgrBottomUp, width, height, stride);
  return true;
}

}  // namespace filters
}  // namespace zel::media
