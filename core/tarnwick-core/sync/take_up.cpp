#include "core/tarnwick-core/sync/take_up.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>

#include "core/platform/clock.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/absorb.h"
#include "core/tarnwick-core/sync/apply/history_strip.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// The savepoint statements of every take-up, one fixed text each, so the connection's statement
// cache keeps them prepared from one write to the next.
struct SavepointTexts {
  std::string begin;
  std::string release;
};
const SavepointTexts& savepoint_texts(std::string_view name) {
  static const SavepointTexts strip{fmt::format("SAVEPOINT {}", kStripSavepoint),
                                    fmt::format("RELEASE {}", kStripSavepoint)};
  static const SavepointTexts absorb{fmt::format("SAVEPOINT {}", kAbsorbSavepoint),
                                     fmt::format("RELEASE {}", kAbsorbSavepoint)};
  return name == kStripSavepoint ? strip : absorb;
}

Result<void> run_take_up_statement(Connection& conn, const std::string& sql) { return execute_cached(conn, sql); }

// Undoes what ran since the savepoint and ends it; the caller's transaction stays open. A
// failure here leaves nothing better to do than go on: the caller's COMMIT or ROLLBACK decides.
void roll_back_savepoint(Connection& conn, std::string_view name) {
  (void)conn.execute_batch(fmt::format("ROLLBACK TO {0}; RELEASE {0}", name));
}

// The strip of old removals in its savepoint: a failure is rolled back, printed and passed over.
Result<void> strip_in_savepoint(Connection& conn, const TakeUpServices& services) {
  if (!run_take_up_statement(conn, savepoint_texts(kStripSavepoint).begin)) return {};
  const int64_t now = platform::clock_or_system(services.clock).now_ms();
  auto stripped = services.strip ? services.strip(conn, now) : strip_purged_from_history(conn, now);
  if (stripped) return run_take_up_statement(conn, savepoint_texts(kStripSavepoint).release);
  roll_back_savepoint(conn, kStripSavepoint);
  services.print_line(
      fmt::format("tarnwick: sync could not strip old removals from History: {}", stripped.error().message));
  return {};
}

}  // namespace

Result<void> strip_purged_from_history(Connection& conn, int64_t now_ms) {
  auto stripped = strip_purged_removals(conn, now_ms);
  if (!stripped) return fail(std::move(stripped.error()));
  return {};
}

TakeUpServices default_take_up_services() {
  TakeUpServices services;
  services.strip = strip_purged_from_history;
  services.print_line = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
  return services;
}

Result<void> take_up_log_for_sync(Connection& conn, std::string_view device_id, uint64_t peer_id, E2eState& e2e,
                                  const TakeUpServices& services) {
  auto tables = sync_tables_exist(conn);
  if (!tables) return fail(std::move(tables.error()));
  if (!*tables) return {};

  if (auto r = strip_in_savepoint(conn, services); !r) return r;

  auto base_read = sync_state_get(conn, SyncStateKey::kBase);
  if (!base_read) return fail(std::move(base_read.error()));
  const std::optional<std::string>& base = *base_read;
  if (!base) return {};
  auto side_read = sync_state_get(conn, SyncStateKey::kSide);
  if (!side_read) return fail(std::move(side_read.error()));
  const std::optional<std::string>& side = *side_read;
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  // The lines of the other side's file cannot be written now; the sync transactions refuse
  // that mismatch themselves.
  const std::string_view open_now = *attached ? kSideLocked : kSideMain;
  if (!side || *side != open_now) return {};

  if (auto r = run_take_up_statement(conn, savepoint_texts(kAbsorbSavepoint).begin); !r) return r;
  const int64_t now = platform::clock_or_system(services.clock).now_ms();
  auto absorbed = absorb_log_line(conn, device_id, *base, peer_id, e2e, false, now);
  if (absorbed) return run_take_up_statement(conn, savepoint_texts(kAbsorbSavepoint).release);
  roll_back_savepoint(conn, kAbsorbSavepoint);
  services.print_line(fmt::format("tarnwick: sync could not take up the log: {}", absorbed.error().message));
  return {};
}

Result<void> take_up_log_for_sync(Connection& conn, std::string_view device_id, uint64_t peer_id, E2eState& e2e) {
  static const TakeUpServices services = default_take_up_services();
  return take_up_log_for_sync(conn, device_id, peer_id, e2e, services);
}

}  // namespace tw::core::sync
