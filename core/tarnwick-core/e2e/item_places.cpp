/*
 * Changes one row of main.sync_where, or leaves it alone when a guard refuses. set_item_place
 * reads the current place through stored_place, decides, then upserts through write_item_place or
 * deletes the row. A refusal returns success just as a change does, so the result does not tell
 * the caller which happened.
 */
#include "core/tarnwick-core/e2e/item_places.h"

#include <algorithm>

#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

constexpr std::string_view kDevicePlace = "device";

bool listed(std::span<const std::string_view> only_from, std::string_view place) {
  return std::find(only_from.begin(), only_from.end(), place) != only_from.end();
}

Result<std::optional<std::string>> stored_place(Connection& conn, std::string_view kind, std::string_view id) {
  auto st = prepare_cached(conn, "SELECT place FROM main.sync_where WHERE kind = ?1 AND id = ?2");
  if (!st) return fail(std::move(st.error()));
  auto v = mapped(query_row_optional(*st, {kind, id}, column<std::string>(0)));
  if (!v) return fail(std::move(v.error()));
  return std::move(*v);
}

}  // namespace

Result<void> set_item_place(Connection& conn, std::string_view kind, std::string_view id,
                            std::optional<std::string_view> place, std::span<const std::string_view> only_from) {
  auto current = stored_place(conn, kind, id);
  if (!current) return fail(std::move(current.error()));
  if (!*current) {
    if (!place) return {};
    // With no row the list is searched for the empty text: a list of "cloud" alone refuses the
    // item, one of "" and "e2e" lets it through.
    if (!only_from.empty() && !listed(only_from, "")) return {};
    return write_item_place(conn, kind, id, *place);
  }
  const std::string& now = **current;
  // Tested before the list, so even a list naming "device" cannot move such an item.
  if (now == kDevicePlace || (place && *place == now)) return {};
  if (!only_from.empty() && !listed(only_from, now)) return {};
  if (place) return write_item_place(conn, kind, id, *place);
  auto r = run_cached(conn, "DELETE FROM main.sync_where WHERE kind = ?1 AND id = ?2", {kind, id});
  if (!r) return fail(std::move(r.error()));
  return {};
}

Result<void> write_item_place(Connection& conn, std::string_view kind, std::string_view id, std::string_view place) {
  // The conflict clause needs a unique key over (kind, id) on the table.
  auto r = run_cached(conn,
                      "INSERT INTO main.sync_where (kind, id, place) VALUES (?1, ?2, ?3) "
                      "ON CONFLICT(kind, id) DO UPDATE SET place = excluded.place",
                      {kind, id, place});
  if (!r) return fail(std::move(r.error()));
  return {};
}

}  // namespace tw::core
