// The names the base classes and the filters built on them share.
#pragma once

#include "platform/base/critsec.h"
#include "platform/media/graph.h"
#include "platform/media/mediatype.h"

using CMediaType = zel::media::MediaType;
using CCritSec = zel::CriticalSection;
using CAutoLock = zel::AutoLock;

inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
