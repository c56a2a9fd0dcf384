// Clearing the values of dead styles (styles with no text left between their anchors) from the
// text states a trimmed-history snapshot writes. Values the kept history can no longer reach
// would otherwise travel to every reader of the snapshot. The root states are redacted first;
// the latest states only where the root states changed, and only for the styles cleared there.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/common/ids.h"
#include "crdt/kv_store/shared_kv.h"

namespace vorn {

// Rewrites, in place, every text entry of `store` (keys opening with a text kind byte, root or
// not) whose state has dead style values, keeping the entry's header bytes as they were. With
// `only`, only the styles whose start ids it holds are cleared. Returns the start ids cleared,
// none when no entry changed. An entry whose header or state does not decode ends the walk with
// a decode error; entries rewritten before it stay rewritten.
std::expected<std::optional<std::vector<ID>>, VornEncodeError> redact_text_states_in_store(
    const SharedKvStore& store, const std::vector<ID>* only);

// Redacts `first`, then, when that changed anything and `second` is given, `second` limited to
// what the first pass cleared. True when `first` changed.
std::expected<bool, VornEncodeError> redact_dead_text_styles(const SharedKvStore& first,
                                                             const std::optional<SharedKvStore>& second);

}  // namespace vorn
