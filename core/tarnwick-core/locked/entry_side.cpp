/*
 * Finds which of the two databases holds an entry, decides where an entry goes, and guards against
 * one id being used in both. Lookups ask main first and touch the locked schema only after
 * locked_attached says it is there. A mark in main.meta, the greatest id placed in locked, is
 * raised by the note functions and read by check_new_entry_id when locked.sqlite is not attached.
 * Locked rowids come from their own high range.
 */
#include "core/tarnwick-core/locked/entry_side.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "core/json/message_text.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// Indexed by Side.
constexpr std::string_view kEntryRowid[] = {"SELECT rowid FROM main.entry WHERE id = ?1",
                                            "SELECT rowid FROM locked.entry WHERE id = ?1"};

// The side's number picks the SQL text, so kEntryRowid must keep the order of the enum. Preparing
// the Locked text fails while that schema is not attached, so the caller checks first.
Result<std::optional<int64_t>> rowid_on(Connection& conn, Side side, std::string_view entry_id) {
  auto st = prepare_sql_cached(conn, kEntryRowid[static_cast<size_t>(side)]);
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  return mapped(query_row_optional(*st, {entry_id}, column<int64_t>(0)));
}

constexpr std::string_view kRaiseMark =
    "INSERT INTO main.meta (key, value) VALUES (?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value WHERE excluded.value > value";

// The upsert's WHERE lets the mark only go up: with "0190-c" stored, raising to "0190-a" changes
// nothing and still succeeds.
Result<void> raise_locked_ids_mark(Connection& conn, std::string_view to) {
  auto st = prepare_sql_cached(conn, kRaiseMark);
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  if (auto r = run_prepared_statement(*st, {kLockedEntryIdsKey, to}); !r) return fail(map_sqlite_error(std::move(r.error())));
  return {};
}

// Whether locked.sqlite beside main.sqlite holds anything: a file that is missing or empty has
// never had an entry.
bool locked_file_beside_main_has_content(Connection& conn) {
  const char* main_path = sqlite3_db_filename(conn.handle(), "main");
  // SQLite gives no file name for an in-memory or temporary database; there is then no folder to
  // look in, so nothing counts as held.
  if (main_path == nullptr || *main_path == '\0') return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(std::filesystem::path(main_path).parent_path() / "locked.sqlite", ec);
  return !ec && size > 0;
}

}  // namespace

Result<std::optional<EntryPlace>> entry_schema(Connection& conn, std::string_view entry_id) {
  auto in_main = rowid_on(conn, Side::Main, entry_id);
  if (!in_main) return fail(std::move(in_main.error()));
  if (*in_main) return EntryPlace{Side::Main, **in_main};

  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  if (!*attached) return std::optional<EntryPlace>();
  auto in_locked = rowid_on(conn, Side::Locked, entry_id);
  if (!in_locked) return fail(std::move(in_locked.error()));
  if (*in_locked) return EntryPlace{Side::Locked, **in_locked};
  return std::optional<EntryPlace>();
}

// The tests run from strongest to weakest: the entry's own closure, a hidden collection, the
// entry's own Any, then the collection's choice. So an Any entry in a visible collection closed to
// AI stays in main, but the same entry in a hidden collection goes to locked.
bool entry_placed_locked(std::optional<AiAccess> ai, bool hidden, std::optional<CollectionPlacement> collection) {
  if (hidden || (ai && *ai != AiAccess::Any)) return true;
  if (!collection) return false;
  if (collection->hidden) return true;
  if (ai == AiAccess::Any) return false;
  return !collection->ai_any;
}

