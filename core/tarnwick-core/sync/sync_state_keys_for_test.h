// Tests that need a key of main.sync_state the engine never uses (a marker that shows whether a
// write was rolled back) make it here; the engine itself only has the keys of sync_state_keys.h.
#pragma once

#include <string>
#include <utility>

#include "core/tarnwick-core/sync/sync_state_keys.h"

namespace tw::core::sync {

struct SyncStateKeyForTest {
  static MadeStateKey any(std::string text) { return MadeStateKey(std::move(text)); }
};

}  // namespace tw::core::sync
