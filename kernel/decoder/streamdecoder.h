// StreamDecoder: the kernel library that turns each JPEG frame of the camera
// into one packed YUY2 picture (Y0 U Y1 V per pixel pair, width * 2 bytes per
// line, lines top to bottom). Calls must not overlap; the library keeps one
// decoder state and takes no lock.
#pragma once

#include "platform/base/types.h"

extern "C" {

// Allocates the decoder state (pool tag "KCNw"). STATUS_SUCCESS even when that
// fails; every DecodeDll then answers 0.
ZEL_EXPORT NTSTATUS DllInitialize(LPCWSTR registryPath);
// Releases whatever a frame still holds and the state. STATUS_SUCCESS.
ZEL_EXPORT NTSTATUS DllUnload();
// Decodes one frame into dst: dstSize (= width * 2 * height of the frame) on
// success; 0 on any failure, on a dstSize that does not match (then nothing is
// written), and for frames that are not 4:2:2 (they decode but give no lines).
// dst may hold the lines delivered before a failure.
ZEL_EXPORT ULONG DecodeDll(const unsigned char* src, unsigned char* dst, ULONG srcLength, ULONG dstSize);
// The image's entry routine: nothing to do.
ZEL_EXPORT NTSTATUS DriverEntry(void* driverObject, void* registryPath);
}
