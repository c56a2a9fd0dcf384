// Small shared steps of a pull: reading the waiting lines of other devices from the inbox of one
// side, and noting a pulled line that could not be used in the pull's report. The reads run on
// the connection of the caller's transaction (the pull's writer); the raising of the newest
// remote clock that the pull applied is note_remote_clock (pull_context.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

// The waiting line `n` of `device` in {side}.sync_inbox as stored, or none when no line waits at
// that number. `side` is "main" or "locked" (any other name is refused as an internal error, since
// it becomes part of the statement).
Result<std::optional<std::string>> inbox_line_get(Connection& conn, std::string_view side, std::string_view device,
                                                  uint64_t n);

// One stored row of {side}.sync_inbox: its line number and its text.
struct InboxRow {
  uint64_t n = 0;
  std::string text;
};

// At most `limit` waiting lines of `device` from number `from_n` on, in ascending order, read in
// one statement: a device's lines are taken in chain order, so the apply and the mass-delete
// check read them a run at a time rather than one statement per line. The rows need not be
// contiguous; the caller checks each number.
Result<std::vector<InboxRow>> inbox_lines_from(Connection& conn, std::string_view side, std::string_view device,
                                               uint64_t from_n, uint64_t limit);

// The devices with at least one waiting line in {side}.sync_inbox, ascending, each once.
Result<std::vector<std::string>> inbox_devices(Connection& conn, std::string_view side);

// Appends the problem {the line's device, `code`, the line's n} to the report.
void note_pull_problem(PullReport& report, const Line& line, std::string_view code);

}  // namespace tw::core::sync
