/*
 * Takes one row that came from another device into the local files, with the sender's clocks.
 * write_synced_row sets the writer's clock from the row, reads the JSON into a RowChange, hands it
 * to apply_row_changes and then overwrites the clock columns through stamp_row_clocks, unless a
 * value already got its clock from the write. It does not ask units_present, so a caller that
 * depends on the parents must ask that first. The steps share the Writer: its connection, its hlc
 * and its list of recorded rows, whose growth tells whether the write path changed anything.
 */
#include "core/tarnwick-core/sync/apply/row_writes.h"

#include <array>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/json/write.h"
#include "core/tarnwick-core/e2e/row_units.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/synced_tables.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {

namespace {

// A synced key split at ':' into four pieces, the fourth keeping any further colons (a value
// member's id may hold them); missing pieces are empty.
std::array<std::string_view, 4> split_sync_key(std::string_view key) {
  // The pieces are views into the text behind `key`, which must outlive them. At most three colons
  // cut: "e1:p3:file:a:7" gives "e1", "p3", "file" and "a:7".
  std::array<std::string_view, 4> pieces{};
  for (size_t i = 0; i < 3; ++i) {
    const size_t colon = key.find(':');
    if (colon == std::string_view::npos) {
      pieces[i] = key;
      return pieces;
    }
    pieces[i] = key.substr(0, colon);
    key.remove_prefix(colon + 1);
  }
  pieces[3] = key;
  return pieces;
}

std::string field_clocks_text(const std::optional<FieldClocks>& clocks) {
  if (!clocks) return "{}";
  std::string out = "{";
  for (const auto& [field, clock] : *clocks) {
    // More than the opening brace means that a member is already written, so a comma is due.
    if (out.size() > 1) out += ',';
    json::write_string(out, field);
    out += ':';
    json::write_string(out, clock);
  }
  out += '}';
  return out;
}

// Whether the write path just wrote the value row of `key` (the writer's last recorded change is
// the put of exactly that row). It stores a value with the writer's clock, and "hlc" is all a
// value's stamp sets, so such a row needs no stamp; a value left as it was (same content) does.
bool value_written_under_key(const Writer& writer, size_t recorded, std::string_view table, std::string_view key) {
  // `recorded` is the number of changes before the write. If it has not grown, back() would be the
  // change of an earlier row, or there would be none to look at.
  if (table != "value" || writer.rows.size() <= recorded) return false;
  const auto* put = std::get_if<TableChange<ValueRow>>(&static_cast<const RowChange::Base&>(writer.rows.back()));
  // Anything but an exact match leads to a stamp, which at worst writes the same clock a second
  // time.
  return put != nullptr && put->op == RowOp::Put && put->row && value_row_key(*put->row) == key;
}

// None binds as SQL NULL, which the coalesce in the stamping statements replaces by the stored
// time.
Param optional_ms(std::optional<int64_t> ms) { return ms ? Param(*ms) : Param(nullptr); }

Result<void> run_stamp(Connection& conn, const std::string& sql, std::initializer_list<Param> params) {
  return execute_cached(conn, sql, params);
}

// The schema of the entry's file; main also when no file holds the entry.
Result<std::string_view> entry_side_name(Connection& conn, std::string_view entry_id) {
  auto place = entry_schema(conn, entry_id);
  if (!place) return fail(std::move(place.error()));
  // The fallback lets a stamp for an unknown entry run against main and match nothing, instead of
  // ending in an error.
  return side_name(*place ? (*place)->side : Side::Main);
}

// main, then locked while it is attached.
Result<std::vector<std::string_view>> attached_sides(Connection& conn) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  std::vector<std::string_view> sides{side_name(Side::Main)};
  // A statement that names a schema which is not attached fails in SQLite, so locked is listed
  // only when it is there.
  if (*locked) sides.push_back(side_name(Side::Locked));
  return sides;
}

}  // namespace

Result<bool> units_present(Writer& writer, std::string_view table, std::string_view key, const json::Value& row,
                           std::optional<std::span<const std::string>> pc) {
  const auto parents = unit_of_row_key(table, key, row);
  for (size_t i = 0; i < parents.size(); ++i) {
    const auto& [parent_table, parent_id] = parents[i];
    auto created = row_created_hlc(writer.connection(), parent_table, parent_id);
    if (!created) return fail(std::move(created.error()));
    // An inner none is a parent that is not stored, which is a plain no and not an error. An empty
    // text is different: the parent is here but keeps no creation clock, as with a chat.
    if (!*created) return false;
    if (pc) {
      // With pc {"E1"} for a value, the property's clock "P1" is compared with the empty text and
      // the answer is no. A chat's empty clock would pass even with an empty pc.
      const std::string_view seen = i < pc->size() ? std::string_view((*pc)[i]) : std::string_view();
      if (**created != seen) return false;
    }
  }
  return true;
}

Result<RowChange> row_change_from_sync(std::string_view table, std::string_view op, std::string_view key,
                                       const json::Value* row) {
  // Builds the JSON form that row_change_from_value reads, so an unknown table, an unknown op and
  // a field of the wrong type all end in the one error below.
  const json::Value change(json::Object{{"table", json::Value(table)},
                                        {"op", json::Value(op)},
                                        {"id", json::Value(key)},
                                        {"row", row != nullptr ? *row : json::Value()}});
  auto read = row_change_from_value(change);
  if (!read) {
    return fail(EngineError::make(ErrorCode::Invalid,
                                  fmt::format("A synced {} row could not be read: {}.", table, read.error().text()),
                                  "The other device runs another app version; update both."));
  }
  return std::move(*read);
}

