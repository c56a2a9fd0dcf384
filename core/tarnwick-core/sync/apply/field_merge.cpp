/*
 * Decides what a row arriving from another device does to the row stored here. Rows with field
 * clocks go through merge_equal_creation, which runs the storage-free field loop and then writes
 * the merged row, removes the local one, or does nothing. Rows without field clocks go through
 * apply_remote_put_whole_row, which compares row clocks first and replaces the row entirely or not
 * at all. Both paths check the parents before they hand a row to the caller's write function, and
 * both pass storage errors up. A true result means that stored data changed.
 */
#include "core/tarnwick-core/sync/apply/field_merge.h"

#include <array>
#include <span>

#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/remove_item.h"
#include "core/tarnwick-core/sync/apply/row_writes.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// Members that name or date the row itself; their values come from the row clock rules, never
// from the field loop.
bool member_outside_field_loop(std::string_view name) {
  // "id" and "createdAt" keep the local value for good, while "hlc" and "updatedAt" are set again
  // after the loop.
  static constexpr std::array<std::string_view, 4> kOwn = {"id", "hlc", "updatedAt", "createdAt"};
  for (auto own : kOwn) {
    if (name == own) return true;
  }
  return false;
}

// A field's clock on one side: its own, else the incarnation's creation, else the earliest.
std::string_view side_field_clock(const FieldClocks& clocks, std::string_view field) {
  // The view points into the map's own string, so the map must outlive it and the entry must stay
  // unchanged. The merge reads from the callers' maps and writes to its own copy for that reason.
  if (auto it = clocks.find(field); it != clocks.end()) return it->second;
  if (auto it = clocks.find("_created"); it != clocks.end()) return it->second;
  return {};
}

// The row's collection when it names one as a text.
const std::string* collection_of_row(const json::Value& row) {
  // The pointer reaches into the row and holds until that member is set again, so the merge asks
  // for it after its last set.
  const json::Value* v = row.find("collectionId");
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// None ranks below every number.
std::optional<int64_t> later_update_time(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? b : a;
}

// Keeps "no list was sent" apart from "an empty list was sent". The span borrows the vector, which
// must outlive it.
std::optional<std::span<const std::string>> sent_creation_clocks(const std::optional<std::vector<std::string>>& pc) {
  if (!pc) return std::nullopt;
  return std::span<const std::string>(*pc);
}

}  // namespace

FieldMerge merge_row_fields(const json::Value& local_row, const FieldClocks& local_clocks,
                            const json::Value& incoming_row, const FieldClocks& incoming_clocks) {
  FieldMerge out;
  if (!local_row.is_object() || !incoming_row.is_object()) return out;
  // Starting from the local row is what keeps the members that the incoming row does not carry.
  out.row = local_row;
  out.clocks = local_clocks;
  for (const auto& [field, value] : incoming_row.as_object()) {
    if (member_outside_field_loop(field)) continue;
    std::string_view local_clock = side_field_clock(local_clocks, field);
    std::string_view incoming_clock = side_field_clock(incoming_clocks, field);
    // Strictly later: with local title at T5, an incoming T7 wins and an incoming T5 does not.
    // Applying the same row again therefore takes no field.
    if (!clock_later(incoming_clock, local_clock)) continue;
    out.row.set(field, value);
    // Stores the clock that won, even when it is the fallback "_created" of the incoming side, so
    // the field has a clock of its own from now on.
    out.clocks[field] = std::string(incoming_clock);
    ++out.taken;
  }

  const std::string local_hlc = row_json_hlc(local_row);
  const std::string incoming_hlc = row_json_hlc(incoming_row);
  const std::string& row_hlc = clock_later(incoming_hlc, local_hlc) ? incoming_hlc : local_hlc;
  const std::optional<int64_t> local_updated = row_json_updated_at(local_row);
  const std::optional<int64_t> updated = later_update_time(local_updated, row_json_updated_at(incoming_row));
  // A later row clock or update time is a change by itself, even when no field was won. The local
  // fields are then written again under the new clock.
  if (out.taken == 0 && row_hlc == local_hlc && updated == local_updated) return out;

  out.changed = true;
  out.row.set("hlc", json::Value(row_hlc));
  if (updated) out.row.set("updatedAt", json::Value(*updated));

  const std::string* merged_collection = collection_of_row(out.row);
  const std::string* incoming_collection = collection_of_row(incoming_row);
  const std::string* local_collection = collection_of_row(local_row);
  // With local c1 and incoming c2, a won "collectionId" makes merged c2 and this is true. A lost
  // one leaves c1, which differs from the incoming c2, so it is false.
  out.moves_collection = merged_collection && incoming_collection && *merged_collection == *incoming_collection &&
                         !(local_collection && *local_collection == *merged_collection);
  return out;
}

