/*
 * Keeps the id of the last sealed group in both main.meta and locked.meta, with a JSON record in
 * main of that group's main-side rows, so that a group whose seal reached only main can be found.
 * seal_group writes all three; unsealed_group compares the marks; sealed_main_parts reads the
 * record back; settle_group_seal drops the record and brings main's mark to locked's.
 * group_seal_settled answers in one query whether anything is left to do. None of them begins or
 * commits a transaction.
 */
#include "core/tarnwick-core/locked/group_seal.h"

#include <fmt/format.h>

#include <utility>

#include "core/json/tree.h"
#include "core/json/value.h"
#include "core/json/write.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/stored_json_depth.h"

namespace tw::core {
namespace {

constexpr std::string_view kReadMain = "SELECT value FROM main.meta WHERE key = ?1";
constexpr std::string_view kReadLocked = "SELECT value FROM locked.meta WHERE key = ?1";
constexpr std::string_view kWriteMain =
    "INSERT INTO main.meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kWriteLocked =
    "INSERT INTO locked.meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kDropMain = "DELETE FROM main.meta WHERE key = ?1";

// The key defaults to the group mark; the record is read by naming kLockedGroupMainRowsKey
// instead. A missing row is an empty optional, not an error.
Result<std::optional<std::string>> read_mark(Connection& conn, std::string_view sql,
                                             std::string_view key = kLockedGroupKey) {
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  return mapped(query_row_optional(*st, {key}, column<std::string>(0)));
}

Result<void> write_mark(Connection& conn, std::string_view sql, std::string_view value,
                        std::string_view key = kLockedGroupKey) {
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  if (auto r = run_prepared_statement(*st, {key, value}); !r) {
    return std::unexpected(map_sqlite_error(r.error()));
  }
  return {};
}

json::Value changes_value(const std::vector<RowChange>& changes) {
  json::Array out;
  out.reserve(changes.size());
  for (const RowChange& c : changes) out.push_back(row_change_to_value(c));
  return json::Value(std::move(out));
}

// {"group":…,"lines":[{"inverse":[…],"rows":[…],"seq":n},…]}
std::string main_parts_text(std::string_view group_id, const std::vector<LockedLineMainPart>& parts) {
  json::Array lines;
  lines.reserve(parts.size());
  for (const LockedLineMainPart& part : parts) {
    json::Object line;
    line.emplace_back("inverse", changes_value(part.inverse));
    line.emplace_back("rows", changes_value(part.rows));
    line.emplace_back("seq", json::Value(part.seq));
    lines.emplace_back(std::move(line));
  }
  json::Object record;
  record.emplace_back("group", json::Value(std::string(group_id)));
  record.emplace_back("lines", json::Value(std::move(lines)));
  std::string out;
  json::write_value(out, json::Value(std::move(record)));
  return out;
}

EngineError unreadable_main_parts(std::string_view why) {
  return stored_json_error(fmt::format("the main rows kept with the locked group seal: {}", why));
}

// A null pointer means the line had no such member and is an error, while an empty array is a
// valid list. One unreadable change fails the whole list, so no partial set of rows is handed on.
Result<std::vector<RowChange>> changes_of(const json::Value* list) {
  if (list == nullptr || !list->is_array()) return std::unexpected(unreadable_main_parts("a list is missing"));
  std::vector<RowChange> out;
  out.reserve(list->as_array().size());
  for (const json::Value& v : list->as_array()) {
    auto change = row_change_from_value(v);
    if (!change) return std::unexpected(unreadable_main_parts(change.error().text()));
    out.push_back(std::move(*change));
  }
  return out;
}

// Both integer kinds are accepted; anything else, such as a text or a missing member, gives
// nothing, which the caller reports as a line without its seq.
std::optional<int64_t> int_of(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Value::Kind::UInt) return static_cast<int64_t>(v->as_uint());
  if (v->kind() == json::Value::Kind::Int) return v->as_int();
  return std::nullopt;
}

}  // namespace

Result<void> seal_group(Connection& conn, std::string_view group_id, const std::vector<LockedLineMainPart>& main_parts) {
  // The record nests a line's rows deeper than the line does: it must read back as well.
  const std::string record = main_parts_text(group_id, main_parts);
  // Checked before the first write, so a record too deep to read back leaves both files as they
  // were.
  if (auto r = check_stored_json_depth(record); !r) return r;
  // A failure in a later write leaves the earlier ones in place: undoing them is up to the
  // caller's transaction.
  if (auto r = write_mark(conn, kWriteMain, group_id); !r) return r;
  if (auto r = write_mark(conn, kWriteMain, record, kLockedGroupMainRowsKey); !r) return r;
  return write_mark(conn, kWriteLocked, group_id);
}

// Tells only that some record is there, whatever group it names; sealed_main_parts returns an
// empty list both for no record and for another group's.
Result<bool> seal_record_kept(Connection& conn) {
  auto text = read_mark(conn, kReadMain, kLockedGroupMainRowsKey);
  if (!text) return std::unexpected(std::move(text.error()));
  return text->has_value();
}

