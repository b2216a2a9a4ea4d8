// Base classes for filters, one a header under base/, all of them through
// this one: a filter with pins, input and output pins with type negotiation
// and allocators, media samples, a live source whose output pins push from
// their own streaming threads, the lock pair and Stop of a filter with a
// streaming input, the in-place transform that the package's video filters
// derive from, the copying transform and the renderer. The property page
// base lives with the pages, which link the widgets (pages/propertypage.h).
//
// A derived filter implements only its settings and its per-frame work; the
// bases own negotiation, buffers, state changes and delivery (see graph.h for
// the threading model and the order of the locks).
#pragma once

#include "platform/media/base/filter.h"
#include "platform/media/base/pins.h"
#include "platform/media/base/renderer.h"
#include "platform/media/base/sample.h"
#include "platform/media/base/sourcestream.h"
#include "platform/media/base/streamingfilter.h"
#include "platform/media/base/transform.h"
#include "platform/media/base/transinplace.h"
#include "platform/media/base/types.h"
#include "platform/media/capture.h"
