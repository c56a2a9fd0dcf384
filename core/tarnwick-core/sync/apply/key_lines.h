// The pre-pass over a pull's lines that takes in the key records they carry before anything of
// the pull is applied: sealed lines of the same pull may need those keys to open. Only sound,
// new lines of other listed devices are handed to the end-to-end intake; the rest are passed
// over silently (the line intake reports them later). The caller runs it in a write transaction
// of its own, before the pull's transaction, so the keys stay even when the apply fails.
#pragma once

#include <span>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {
class E2eState;
}

namespace tw::core::sync {

// Hands every line that carries a keys envelope, of a listed, not removed device other than
// `this_device`, that verifies against `base` and is beyond what this device has taken of that
// device, to the key intake; when one was handed, works the queue of incoming key records
// through once. Without any body naming "keys" nothing is read. Storage errors are returned.
Result<void> take_in_pulled_key_records(Connection& conn, std::string_view base, std::string_view this_device,
                                        E2eState& e2e, std::span<const Line> lines);

}  // namespace tw::core::sync
