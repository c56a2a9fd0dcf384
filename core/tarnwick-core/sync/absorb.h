// Taking up the log into this device's sync lines: every log line written since the last call
// becomes the lines of this device's chain in {side}.sync_out (plain, sealed under its item's
// unit key, or none when the item stays on this device), with the tombstones and purge records
// its deletes leave, the queued extras riding along and one closing line for what is left. The
// log cursor ("log_cursor" in main.sync_state) then moves past what was taken up.
//
// Runs on the writer connection inside the caller's write transaction; the transaction decides
// what stays. A log line whose sealed unit has no key at hand is never written in the clear: it
// and every later line stay above the cursor and are taken up by a later call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {
class E2eState;
}

namespace tw::core::sync {

// The savepoint each log line runs in while the end-to-end keys are not at hand, so that a line
// that cannot be sealed is taken back whole.
inline constexpr std::string_view kAbsorbLineSavepoint = "tw_sync_absorb_line";

// The number of lines appended. `device_id` is this device's, `base` the account's sync base,
// `peer_id` the CRDT peer id this engine writes documents with, `e2e` the engine's end-to-end
// state (key cache and credential store). With `check_keys` a due key announcement is appended
// first even when nothing else is new (the push, pull and snapshot steps); the take-up of every
// write leaves it off. An unreadable log line of this device's own, or any storage error, fails
// the call with the cursor unwritten; the lines a pull wrote are passed over unread. `now_ms` is the time purge records and the closing line get.
Result<uint64_t> absorb_log_line(Connection& conn, std::string_view device_id, std::string_view base,
                                 uint64_t peer_id, E2eState& e2e, bool check_keys, int64_t now_ms);
// The same at the system clock's time (0 before 1970).
Result<uint64_t> absorb_log_line(Connection& conn, std::string_view device_id, std::string_view base,
                                 uint64_t peer_id, E2eState& e2e, bool check_keys);

// As absorb_log_line, for a caller that already ran settle_cut_take_up (take_up_guard.h) in the
// same transaction, with no take-up since: the record it settled is gone, so it is not looked
// for a second time.
Result<uint64_t> absorb_log_line_settled(Connection& conn, std::string_view device_id, std::string_view base,
                                         uint64_t peer_id, E2eState& e2e, bool check_keys, int64_t now_ms);

}  // namespace tw::core::sync
