// One change that a device hands to the account's other devices, inside the "ops" of a sync
// line's body or of a snapshot's body. A union tagged by "t" with five variants: put (a whole row
// as it now stands, with its per-field clocks), del (a deleted row), doc (new CRDT history of one
// document), answer (the person's answer to a pause of another device's lines) and peer (peer
// ids that the device announces as its own).
//
// Written compact with "t" first and every field in declaration order; "fh" and "pc" only when
// they hold a value. The reader checks kinds only: not that a table name is known, that a key
// has its table's form or that `from` <= `to`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/model/enums.h"

namespace tw::core {

struct SyncPut {
  std::string table;  // a RowTable name, not checked
  std::string key;    // the row change id of the row
  // The row's record as stored on the sending device, held as a parsed document (so written
  // with its keys sorted); a JSON null is kept as such.
  json::Value row;
  // Per-field clocks: record key ("_created" for the row's creation) -> clock text. Present for
  // the tables that keep them (an empty map when the stored clocks are missing).
  std::optional<std::map<std::string, std::string, std::less<>>> fh;
  // Creation clocks of the row's parents, in the parents' order; absent for a row without
  // parents and in snapshot bodies.
  std::optional<std::vector<std::string>> pc;
  bool operator==(const SyncPut&) const = default;
};

struct SyncDel {
  std::string table;
  std::string key;
  bool operator==(const SyncDel&) const = default;
};

struct SyncDoc {
  std::string key;  // "entryId:propertyId"
  std::string inc;  // the incarnation of the document's history that `update` belongs to
  std::string hlc;
  int64_t updated_at = 0;
  std::string update;  // base64 of the CRDT update bytes
  std::optional<std::vector<std::string>> pc;
  bool operator==(const SyncDoc&) const = default;
};

struct SyncAnswer {
  std::string device;  // the device whose lines were paused
  uint64_t from = 0;   // first and last paused line numbers
  uint64_t to = 0;
  AnswerChoice answer = AnswerChoice::Keep;
  bool operator==(const SyncAnswer&) const = default;
};

struct SyncPeer {
  std::vector<std::string> ids;  // decimal texts of unsigned 64-bit numbers, ascending
  bool operator==(const SyncPeer&) const = default;
};

// Alternatives in tag order: "put", "del", "doc", "answer", "peer".
struct SyncOp : std::variant<SyncPut, SyncDel, SyncDoc, SyncAnswer, SyncPeer> {
  using Base = std::variant<SyncPut, SyncDel, SyncDoc, SyncAnswer, SyncPeer>;
  using Base::Base;
  bool operator==(const SyncOp& o) const { return static_cast<const Base&>(*this) == static_cast<const Base&>(o); }
};

// The variant index (0 to 4) of a tag name, or "unknown variant `{name}`, expected one of `put`,
// `del`, `doc`, `answer`, `peer`".
json::JsonResult<size_t> sync_op_from_name(std::string_view name);

// One operation from JSON text; the tag must be a name (never an index).
json::JsonResult<SyncOp> sync_op_from_text(std::string_view text);
// One operation from a parsed document (the queue of extra operations keeps them this way).
json::JsonResult<SyncOp> sync_op_from_value(const json::Value& value);
// A JSON array of operations; the first that fails fails the list.
json::JsonResult<std::vector<SyncOp>> sync_ops_from_text(std::string_view text);

void write_sync_op_json(std::string& out, const SyncOp& op);
std::string sync_op_to_json(const SyncOp& op);
void write_sync_ops_json(std::string& out, const std::vector<SyncOp>& ops);
// The value form: keys sorted ("answer", "device", "from", "t", "to").
json::Value sync_op_to_value(const SyncOp& op);

// Whether a body's operations carry the person's answer to a pause. Decided on the parsed
// operations, never by looking for the tag's text in the body: a row or any other free JSON
// value may hold that same text.
bool ops_carry_answer(const std::vector<SyncOp>& ops);

}  // namespace tw::core
