// Turning the lines that wait in the inbox into changes of this device's data, inside the pull's
// write transaction. Each device's lines go strictly in chain order, each line in a savepoint of
// its own, so a line that fails rolls back alone and waits while the rest of the pull goes on.
// A sealed line whose key has not come yet is kept aside (main.sync_e2e_parked) so the device's
// later lines are not blocked; kept-aside lines are tried first on every later call. A device
// that already has the most lines kept aside keeps its next such line waiting in the inbox
// instead of passing it by: a signed change of the person's is never dropped for room.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/parsed_lines.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {
class Engine;
class LineKeys;
}

namespace tw::core::sync {

// At most this many lines of one device are kept aside; beyond it the line waits in the inbox.
inline constexpr int64_t kMaxParkedLinesPerDevice = 10'000;

// What the line apply uses besides the pull's context.
struct InboxApplyServices {
  // The key state that opens sealed lines; null when this device has no key ring to offer.
  LineKeys* keys = nullptr;
  // The wall clock in UTC milliseconds (0 before 1970): the far-clock limit, the gate's time, the
  // delete window and the time a line is kept aside.
  int64_t now_ms = 0;
};

// Applies the kept-aside lines that can now be opened, then passes over the inbox until a pass
// takes no line or sync halts. Problems of lines go to the report (and drop or keep the line as
// their kind says); only storage errors and the like end the call, and the caller's transaction
// then rolls the whole pull back. Never moves the pull cursor.
Result<void> apply_remote_lines(PullApplyContext& context, const InboxApplyServices& services);

// A group of another device is applied in one transaction, as it was written: a pull whose
// pages cut a large group (an import) would otherwise show part of it until the next page or
// round. The group of the waiting line `n` of `device` (stored as `text` in the inbox of `side`)
// is whole when the line after its last waiting line belongs to another group, or when the box
// holds no later line of the device ("head:{device}", raised before the lines are applied; for a
// removed device no later than its last line that counts). Gives the number of the group's last
// line, or none while some of it is still to come; its lines then wait in the inbox. A line or
// body that does not read is a group of its own. Lines that stop at a hole below later waiting
// lines of the device go in up to the hole, as any line does, and the hole is asked for by name.
Result<std::optional<uint64_t>> whole_group_end(Connection& conn, ParsedLines& parsed_lines, std::string_view side,
                                                const DeviceList& list, const std::string& device, uint64_t n,
                                                std::string text);

// Runs one line body of `device` as one command of the context's writer: the body's actor (with
// `device` as the device), reason, group and time for its log line, the newest remote clock
// raised to the body's clock, then the line's ops. The writer's actor, reason, group and time
// are put back afterwards, whatever the outcome.
Result<void> apply_line_body(PullApplyContext& context, std::string_view device, const Body& body);

// The sync apply with no pulled lines and no new cursor, right after the end-to-end keys were
// unlocked: the kept-aside lines (and whatever else can go in now) are applied; "pulled" stays.
Result<PullSummary> apply_parked_lines(Engine& engine);

}  // namespace tw::core::sync
