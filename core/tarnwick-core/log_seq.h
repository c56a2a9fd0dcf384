// The log's sequence across main.sqlite and, when attached, locked.sqlite: one `seq` that is
// unique over both files, so one cursor can walk them together.
#pragma once

#include <cstdint>

#include "core/schema/error.h"
#include "core/tarnwick-core/sqlite.h"

namespace tw::core {

// Whether locked.sqlite is attached to `conn` as the schema "locked".
Result<bool> locked_attached(Connection& conn);

// The highest `seq` over main and, when attached, locked; 0 when both logs are empty.
Result<int64_t> max_log_seq(Connection& conn);

}  // namespace tw::core
