/*
 * Decides whether a whole row from another device replaces what is stored here and, if it does,
 * writes it together with its field clocks. apply_remote_put reads the tombstone and the stored
 * row, lets whole_row_put_wins compare the clocks, checks the unit marks and hands over to
 * put_remote_row. There merge_field_clocks must run before write_remote_row, because it compares
 * the incoming values with the row that the write replaces. The steps share the PullApplyContext:
 * its writer's connection, the newest remote clock and the sets of touched rows.
 */
#include "core/tarnwick-core/sync/apply/remote_put.h"

#include <utility>

#include "core/tarnwick-core/e2e/row_units.h"
#include "core/tarnwick-core/sync/apply/pull_context.h"
#include "core/tarnwick-core/sync/apply/row_writes.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/synced_tables.h"
#include "core/tarnwick-core/write/row_content.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// The entry and property ids of a value member's key: its first two ':' pieces.
std::pair<std::string, std::string> member_entry_and_property(std::string_view key) {
  const size_t first = key.find(':');
  if (first == std::string_view::npos) return {std::string(key), std::string()};
  const std::string_view rest = key.substr(first + 1);
  // For "e1:p2:tag:t1" the rest is "p2:tag:t1" and the result {"e1", "p2"}. Without a second ':'
  // find returns npos and substr keeps the whole rest.
  return {std::string(key.substr(0, first)), std::string(rest.substr(0, rest.find(':')))};
}

void note_touched_row(PullApplyContext& context, std::string_view table, std::string_view key) {
  if (table == "entry") {
    context.touched_entries.emplace(key);
  } else if (table == "property") {
    context.touched_properties.emplace(key);
  } else if (table == "value_member") {
    context.touched_members.insert(member_entry_and_property(key));
  }
}

}  // namespace

Result<bool> put_units_match(PullApplyContext& context, std::string_view table, std::string_view key,
                             const json::Value& row, const UnitMarks& marks) {
  if (!marks) return true;
  auto here = units_created_clocks(context.writer->connection(), table, key, row);
  if (!here) return fail(std::move(here.error()));
  // No clock list for this row means there is nothing to compare, so the marks cannot refuse it.
  if (!*here) return true;
  for (size_t i = 0; i < (*here)->size(); ++i) {
    const std::string_view mark = i < marks->size() ? std::string_view((*marks)[i]) : std::string_view();
    if ((**here)[i] != mark) return false;
  }
  return true;
}

Result<std::optional<FieldClocks>> merge_field_clocks(PullApplyContext& context, std::string_view table,
                                                      std::string_view key, const json::Value& row,
                                                      std::string_view hlc, const std::optional<FieldClocks>& sent) {
  if (!table_has_field_clocks(table)) return std::optional<FieldClocks>();
  // A sent map counts even when it is empty; the stored row is then not read at all.
  if (sent) return sent;
  Connection& conn = context.writer->connection();
  auto stored_row = load_row_json(conn, table, key);
  if (!stored_row) return fail(std::move(stored_row.error()));
  // The fields get no clocks of their own here, only the row's creation clock.
  if (!*stored_row) return std::optional<FieldClocks>(FieldClocks{{"_created", std::string(hlc)}});
  auto stored = row_field_clocks(conn, table, key);
  if (!stored) return fail(std::move(stored.error()));
  // As a local write stamps them: only a field whose value changes takes the row's clock, and
  // only where that clock is later; the field loop decides which clock is later.
  FieldClocks changed;
  if (row.is_object()) {
    for (const auto& [field, value] : row.as_object()) {
      const json::Value* before = (*stored_row)->find(field);
      // A field the stored row lacks counts as changed; a stored field the incoming row leaves out
      // is not visited. With "Dune" stored and "Dune 2" coming in at H6, changed holds title at
      // H6.
      if (before == nullptr || !same_json(*before, value)) changed.emplace(field, std::string(hlc));
    }
  }
  // Only the clocks of the merge are used. The incoming row is written whole, so a title whose
  // stored clock is H8 keeps H8 but takes the value of a row at H6.
  FieldMerge merged = merge_row_fields(**stored_row, *stored, row, changed);
  return std::optional<FieldClocks>(std::move(merged.clocks));
}

Result<void> write_remote_row(PullApplyContext& context, std::string_view table, std::string_view key,
                              const json::Value& row, const std::optional<FieldClocks>& clocks) {
  // A row without a clock says nothing about how far the other devices' clocks have come.
  if (const std::string hlc = row_json_hlc(row); !hlc.empty()) note_remote_clock(context, hlc);
  if (auto written = write_synced_row(*context.writer, table, key, row, clocks); !written) return written;
  // Reached only after a successful write, so a failed row is not noted as touched.
  note_touched_row(context, table, key);
  return {};
}

RemoteRowWrite remote_row_write(PullApplyContext& context) {
  // The callback holds a reference, so the context must outlive it.
  return [&context](std::string_view table, std::string_view key, const json::Value& row,
                    const std::optional<FieldClocks>& clocks) {
    return write_remote_row(context, table, key, row, clocks);
  };
}

Result<bool> apply_remote_put(PullApplyContext& context, std::string_view table, std::string_view key,
                              const json::Value& row, const UnitMarks& marks, const std::optional<FieldClocks>& sent) {
  // The name reaches the tombstone and row reads below; only the fixed literal may.
  const auto name = sql_name(SqlNameKind::SyncedTable, table);
  if (!name) return false;
  Connection& conn = context.writer->connection();
  auto tomb = sync_tomb_hlc(conn, *name, key);
  if (!tomb) return fail(std::move(tomb.error()));
  auto stored = load_row_json(conn, *name, key);
  if (!stored) return fail(std::move(stored.error()));
  // Stays empty when no row is stored, which differs from a stored row whose clock is the empty
  // text.
  std::optional<std::string> stored_hlc;
  if (*stored) stored_hlc = row_json_hlc(**stored);
  if (!whole_row_put_wins(*name, key, row_json_hlc(row), *tomb, stored_hlc)) return false;
  // put_remote_row does not look at the marks, so they have to be settled before it is called.
  auto units = put_units_match(context, *name, key, row, marks);
  if (!units) return fail(std::move(units.error()));
  if (!*units) return false;
  if (auto put = put_remote_row(context, *name, key, row, marks, sent); !put) return fail(std::move(put.error()));
  return true;
}

Result<void> put_remote_row(PullApplyContext& context, std::string_view table, std::string_view key,
                            const json::Value& row, const UnitMarks& /*marks: checked before, by the caller*/,
                            const std::optional<FieldClocks>& sent) {
  auto clocks = merge_field_clocks(context, table, key, row, row_json_hlc(row), sent);
  if (!clocks) return fail(std::move(clocks.error()));
  return write_remote_row(context, table, key, row, *clocks);
}

}  // namespace tw::core::sync
