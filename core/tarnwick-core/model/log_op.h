// The log's records. `LogOp` is what one log line's op_json holds: the command as the engine
// applied it and the forward row changes it made, in order. `LogRow` is a whole log line, its
// fourteen columns as one record; the change feed, undo, history and sync work on it in memory,
// and its JSON form is only written (the lines of the history answer).

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/schema/actor_kind.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/settings/reason.h"

namespace tw::core {

struct LogOp {
  Command command;
  std::vector<RowChange> rows;  // forward changes, in the order applied
  bool operator==(const LogOp&) const = default;
};

struct LogRow {
  int64_t seq = 0;  // one sequence over the plain and the locked file
  std::string id;
  std::string group_id;  // the undo group of the batch
  std::string hlc;       // the command's clock
  schema::ActorKind actor_kind = schema::ActorKind::User;
  std::string actor_name;  // empty when the actor has none
  std::string device_id;
  std::optional<std::string> origin;  // "sync", "automation", "import", "restore" or none
  std::optional<std::string> entry_id;
  std::optional<std::string> collection_id;
  std::optional<Reason> reason;
  LogOp op;
  std::vector<RowChange> inverse;  // the changes that take the line back, newest first
  int64_t at = 0;                  // when the batch began, UTC milliseconds
  bool operator==(const LogRow&) const = default;
};

// Reads op_json: one object (or the array [command, rows]), white space around it allowed.
json::JsonResult<LogOp> log_op_from_text(std::string_view text);
// {"command":…,"rows":[…]}, both keys always.
void write_log_op_json(std::string& out, const LogOp& op);
std::string log_op_to_json(const LogOp& op);

// The fourteen keys in column order, none left out: null for no origin, entry, collection or
// reason.
void write_log_row_json(std::string& out, const LogRow& row);
std::string log_row_to_json(const LogRow& row);
// A JSON array of log rows in the order given.
void write_log_rows_json(std::string& out, const std::vector<LogRow>& rows);

}  // namespace tw::core
