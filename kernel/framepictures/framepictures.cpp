// The library's exports. Its only state is the animation pair, zero at load;
// the caller serialises calls, so it takes no lock and allocates nothing (the
// compositor keeps what it learns of the embedded pictures in static tables).
#include "kernel/framepictures/framepictures.h"

#include "kernel/framepictures/internal/compositor.h"

namespace {
zel::framepictures::AnimationState g_animation;
}

extern "C" void FramePictures(ULONG command, unsigned char* frame, LONG width) {
  if (frame == nullptr) return;
  zel::framepictures::Compose(g_animation, command, frame, width);
}

extern "C" NTSTATUS DllInitialize(const char16_t* /*registryPath*/) { return STATUS_SUCCESS; }

extern "C" NTSTATUS DllUnload() { return STATUS_SUCCESS; }

extern "C" NTSTATUS DriverEntry(void*, void*) { return STATUS_SUCCESS; }