Result<std::vector<LockedLineMainPart>> sealed_main_parts(Connection& conn, std::string_view group_id) {
  auto text = read_mark(conn, kReadMain, kLockedGroupMainRowsKey);
  if (!text) return std::unexpected(std::move(text.error()));
  std::vector<LockedLineMainPart> out;
  if (!*text) return out;
  auto tree = json::Tree::parse(**text);
  if (!tree) return std::unexpected(unreadable_main_parts(tree.error().text()));
  const json::Value record = tree->to_value(tree->root());
  const json::Value* group = record.find("group");
  if (group == nullptr || !group->is_string()) return std::unexpected(unreadable_main_parts("no group"));
  // A record left by another group is not an error, but its rows must not be taken for this
  // group's.
  if (group->as_string() != group_id) return out;
  const json::Value* lines = record.find("lines");
  if (lines == nullptr || !lines->is_array()) return std::unexpected(unreadable_main_parts("no lines"));
  for (const json::Value& line : lines->as_array()) {
    LockedLineMainPart part;
    auto seq = int_of(line.find("seq"));
    if (!seq) return std::unexpected(unreadable_main_parts("a line without its seq"));
    part.seq = *seq;
    auto rows = changes_of(line.find("rows"));
    if (!rows) return std::unexpected(std::move(rows.error()));
    part.rows = std::move(*rows);
    auto inverse = changes_of(line.find("inverse"));
    if (!inverse) return std::unexpected(std::move(inverse.error()));
    part.inverse = std::move(*inverse);
    out.push_back(std::move(part));
  }
  return out;
}

Result<void> forget_sealed_main_parts(Connection& conn) {
  auto st = prepare_sql_cached(conn, kDropMain);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  if (auto r = run_prepared_statement(*st, {kLockedGroupMainRowsKey}); !r) {
    return std::unexpected(map_sqlite_error(r.error()));
  }
  return {};
}

// Returns main's mark when locked's differs or is missing: main "g7" against locked "g6" gives
// "g7", while equal marks, no mark in main, or no attached locked file give nothing.
Result<std::optional<std::string>> unsealed_group(Connection& conn) {
  auto attached = locked_attached(conn);
  if (!attached) return std::unexpected(std::move(attached.error()));
  if (!*attached) return std::optional<std::string>();
  auto in_main = read_mark(conn, kReadMain);
  if (!in_main || !*in_main) return in_main;
  auto in_locked = read_mark(conn, kReadLocked);
  if (!in_locked) return in_locked;
  if (*in_locked == *in_main) return std::optional<std::string>();
  return in_main;
}

// Unlike unsealed_group, this does not ask whether locked.sqlite is attached; without it the
// statement naming locked.meta cannot be prepared and the call fails.
Result<bool> group_seal_settled(Connection& conn) {
  // As unsealed_group and seal_record_kept together: no record, and main's mark absent or the
  // same as locked's, read in one statement. A seal lands in main.sqlite with its record, so a
  // group committed between the reads of the two files shows as not settled, whichever file is
  // read first.
  static constexpr std::string_view kSettled =
      "SELECT NOT EXISTS (SELECT 1 FROM main.meta WHERE key = ?2) AND "
      "((SELECT value FROM main.meta WHERE key = ?1) IS NULL OR "
      "(SELECT value FROM main.meta WHERE key = ?1) IS (SELECT value FROM locked.meta WHERE key = ?1))";
  // In the SQL, IS treats NULL as a value: with "g7" in main and no mark in locked it yields 0,
  // where = would yield NULL.
  auto st = prepare_sql_cached(conn, kSettled);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  const Param keys[] = {kLockedGroupKey, kLockedGroupMainRowsKey};
  auto settled = mapped(query_row(*st, keys, column<int64_t>(0)));
  if (!settled) return std::unexpected(std::move(settled.error()));
  return *settled != 0;
}

// Locked's mark wins: with main at "g7" and locked at "g6", main goes back to "g6" and
// unsealed_group then finds nothing. The record goes too, so rows still needed from it must be
// read with sealed_main_parts before this.
Result<void> settle_group_seal(Connection& conn) {
  if (auto r = forget_sealed_main_parts(conn); !r) return r;
  auto in_locked = read_mark(conn, kReadLocked);
  if (!in_locked) return std::unexpected(std::move(in_locked.error()));
  if (*in_locked) return write_mark(conn, kWriteMain, **in_locked);
  // With no mark in locked, main's is removed as well, since leaving it would keep showing an
  // unsealed group.
  auto st = prepare_sql_cached(conn, kDropMain);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  if (auto r = run_prepared_statement(*st, {kLockedGroupKey}); !r) return std::unexpected(map_sqlite_error(r.error()));
  return {};
}

}  // namespace tw::core
