#include "core/tarnwick-core/sync_lookups.h"

#include <fmt/format.h>

#include <array>

#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

constexpr std::string_view kPersonOnboardingLines =
    "(actor_kind = 'user' AND (COALESCE(origin, '') LIKE '%:onboarding' OR COALESCE(origin, '') LIKE "
    "'%:onboarding:picks'))";

ItemPlace place_of_text(std::string_view text) {
  if (text == "e2e") return ItemPlace::EndToEnd;
  if (text == "device") return ItemPlace::Device;
  return ItemPlace::Cloud;
}

// The same selection over each log file, main first.
template <class F>
std::string over_log_files(bool locked_attached, F&& select) {
  std::string out = select("main");
  if (locked_attached) out += " UNION " + select("locked");
  return out;
}

}  // namespace

Result<bool> sync_tables_exist(Connection& conn) {
  auto st = prepare_cached(conn, "SELECT count(*) FROM main.sqlite_master WHERE type = 'table' AND name = 'sync_state'");
  if (!st) return fail(std::move(st.error()));
  auto n = mapped(query_row(*st, {}, column<int64_t>(0)));
  if (!n) return fail(std::move(n.error()));
  return *n > 0;
}

Result<std::optional<std::string>> sync_state_get(Connection& conn, std::string_view key) {
  auto st = prepare_cached(conn, "SELECT value FROM main.sync_state WHERE key = ?1");
  if (!st) return fail(std::move(st.error()));
  auto v = mapped(query_row_optional(*st, {key}, column<std::optional<std::string>>(0)));
  if (!v) return fail(std::move(v.error()));
  return v->value_or(std::nullopt);
}

Result<std::optional<ItemPlace>> sync_where_get(Connection& conn, std::string_view kind, std::string_view id) {
  auto st = prepare_cached(conn, "SELECT place FROM main.sync_where WHERE kind = ?1 AND id = ?2");
  if (!st) return fail(std::move(st.error()));
  auto v = mapped(query_row_optional(*st, {kind, id}, column<std::optional<std::string>>(0)));
  if (!v) return fail(std::move(v.error()));
  if (!*v) return std::optional<ItemPlace>();
  return std::optional<ItemPlace>(place_of_text((*v)->value_or(std::string())));
}

Result<std::optional<std::string>> sync_base_if_enabled(Connection& conn) {
  auto tables = sync_tables_exist(conn);
  if (!tables) return fail(std::move(tables.error()));
  if (!*tables) return std::optional<std::string>();
  auto enabled = sync_state_get(conn, "enabled");
  if (!enabled) return fail(std::move(enabled.error()));
  if (*enabled != "1") return std::optional<std::string>();
  return sync_state_get(conn, "base");
}

Result<ItemPlaces> item_places(Connection& conn, std::string_view kind, std::string_view id) {
  auto tables = sync_tables_exist(conn);
  if (!tables) return fail(std::move(tables.error()));
  if (!*tables) return ItemPlaces{};
  auto own = sync_where_get(conn, kind, id);
  if (!own) return fail(std::move(own.error()));
  ItemPlaces out{.effective = own->value_or(ItemPlace::Cloud), .own = *own, .collection = std::nullopt};
  if (kind != "entry") return out;

  auto entry = read_entry_row(conn, id);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return out;
  auto collection = sync_where_get(conn, "collection", (*entry)->collection_id);
  if (!collection) return fail(std::move(collection.error()));
  out.collection = *collection;
  if (*collection == ItemPlace::Device) {
    out.effective = ItemPlace::Device;
  } else if (*collection && !*own) {
    out.effective = **collection;
  }
  return out;
}

Result<void> clear_side_sync_lines(Connection& conn) {
  auto locked = locked_attached(conn);
  if (!locked) return fail(std::move(locked.error()));
  const std::string_view side = *locked ? "locked" : "main";
  for (std::string_view table : std::array<std::string_view, 3>{"sync_out", "sync_inbox", "sync_conflict"}) {
    // One-off texts: prepared fresh rather than kept in the statement cache.
    auto st = prepare_sql(conn, fmt::format("DELETE FROM {}.{}", side, table));
    if (!st) return fail(map_sqlite_error(std::move(st.error())));
    if (auto r = mapped(run_prepared_statement(*st)); !r) return fail(std::move(r.error()));
  }
  return {};
}

std::string onboarding_lines_condition(bool person_lines) {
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
