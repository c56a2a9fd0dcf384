// Appending this device's sync lines: each line is one row of {side}.sync_out, numbered one past
// the last, chained by hash to the line before it (the genesis hash of base and device before
// line 1), with this device's own main.sync_peer row following the newest line. A body's ops go
// out by where their rows live: in plain lines, in lines sealed under an end-to-end unit's key,
// grouped by route and by layer so that parents travel before what hangs on them. The logged
// command (with its reason and collection) travels in at most one line of a body. A sealed line
// whose unit key is not at hand is never written in the clear: the caller rolls back and waits.
//
// Everything runs on the writer's connection inside the caller's transaction; the caller's
// savepoint decides what stays when a body cannot be sealed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {
class E2eState;
class LineKeys;
}  // namespace tw::core

namespace tw::core::sync {

// The state of appending to one side during one pass. `n` and `prev` advance with every line.
struct LineWriter {
  Connection* conn = nullptr;
  std::string device;
  std::string base;
  Side side = Side::Main;     // whose sync_out gets the lines
  uint64_t n = 0;             // the last line of this device's chain; 0 before the first
  std::string prev;           // its hash; the genesis hash before the first line
  DeviceNumbers seen;         // the last line taken in from each other device
  uint64_t dl = 0;            // entries of the device list
  std::optional<std::string> dlh;  // hash of its last entry
  // Key news come from `e2e`; unit keys from `keys`, else from `e2e` on `conn`. With neither, a
  // sealed group cannot be sealed and the body waits.
  E2eState* e2e = nullptr;
  LineKeys* keys = nullptr;
  bool keys_check = false;  // whether sealing may put a due keys line first
  std::optional<int64_t> now_ms;  // the `at` of carrier bodies; none: the system clock
};

// Where the chain stands, to put the writer back when the caller rolls a log line back.
struct LineMark {
  uint64_t n = 0;
  std::string prev;
  bool operator==(const LineMark&) const = default;
};
LineMark line_mark(const LineWriter& writer);
void line_restore(LineWriter& writer, const LineMark& mark);

// A writer for this device's chain on the open side: n and prev from its own sync_peer row (or
// 0 and the genesis hash), seen from the other devices' rows with lines, dl and dlh from the
// stored device list.
Result<LineWriter> open_line_writer(Connection& conn, std::string_view device, std::string_view base,
                                    E2eState* e2e, bool keys_check);

// One op with where it goes. Device-only ops never come here.
struct PlacedOp {
  RowRoute route;
  Op op;
  bool operator==(const PlacedOp&) const = default;
};

// Parents first: 0 for collection, tag, global_collection, setting, attachment, chat and for
// answer and peer ops; 1 for property and property_tag; 2 for entry, value, value_member,
// chat_message and document (a doc op counts as document). An unknown table goes with layer 2.
int line_layer(const Op& op);

// Appends one line whose body is `body_text`: n + 1, chained to prev, own sync_peer row moved.
Result<void> append_sync_line(LineWriter& writer, std::string_view body_text);

struct BodyLines {
  bool sealed = true;  // false: a unit key was not at hand; nothing more was appended
  uint64_t lines = 0;  // lines appended (on false, those of earlier groups, left to the caller)
  bool operator==(const BodyLines&) const = default;
};

// Appends the lines of one body that arrives with everything but its ops. `home` is the route
// of the command's item, if any; `withhold` keeps the command (and reason and collection) out
// of every line; `peer` is a peer op sent in the first plain line.
Result<BodyLines> append_body_lines(LineWriter& writer, Body body, std::vector<PlacedOp> placed,
                                    std::optional<RowRoute> home, bool withhold, std::optional<Op> peer);

// Appends the line announcing this device's pending key parts, if any: 0 or 1 lines.
Result<uint64_t> append_keys_line(LineWriter& writer, std::string_view hlc);

}  // namespace tw::core::sync
