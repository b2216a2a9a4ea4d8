// The face tracker library: follows a patch of skin colour from frame to
// frame and draws an effect on it, and scales YUY2 frames (command 10).
// The camera's minidriver stand-in loads it and calls it once a frame.
#pragma once

#include <cstdint>

#include "kernel/facetracker/iplimage.h"
#include "platform/base/types.h"

#define ZEL_FACETRACKER_API __attribute__((visibility("default")))

// Commands (the low byte of the image entry's command, as a signed char).
namespace zel::facetracker {
constexpr int kCommandScale = 10;
constexpr int kCommandAim = 32;
constexpr int kCommandLock = 33;
constexpr int kCommandEllipse = 34;
constexpr int kCommandMosaic = 35;
constexpr int kCommandMaskFirst = 36;  // 36 .. 39: the four masks
constexpr int kCommandMaskLast = 39;
}  // namespace zel::facetracker

extern "C" {
// Frame buffer (640 x 480 BGR) and its header from the pool, the saturation
// table. STATUS_INSUFFICIENT_RESOURCES when the pool cannot give them.
ZEL_FACETRACKER_API NTSTATUS DllInitialize(const char16_t* registryPath);
// Frees everything the library holds, working images and histogram included.
ZEL_FACETRACKER_API NTSTATUS DllUnload();
// The image entry: an 8-bit, 3-channel BGR image changed in place. Always 0.
// An image larger than 320 x 240 is tracked on a copy scaled down to fit that
// size and decorated at the image's own size.
ZEL_FACETRACKER_API std::int64_t FaceTracker(zel::IplImage* frame, int command);
// The image's entry routine: nothing to do; always STATUS_SUCCESS.
ZEL_FACETRACKER_API NTSTATUS DriverEntry(void* driverObject, void* registryPath);
}

// The YUY2 entry: command 10 scales src into dst; any other converts src to
// BGR, runs the image entry on it and converts back into dst (which may be src).
// A frame larger than the frame buffer gets a buffer of its size from the pool
// (up to 3840 x 2160); odd widths, larger frames and frames the pool has no
// room for pass through unchanged.
ZEL_FACETRACKER_API void FaceTracker(unsigned char* src, unsigned char* dst, std::uint32_t height, std::uint32_t width,
                                     std::uint32_t dstHeight, std::uint32_t dstWidth, std::uint32_t command);
