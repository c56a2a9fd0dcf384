/*
 * Answers where an item is kept, empties the pending sync lines of the open side and builds the
 * SQL that selects onboarding's log lines. Places are read from the stored rows and passed through
 * the route rules of the sync engine, then turned back into places. The SQL builders share one
 * condition text and one helper that repeats a selection per log file; the variants taking a
 * connection first look up whether the locked file is attached.
 */
#include "core/tarnwick-core/sync_lookups.h"

#include <fmt/format.h>

#include <array>

#include "core/tarnwick-core/sync/routes.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// COALESCE turns a NULL origin into a plain non-match. Without it the condition would be NULL, and
// NOT in front of it would be NULL too, so such lines would be missing from both selections.
constexpr std::string_view kPersonOnboardingLines =
    "(actor_kind = 'user' AND (COALESCE(origin, '') LIKE '%:onboarding' OR COALESCE(origin, '') LIKE "
    "'%:onboarding:picks'))";

// The same selection over each log file, main first.
template <class F>
std::string over_log_files(bool locked_attached, F&& select) {
  // UNION also removes duplicates, but it is there only when both files are read. With main alone,
  // the same value can come back once per log line.
  std::string out = select("main");
  if (locked_attached) out += " UNION " + select("locked");
  return out;
}

// The collection of an entry row, none when the row is gone.
Result<std::optional<std::string>> entry_collection_id(Connection& conn, std::string_view entry_id) {
  // A missing row is an empty optional inside a successful result, which item_places treats
  // differently from a storage error.
  auto st = prepare_cached(conn, "SELECT collection_id FROM entry WHERE id = ?1");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, {entry_id}, column<std::string>(0)));
}

}  // namespace

Result<ItemPlaces> item_places(Connection& conn, std::string_view kind, std::string_view id) {
  auto tables = sync_tables_exist(conn);
  if (!tables) return fail(std::move(tables.error()));
  if (!*tables) return ItemPlaces{};
  auto own = sync_where_get(conn, kind, id);
  if (!own) return fail(std::move(own.error()));
  ItemPlaces out{.effective = own->value_or(ItemPlace::Cloud), .own = *own, .collection = std::nullopt};
  if (kind != "entry") return out;

  auto collection_id = entry_collection_id(conn, id);
  if (!collection_id) return fail(std::move(collection_id.error()));
  // Without a row there is no collection to follow, so the entry's own place stands.
  if (!*collection_id) return out;
  auto collection = sync_where_get(conn, "collection", **collection_id);
  if (!collection) return fail(std::move(collection.error()));
  out.collection = *collection;
  // The places as the routes see them once the key record is here: the same rule of an entry's
  // own place against its collection's that decides where its rows go.
  const auto own_route = sync::route_of_place(*own, UnitKind::Entry, id, true);
  const auto collection_route =
      sync::route_of_place(*collection, UnitKind::Collection, **collection_id, true).value_or(sync::RowRoute::plain());
  // An entry stored as end-to-end in a device collection gives Device; one stored as cloud in an
  // end-to-end collection stays Cloud. `own` and `collection` keep the stored places either way.
  out.effective = sync::place_of_route(sync::combine_entry_route(own_route, collection_route, false));
  return out;
}

// Nothing is rolled back here: when a later table fails, the earlier ones are already emptied, and
// undoing that is up to the caller's transaction.
Result<void> clear_side_sync_lines(Connection& conn) {
  auto open = sync::open_side(conn);
  if (!open) return fail(std::move(open.error()));
  const std::string_view side = *open;
  for (std::string_view table : std::array<std::string_view, 3>{"sync_out", "sync_inbox", "sync_conflict"}) {
    // One-off texts: prepared fresh rather than kept in the statement cache.
    auto st = prepare_sql(conn, fmt::format("DELETE FROM {}.{}", side, table));
    // A missing table already fails here, since SQLite resolves table names when it prepares.
    if (!st) return fail(map_sqlite_error(std::move(st.error())));
    if (auto r = mapped(run_prepared_statement(*st)); !r) return fail(std::move(r.error()));
  }
  return {};
}

std::string onboarding_lines_condition(bool person_lines) {
  // IS gives false for a NULL origin where = would give NULL, which keeps the condition usable
  // under NOT. The outer parentheses make that NOT cover the whole OR chain.
  std::string out = "(origin IS 'first-start' OR origin IS 'ai-setup'";
  if (person_lines) {
    out += " OR ";
    out += kPersonOnboardingLines;
  }
  out += ')';
  return out;
}

std::string person_onboarding_union_sql(bool locked_attached, std::string_view column) {
  return over_log_files(locked_attached, [&](std::string_view file) {
    return fmt::format("SELECT {0} FROM {1}.log WHERE {0} IS NOT NULL AND {2}", column, file, kPersonOnboardingLines);
  });
}

// The text fits the files attached now. Build it again after the locked file is attached or
// detached.
Result<std::string> person_onboarding_union(Connection& conn, std::string_view column) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  return person_onboarding_union_sql(*locked, column);
}

std::string onboarding_lines_union_sql(bool locked_attached, std::string_view column, bool matching) {
  const std::string condition = onboarding_lines_condition(true);
  return over_log_files(locked_attached, [&](std::string_view file) {
    return fmt::format("SELECT {0} FROM {1}.log WHERE {2}{3} AND {0} IS NOT NULL", column, file,
                       matching ? "" : "NOT ", condition);
  });
}

Result<std::string> onboarding_lines_union(Connection& conn, std::string_view column, bool matching) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  return onboarding_lines_union_sql(*locked, column, matching);
}

}  // namespace tw::core
