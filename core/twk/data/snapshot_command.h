// twk snapshot: the whole account as the command line's caller may see it, printed as one compact
// JSON object on one line. The rows go straight from the read into an output buffer of a few
// kilobytes; the account is never first made into one text or one parsed value.
#pragma once

#include <cstdio>

#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/account_snapshot.h"

namespace tw::core {
class Engine;
}

namespace tw::cli {

// Appends the snapshot to `out` as one compact object: "schemaVersion", "seq", "deviceId", "at",
// then the thirteen row arrays in the model's order, each row with every key of its type.
// Stops at the first failed write and gives it back; nothing is closed after it.
Result<void> write_account_snapshot(const core::AccountSnapshot& snapshot, std::FILE* out);

// The command: the read as `caller`, the object and one newline on `out`. A failed read writes
// nothing; a failed write ends the command with what was written left in place.
Result<void> cmd_snapshot(core::Engine& engine, const core::Actor& caller, std::FILE* out);

}  // namespace tw::cli
