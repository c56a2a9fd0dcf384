// The queue of sync work that is not a row change of a logged command: an item that moved
// between the cloud, end-to-end sealing and this device is sent again whole ("resend") or
// forgotten by the other devices ("forget"), and the person's answer to a paused change travels
// as an op ("op"). Each record of main.sync_extra waits after a log position and travels once:
// draining turns it into placed ops for the next line and deletes it in the same transaction,
// so a rolled-back line drains it again later.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/line_writer.h"
#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

// The bound that drains every queued record.
inline constexpr int64_t kDrainAll = std::numeric_limits<int64_t>::max();

// What a queued record asks for.
enum class ExtraKind : uint8_t { Resend, Forget };
std::string_view extra_kind_text(ExtraKind kind);  // "resend", "forget"

// Queues a resend or forget of the row (table, key) after the log position `log_seq` (0: with
// the next line, whatever it is).
Result<void> queue_sync_extra(Connection& conn, int64_t log_seq, ExtraKind kind, std::string_view table,
                              std::string_view key);
// Queues a whole op (the person's answer to a pause) to travel plain after `log_seq`.
Result<void> queue_sync_extra_op(Connection& conn, int64_t log_seq, const Op& op);

// Drains, in queue order, the records whose log_seq is at most `bound`, appending their ops to
// `placed`: an op record as it is, plain; a resend as the puts of the whole item by their routes
// (device-only ones dropped), after replacing `places` with a fresh context; a forget as a
// tombstone at `hlc` and a plain del. Every drained record is deleted, also those that read as
// nothing.
Result<void> drain_sync_extra(Connection& conn, PlaceContext& places, int64_t bound, std::string_view hlc,
                              std::vector<PlacedOp>& placed);

}  // namespace tw::core::sync
