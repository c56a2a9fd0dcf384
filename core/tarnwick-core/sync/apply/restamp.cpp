#include "core/tarnwick-core/sync/apply/restamp.h"

#include <optional>
#include <string>
#include <utility>

#include "core/tarnwick-core/e2e/row_units.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/row_writes.h"
#include "core/tarnwick-core/sync/item_place.h"
#include "core/tarnwick-core/sync/ops.h"

namespace tw::core::sync {
namespace {

// The clocks of a row that starts a new incarnation at `clock`: only field clocks written later
// than it (by a device whose clock runs ahead) outlive it; every other field falls back to it.
FieldClocks clocks_restarted_at(FieldClocks clocks, std::string_view clock) {
  std::erase_if(clocks, [&](const auto& field) { return !clock_later(field.second, clock); });
  clocks.insert_or_assign("_created", std::string(clock));
  return clocks;
}

}  // namespace

Result<void> restamp_moved_item(Connection& conn, std::string_view table, std::string_view key,
                                std::string_view clock) {
  if (table_has_field_clocks(table)) {
    auto clocks = row_field_clocks(conn, table, key);
    if (!clocks) return fail(std::move(clocks.error()));
    const std::optional<FieldClocks> restarted = clocks_restarted_at(std::move(*clocks), clock);
    if (auto r = stamp_row_clocks(conn, table, key, clock, restarted, std::nullopt); !r) return r;
    // The next document op of each of the item's documents then carries the whole document.
    if (table == "collection") return mark_item_for_full_resend(conn, SyncItemKind::Collection, key);
    if (table == "entry") return mark_item_for_full_resend(conn, SyncItemKind::Entry, key);
    return {};
  }
  if (auto r = stamp_row_clocks(conn, table, key, clock, std::nullopt, std::nullopt); !r) return r;
  if (table != "chat") return {};
  // Through the joined view, so messages in either file are found.
  auto messages = query_texts(conn, "SELECT id FROM chat_message WHERE chat_id = ?1", key);
  if (!messages) return fail(std::move(messages.error()));
  for (const std::string& message : *messages) {
    if (auto r = stamp_row_clocks(conn, "chat_message", message, clock, std::nullopt, std::nullopt); !r) return r;
  }
  return {};
}

}  // namespace tw::core::sync
