#include "core/tarnwick-core/sync/apply/opened_parts.h"

#include <fmt/format.h>

#include <utility>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/synced_op.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kOpenedPartSavepoint = "tw_sync_opened_part";

Result<void> run_opened_part_statement(Connection& conn, const std::string& sql) {
  if (auto r = conn.execute_batch(sql); !r) return fail(map_sqlite_error(std::move(r.error())));
  return {};
}

struct PartCounts {
  uint64_t changed = 0;
  uint64_t unchanged = 0;
};

// Every op of the part, then every tombstone; a snapshot's ops carry no line clock.
Result<void> apply_one_opened_part(PullApplyContext& context, const Part& part, PartCounts& counts) {
  for (const auto& op : part.ops) {
    auto changed = apply_synced_op(context, op, "");
    if (!changed) return fail(std::move(changed.error()));
    ++(*changed ? counts.changed : counts.unchanged);
  }
  for (const auto& tomb : part.tombs) {
    auto changed = apply_remote_delete(context, tomb.table, tomb.key, tomb.hlc);
    if (!changed) return fail(std::move(changed.error()));
    ++(*changed ? counts.changed : counts.unchanged);
  }
  return {};
}

}  // namespace

Result<std::vector<UnappliedPart>> apply_opened_parts(PullApplyContext& context, std::span<const Part> parts) {
  std::vector<UnappliedPart> unapplied;
  Connection& conn = context.writer->connection();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (auto r = run_opened_part_statement(conn, fmt::format("SAVEPOINT {}", kOpenedPartSavepoint)); !r) {
      return fail(std::move(r.error()));
    }
    PartCounts counts;
    auto applied = apply_one_opened_part(context, parts[i], counts);
    if (applied) {
      if (auto r = run_opened_part_statement(conn, fmt::format("RELEASE {}", kOpenedPartSavepoint)); !r) {
        return fail(std::move(r.error()));
      }
      context.report->changed_ops += counts.changed;
      context.report->unchanged_ops += counts.unchanged;
      continue;
    }
    if (auto r = run_opened_part_statement(conn, fmt::format("ROLLBACK TO {0}; RELEASE {0}", kOpenedPartSavepoint));
        !r) {
      return fail(std::move(r.error()));
    }
    // An opened part is no longer held once the pull commits: a failure of the database itself
    // fails the pull, so the part is held again and tried next time rather than lost.
    if (applied.error().code == ErrorCode::Storage) return fail(std::move(applied.error()));
    unapplied.push_back(UnappliedPart{i, applied.error().message});
  }
  return unapplied;
}

}  // namespace tw::core::sync