Result<void> stamp_row_clocks(Connection& conn, std::string_view table, std::string_view key, std::string_view hlc,
                              const std::optional<FieldClocks>& field_clocks, std::optional<int64_t> updated_at) {
  const auto name = sql_name(SqlNameKind::SyncedTable, table);
  if (!name) return {};
  // Only tables with a joined key use the pieces; the others compare the whole key, so "c1:x"
  // finds no row instead of stamping c1.
  const auto pieces = split_sync_key(key);
  const std::string_view t = *name;
  if (t == "collection" || t == "property" || t == "tag" || t == "global_collection") {
    // The time has a fallback to the stored one, but the field clocks have none: a call without
    // them replaces the stored map by "{}".
    return run_stamp(conn,
                     fmt::format("UPDATE main.{} SET hlc = ?1, field_hlc_json = ?2, updated_at = "
                                 "coalesce(?3, updated_at) WHERE id = ?4",
                                 t),
                     {hlc, field_clocks_text(field_clocks), optional_ms(updated_at), key});
  }
  if (t == "entry") {
    auto side = entry_side_name(conn, key);
    if (!side) return fail(std::move(side.error()));
    return run_stamp(conn,
                     fmt::format("UPDATE {}.entry SET hlc = ?1, field_hlc_json = ?2, updated_at = "
                                 "coalesce(?3, updated_at) WHERE id = ?4",
                                 *side),
                     {hlc, field_clocks_text(field_clocks), optional_ms(updated_at), key});
  }
  if (t == "value" || t == "value_member" || t == "document") {
    // All three keys begin with the entry id, and these rows lie in the file of their entry.
    auto side = entry_side_name(conn, pieces[0]);
    if (!side) return fail(std::move(side.error()));
    if (t == "value") {
      return run_stamp(conn, fmt::format("UPDATE {}.value SET hlc = ?1 WHERE entry_id = ?2 AND property_id = ?3", *side),
                       {hlc, pieces[0], pieces[1]});
    }
    if (t == "value_member") {
      return run_stamp(conn,
                       fmt::format("UPDATE {}.value_member SET hlc = ?1 WHERE entry_id = ?2 AND property_id = ?3 "
                                   "AND kind = ?4 AND member_id = ?5",
                                   *side),
                       {hlc, pieces[0], pieces[1], pieces[2], pieces[3]});
    }
    return run_stamp(conn,
                     fmt::format("UPDATE {}.document SET hlc = ?1, updated_at = coalesce(?2, updated_at) "
                                 "WHERE entry_id = ?3 AND property_id = ?4",
                                 *side),
                     {hlc, optional_ms(updated_at), pieces[0], pieces[1]});
  }
  if (t == "property_tag") {
    return run_stamp(conn, "UPDATE main.property_tag SET hlc = ?1 WHERE property_id = ?2 AND tag_id = ?3",
                     {hlc, pieces[0], pieces[1]});
  }
  if (t == "setting") {
    return run_stamp(conn, "UPDATE main.setting SET hlc = ?1, updated_at = coalesce(?2, updated_at) WHERE key = ?3",
                     {hlc, optional_ms(updated_at), key});
  }
  // chat, attachment and chat_message rows may live in either file.
  auto sides = attached_sides(conn);
  if (!sides) return fail(std::move(sides.error()));
  // Each attached file is updated, not just the first that matches, because a chat can have a row
  // in both. A file without the row is simply left unchanged.
  for (const std::string_view side : *sides) {
    Result<void> done = t == "chat_message"
                            ? run_stamp(conn, fmt::format("UPDATE {}.chat_message SET hlc = ?1 WHERE id = ?2", side),
                                        {hlc, key})
                            : run_stamp(conn,
                                        fmt::format("UPDATE {}.{} SET hlc = ?1, updated_at = coalesce(?2, updated_at) "
                                                    "WHERE id = ?3",
                                                    side, t),
                                        {hlc, optional_ms(updated_at), key});
    // If locked fails, main is already stamped; only a rollback by the caller takes that back.
    if (!done) return done;
  }
  return {};
}

Result<void> write_synced_row(Writer& writer, std::string_view table, std::string_view key, const json::Value& row,
                              const std::optional<FieldClocks>& field_clocks) {
  const std::string hlc = row_json_hlc(row);
  // Must come before the apply, because the write path stores a value with this clock and the
  // shortcut below relies on it. It stays set on the writer afterwards, also when the row turns
  // out to be unreadable.
  writer.hlc = hlc;
  auto change = row_change_from_sync(table, "put", key, &row);
  if (!change) return fail(std::move(change.error()));
  // Must be counted before the apply, so that a change made by this row can be told from earlier
  // ones.
  const size_t recorded = writer.rows.size();
  if (auto applied = apply_row_changes(writer, std::move(*change)); !applied) return applied;
  // The writer's clock is the row's own here.
  if (value_written_under_key(writer, recorded, table, key)) return {};
  // Also reached when the apply recorded nothing: the same content may arrive with a later clock,
  // which still has to be stored.
  return stamp_row_clocks(writer.connection(), table, key, hlc, field_clocks, row_json_updated_at(row));
}

std::string row_json_hlc(const json::Value& row) {
  const json::Value* v = row.find("hlc");
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

std::optional<int64_t> row_json_updated_at(const json::Value& row) {
  const json::Value* v = row.find("updatedAt");
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Value::Kind::Int) return v->as_int();
  // An unsigned number is taken up to 9223372036854775807. One more would turn negative in the
  // cast, so it counts as no time.
  if (v->kind() == json::Value::Kind::UInt && v->as_uint() <= uint64_t{std::numeric_limits<int64_t>::max()}) {
    return static_cast<int64_t>(v->as_uint());
  }
  return std::nullopt;
}

}  // namespace tw::core::sync
