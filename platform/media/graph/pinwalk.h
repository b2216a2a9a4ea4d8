// Walking filters and pins: what the graph and the capture-graph builder ask
// of the pins they connect. Internal to the graph's sources.
#pragma once

#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/media/capture.h"
#include "platform/media/graph.h"

namespace zel::media::graph {

// The filter's pins in its own order; empty when they cannot be enumerated.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* filter);
// Failure when the pin cannot tell.
bool PinDirectionIs(IPin* pin, PIN_DIRECTION direction);
bool IsConnected(IPin* pin);
ComPtr<IPin> ConnectedPeer(IPin* pin);
// The filter that owns the pin; null when the pin names none.
ComPtr<IBaseFilter> PinFilter(IPin* pin);
std::u16string PinName(IPin* pin);
// The pin's category through its property set; GUID_NULL when it has none.
GUID PinCategory(IPin* pin);
// Whether the pin carries `major`: its connection type when connected, else any type it offers.
bool PinCarriesMajor(IPin* pin, const GUID& major);
// The first pin of `direction` that is not connected, or null.
ComPtr<IPin> FirstFreePin(IBaseFilter* filter, PIN_DIRECTION direction);
ComPtr<IPin> PinByName(IBaseFilter* filter, std::u16string_view name);
// The identity of an object (its IUnknown), for comparisons; held by the caller's own reference.
IUnknown* Identity(IUnknown* object);
CLSID FilterClass(IBaseFilter* filter);

}  // namespace zel::media::graph
