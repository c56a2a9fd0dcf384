// The skin element check lives in core/tarnwick-core/design/skin_markup.h; this header only keeps
// the older include path working until every includer names the new one.
#pragma once

#include "core/tarnwick-core/design/skin_markup.h"
