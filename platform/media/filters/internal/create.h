// Create functions of the platform's filters, as built-in classes take them.
#pragma once

#include "platform/com/unknown.h"

namespace zel::media::filters {

HRESULT CreateSmartTee(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateSampleGrabber(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateVideoRenderer(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateYuy2ToRgb24(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateAviMux(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateFileWriter(IUnknown* outer, REFIID iid, void** object);

}  // namespace zel::media::filters
