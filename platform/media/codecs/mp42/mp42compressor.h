// The MPEG-4 version 2 video compressor (fourcc MP42) that recordings are
// made with: a filter that takes YUY2 frames from the camera and hands on one
// compressed frame each, encoded by libavcodec's msmpeg4v2 encoder.
//
// It also keeps the file's fixed frame rate honest: each frame goes to the
// slot of the output frame rate its timestamp falls in, and a frame whose slot
// is already taken is dropped before it is encoded (so no frame that later
// ones refer to is lost); the multiplexer fills slots nothing reached.
#pragma once

#include "platform/com/unknownbase.h"
#include "platform/media/mediatype.h"

namespace zel::mp42 {

// The compressor's class: the module serves it under its output subtype.
inline constexpr const CLSID& kCompressorClass = MEDIASUBTYPE_MP42;

// Creates the filter (IID_IBaseFilter), for the module's factory and for tests.
CUnknown* CreateCompressor(IUnknown* outer, HRESULT* result);

}  // namespace zel::mp42