Result<bool> entry_belongs_locked(Connection& conn, std::optional<AiAccess> ai, bool hidden,
                                  std::string_view collection_id) {
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  if (!*attached) return false;
  if (hidden || (ai && *ai != AiAccess::Any)) return true;  // no need to read the collection

  auto st = prepare_sql_cached(conn, "SELECT ai, hidden FROM main.collection WHERE id = ?1");
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  // Only the exact wire name of Any opens the collection; every other stored text counts as
  // closed. A missing row stays an empty optional, which is not an error.
  auto collection = mapped(query_row_optional(*st, {collection_id}, [](const Row& row) -> SqlResult<CollectionPlacement> {
    auto a = row.get<std::string>(0);
    if (!a) return std::unexpected(std::move(a.error()));
    auto h = row.get<bool>(1);
    if (!h) return std::unexpected(std::move(h.error()));
    return CollectionPlacement{*a == wire_name(AiAccess::Any), *h};
  }));
  if (!collection) return fail(std::move(collection.error()));
  return entry_placed_locked(ai, hidden, *collection);
}

Result<int64_t> next_locked_entry_rowid(Connection& conn) {
  auto st = prepare_sql_cached(conn, "SELECT max(rowid) FROM locked.entry");
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  // max() over an empty table still yields one row, holding NULL, hence query_row with an optional
  // column.
  auto largest = mapped(query_row(*st, {}, column<std::optional<int64_t>>(0)));
  if (!largest) return fail(std::move(largest.error()));
  if (!*largest) return kFirstLockedEntryRowid;
  // SQLite itself reports a full table once the largest rowid is taken; never wrap around.
  if (**largest == std::numeric_limits<int64_t>::max()) {
    return fail(map_sqlite_error(SqliteError::from_code(nullptr, SQLITE_FULL)));
  }
  // Taking the maximum with the first value less one lifts smaller rowids into the range: a
  // largest of 5 gives 2^40 + 1, and 2^40 + 7 gives 2^40 + 8.
  return std::max(**largest, kFirstLockedEntryRowid - 1) + 1;
}

Result<void> note_entry_placed_locked(Connection& conn, std::string_view entry_id) {
  return raise_locked_ids_mark(conn, entry_id);
}

// max(id) of an empty table is NULL, turned into an empty text that sorts below every id: with no
// mark yet it is stored as the first one, and under an existing mark it changes nothing.
Result<void> note_locked_entry_ids(Connection& conn) {
  // The greatest id, and whether the mark already stands where the raise would leave it (the
  // raise's own test, turned round): then the upsert, which would begin a write, is not run.
  auto st = prepare_sql_cached(conn,
                               "SELECT largest, EXISTS (SELECT 1 FROM main.meta WHERE key = ?1 AND NOT (largest > value)) "
                               "FROM (SELECT coalesce(max(id), '') AS largest FROM locked.entry)");
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  struct Largest {
    std::string id;
    bool noted = false;
  };
  auto largest = mapped(query_row(*st, {kLockedEntryIdsKey}, [](const Row& row) -> SqlResult<Largest> {
    auto id = row.get<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto noted = row.get<bool>(1);
    if (!noted) return std::unexpected(std::move(noted.error()));
    return Largest{std::move(*id), *noted};
  }));
  if (!largest) return fail(std::move(largest.error()));
  if (largest->noted) return {};
  return raise_locked_ids_mark(conn, largest->id);
}

Result<void> check_new_entry_id(Connection& conn, std::string_view entry_id) {
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  if (*attached) return {};
  auto st = prepare_sql_cached(conn, "SELECT value FROM main.meta WHERE key = ?1");
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  auto mark = mapped(query_row_optional(*st, {kLockedEntryIdsKey}, column<std::string>(0)));
  if (!mark) return fail(std::move(mark.error()));
  // The mark itself is not free, so the comparison is strict: with "0190-c" as the mark, "0190-d"
  // passes while "0190-c" and "0190-b" are refused. string_view compares bytes as unsigned, the
  // order the mark is kept in.
  const bool free = *mark ? entry_id > std::string_view(**mark) : !locked_file_beside_main_has_content(conn);
  if (free) return {};
  return fail(EngineError::make(
      ErrorCode::NotAllowed,
      fmt::format("Locked items are not available, so the id {} cannot be checked against them: a locked entry may "
                  "have it already.",
                  json::shown_in_message(entry_id)),
      "Make a new id (UUIDv7) for a new entry, or open the data with its locked key to use this one."));
}

}  // namespace tw::core
