// The frame-picture compositor: the camera's streaming driver calls
// FramePictures once per YUY2 frame to lay a built-in sticker set or photo
// frame over it in place. The pictures are part of the library image.
#pragma once

#include "platform/base/types.h"

// Draws decoration `command` into the frame: 3..21 (but 10) a sticker set,
// 22..36 a full-frame overlay. `frame` holds 640 x 480 or 320 x 240 YUY2
// pixels as `width` (640 or 320) says. Any other width or command leaves the
// frame and the animation untouched.
extern "C" ZEL_EXPORT void FramePictures(ULONG command, unsigned char* frame, LONG width);
// Always STATUS_SUCCESS; the registry path is not looked at.
extern "C" ZEL_EXPORT NTSTATUS DllInitialize(const char16_t* registryPath);
// Always STATUS_SUCCESS.
extern "C" ZEL_EXPORT NTSTATUS DllUnload();
// The image's entry routine: nothing to do; always STATUS_SUCCESS.
extern "C" ZEL_EXPORT NTSTATUS DriverEntry(void* driverObject, void* registryPath);
