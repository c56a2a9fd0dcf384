// Merging a remote row into the local row of the same incarnation, field by field: per field
// the later clock wins, equal clocks keep the local value, and members only one side carries
// are kept. The row's own clock and update time take the later of the two. A field that wins
// may move an entry or property into another collection; when that collection's rows are not
// here, the local row goes instead of being written under a parent this device lacks.
//
// Runs on the writer connection inside the pull's (or snapshot load's) write and the line's
// savepoint; storage failures come back as errors and the savepoint takes the line back.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/sync/ops.h"

namespace tw::core {
class Writer;
}

namespace tw::core::sync {

// The remote row write of the caller's apply (the pull's or the snapshot load's): applies the row
// through the one row-change path, stamps the given field clocks (none for the tables that keep
// none) and notes the row as touched.
using RemoteRowWrite = std::function<Result<void>(std::string_view table, std::string_view key, const json::Value& row,
                                                  const std::optional<FieldClocks>& clocks)>;

// What the field loop made of two rows; `changed` false means there is nothing to write.
struct FieldMerge {
  bool changed = false;
  json::Value row;     // the merged row, with the later "hlc" (and "updatedAt" when either has one)
  FieldClocks clocks;  // the local clocks with the clock of every field the incoming row won
  size_t taken = 0;    // how many fields the incoming row won
  // The merged "collectionId" came from the incoming row and differs from the local one (or the
  // local row had none): the row moves, so the incoming units must be present before it is written.
  bool moves_collection = false;
};

// The field loop alone, without storage. Either row not a JSON object: not changed. The members
// "id", "hlc", "updatedAt" and "createdAt" never pass through the loop; a field without its own
// clock falls back to that side's "_created", then to the empty text.
FieldMerge merge_row_fields(const json::Value& local_row, const FieldClocks& local_clocks,
                            const json::Value& incoming_row, const FieldClocks& incoming_clocks);

// Merges an incoming put into the local row whose creation clock equals the incoming one and
// writes the result with `write_row`. Gives whether anything changed: a row that moves into a
// collection whose units (checked against `pc`) are missing here is removed through `writer`
// instead, which counts as changed.
Result<bool> merge_equal_creation(Writer& writer, const RemoteRowWrite& write_row, std::string_view table,
                                  std::string_view key, const json::Value& local_row, const FieldClocks& local_clocks,
                                  const json::Value& incoming_row, const FieldClocks& incoming_clocks,
                                  const std::optional<std::vector<std::string>>& pc);

// The whole-row rule of the tables without field clocks, before any storage is touched: whether
// an incoming row with clock `incoming_hlc` replaces what is here. A "Device/" setting never does;
// a tombstone strictly later than the incoming clock stops it (an equal one does not); a local
// row whose clock is equal or later keeps its place. The parents' check comes after this.
bool whole_row_put_wins(std::string_view table, std::string_view key, std::string_view incoming_hlc,
                        const std::optional<std::string>& tomb_hlc, const std::optional<std::string>& local_hlc);

// The whole-row put of the tables without field clocks (value, value_member, property_tag,
// setting, attachment, chat, chat_message): whole_row_put_wins against the stored tombstone and
// the stored row's "hlc", then the parents' check against `pc`, then `write_row` without field
// clocks. Gives whether the row was written.
Result<bool> apply_remote_put_whole_row(Writer& writer, const RemoteRowWrite& write_row, std::string_view table,
                                        std::string_view key, const json::Value& row,
                                        const std::optional<std::vector<std::string>>& pc);

}  // namespace tw::core::sync
