/*
 * Runs the shared opening checks in order and hands back the sync base, leaving at the first step
 * that fails.
 */
#include "core/tarnwick-core/sync/opening.h"

#include <utility>

#include "core/tarnwick-core/sync/locked_cache_room.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {

Result<std::string> open_sync_transaction(Connection& conn, SyncOpening opening) {
  auto base = require_sync_on(conn);
  if (!base) return fail(std::move(base.error()));
  if (auto halted = require_not_halted(conn); !halted) return fail(std::move(halted.error()));
  if (opening == SyncOpening::WithTables) {
    if (auto tables = create_sync_tables(conn); !tables) return fail(std::move(tables.error()));
    // Gives no result to check, so a cache left small does not refuse the opening.
    give_locked_cache_room(conn);
  }
  return base;
}

}  // namespace tw::core::sync
