// The records of a device's sync chain: a `Line` (one signed, hash-chained line) carrying the
// JSON text of its `Body` (who changed what and when, and the row operations the other devices
// apply), and the small records that go with them: `Cursor` and `Tomb`, which snapshots carry,
// and `HealNeed`, the sync engine's own note of a heal still to be done.
//
// Every record is written as one compact JSON object with its keys in declaration order, and
// read from its object or its array form under the shared reading rules (core/json/codec.h).
// The exact text matters: the line hash and signature cover the body text, so a body written,
// read and written again gives the same bytes. Readers check kinds only, never meaning, with one
// exception: a line's device and prev enter the line hash joined by "|", so a line whose device
// or prev holds "|" is refused ("invalid value: string …, expected a text without `|`").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/schema/actor_kind.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/sync_op.h"
#include "core/tarnwick-core/settings/reason.h"

namespace tw::core::sync {

// One row operation inside a body's or a snapshot's "ops".
using Op = SyncOp;

// Texts keyed by device id, kept in ascending byte order of the keys.
using DeviceNumbers = std::map<std::string, uint64_t, std::less<>>;

// One line of one device's chain. `body` is the body's JSON text, carried as a JSON string; it
// may end with extension keys after "ops".
struct Line {
  std::string device;
  uint64_t n = 0;
  std::string prev;  // the hash of the device's previous line
  std::string hash;  // 64 lower-case hexadecimal digits
  std::string sig;   // base64 of the Ed25519 signature, not decoded here
  std::string body;
  bool operator==(const Line&) const = default;
};

// Who made the change; `name` reads as empty when missing.
struct BodyActor {
  schema::ActorKind kind = schema::ActorKind::User;
  std::string name;
  bool operator==(const BodyActor&) const = default;
};

// The content of a line. `v` is 1 for a body that carries its operations, 2 for a carrier
// body; the reader does not judge it. "reason", "collection" and "dlh" are written only when
// present, "command" always (null when absent).
struct Body {
  // Written out so that a value-initialised Body (Body{}, optional::emplace()) is built member
  // by member: the implicit one would first clear the whole record, about 2 KB with the space
  // kept for a command, on every body read. Every member has its own initialiser.
  Body() noexcept {}
  uint32_t v = 1;
  std::string id;
  std::string group;
  std::string hlc;
  int64_t at = 0;
  BodyActor actor;
  std::optional<Reason> reason;
  std::optional<std::string> collection;
  std::optional<Command> command;
  DeviceNumbers seen;  // device id -> number of the last of its lines taken in
  uint64_t dl = 0;     // entries of the device list the writer holds
  std::optional<std::string> dlh;  // hash of the last of those entries
  std::vector<Op> ops;
  bool operator==(const Body&) const = default;
};

// How far the writer has taken in one device's chain.
struct Cursor {
  uint64_t n = 0;
  std::string hash;
  bool operator==(const Cursor&) const = default;
};

// The tombstone of a removed row. `table` is a row table name, kept as text like the table of
// a put operation, so that a table a newer app adds still reads.
struct Tomb {
  std::string table;
  std::string key;
  std::string hlc;
  bool operator==(const Tomb&) const = default;
};

// A heal still to be done; every key may be missing when read.
struct HealNeed {
  DeviceNumbers gone;  // device id -> line number through which its lines are gone
  uint64_t seq = 0;    // the box position the heal waits for
  int64_t since = 0;   // UTC milliseconds when the need was first recorded
  std::optional<std::string> waiting;  // why the heal waits, for the person
  bool operator==(const HealNeed&) const = default;
};

// ---- Line ----

std::string write_line_json(const Line& line);
// The whole text must be the one value; every error carries its place.
json::JsonResult<Line> parse_line_json(std::string_view text);
json::JsonResult<Line> line_from_value(const json::Value& value);
// The value form: the same keys, held in key order.
json::Value line_to_value(const Line& line);

// ---- Body ----

std::string write_body_json(const Body& body);
void write_body_json(std::string& out, const Body& body);
// From text (a stored column, a pulled line's body).
json::JsonResult<Body> parse_body_json(std::string_view text);
// From bytes not yet known to be text (an opened seal): every string must be valid UTF-8, else
// "invalid unicode code point"; otherwise the same rules as the text reader.
json::JsonResult<Body> parse_body_json_bytes(std::span<const uint8_t> bytes);
json::JsonResult<Body> body_from_value(const json::Value& value);
json::Value body_to_value(const Body& body);

// ---- Op ----

// Appends the op's object: "t" first, then the variant's keys.
void write_op_json(std::string& out, const Op& op);
// The value form (keys sorted).
json::Value op_to_json_value(const Op& op);
json::JsonResult<Op> op_from_json_value(const json::Value& value);
// One whole text holding one operation.
json::JsonResult<Op> op_from_json_text(std::string_view text);

// ---- HealNeed ----

std::string write_heal_need_json(const HealNeed& need);
json::JsonResult<HealNeed> parse_heal_need_json(std::string_view text);

}  // namespace tw::core::sync