Result<bool> merge_equal_creation(Writer& writer, const RemoteRowWrite& write_row, std::string_view table,
                                  std::string_view key, const json::Value& local_row, const FieldClocks& local_clocks,
                                  const json::Value& incoming_row, const FieldClocks& incoming_clocks,
                                  const std::optional<std::vector<std::string>>& pc) {
  FieldMerge merged = merge_row_fields(local_row, local_clocks, incoming_row, incoming_clocks);
  if (!merged.changed) return false;
  if (merged.moves_collection) {
    // The incoming row can stand in for the merged one here, because a move means both name the
    // same collection.
    auto present = units_present(writer, table, key, incoming_row, sent_creation_clocks(pc));
    if (!present) return fail(std::move(present.error()));
    if (!*present) {
      // The row won its way into a collection this device does not hold: keeping it would leave
      // it under a parent that is not here, so it goes until that collection arrives.
      if (auto removed = remove_synced_row(writer, table, key); !removed) return fail(std::move(removed.error()));
      return true;
    }
  }
  if (auto written = write_row(table, key, merged.row, merged.clocks); !written)
    return fail(std::move(written.error()));
  return true;
}

Result<bool> apply_remote_put_whole_row(Writer& writer, const RemoteRowWrite& write_row, std::string_view table,
                                        std::string_view key, const json::Value& row,
                                        const std::optional<std::vector<std::string>>& pc) {
  Connection& conn = writer.connection();
  auto tomb = sync_tomb_hlc(conn, table, key);
  if (!tomb) return fail(std::move(tomb.error()));
  auto local = load_row_json(conn, table, key);
  if (!local) return fail(std::move(local.error()));
  std::optional<std::string> local_hlc;
  if (*local) local_hlc = row_json_hlc(**local);
  // The clocks are weighed before the parents, so a put that loses never reaches that check.
  if (!whole_row_put_wins(table, key, row_json_hlc(row), *tomb, local_hlc)) return false;
  auto present = units_present(writer, table, key, row, sent_creation_clocks(pc));
  if (!present) return fail(std::move(present.error()));
  // Missing parents only refuse the put. A row already stored stays, unlike in the merge, where a
  // move removes it.
  if (!*present) return false;
  if (auto written = write_row(table, key, row, std::nullopt); !written) return fail(std::move(written.error()));
  return true;
}

bool whole_row_put_wins(std::string_view table, std::string_view key, std::string_view incoming_hlc,
                        const std::optional<std::string>& tomb_hlc, const std::optional<std::string>& local_hlc) {
  // Device settings belong to the device that holds them.
  if (table == "setting" && key.starts_with("Device/")) return false;
  if (tomb_hlc && clock_later(*tomb_hlc, incoming_hlc)) return false;
  // A tie loses to a stored row but not to a tombstone. Against a stored H5, an incoming H5 is
  // refused and H6 is written.
  if (local_hlc && !clock_later(incoming_hlc, *local_hlc)) return false;
  return true;
}

}  // namespace tw::core::sync
