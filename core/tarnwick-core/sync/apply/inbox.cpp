#include "core/tarnwick-core/sync/apply/inbox.h"

#include <fmt/format.h>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

// The side becomes part of the statement text, so only the two schema names pass.
Result<std::string_view> inbox_side_name(std::string_view side) {
  if (side == kSideMain) return kSideMain;
  if (side == kSideLocked) return kSideLocked;
  return fail(EngineError::make(ErrorCode::Internal, fmt::format("The inbox has no side \"{}\".", side),
                                std::string(kBugFix)));
}

}  // namespace

Result<std::optional<std::string>> inbox_line_get(Connection& conn, std::string_view side, std::string_view device,
                                                  uint64_t n) {
  auto schema = inbox_side_name(side);
  if (!schema) return fail(std::move(schema.error()));
  // Stored numbers are signed; one beyond that range names no stored line.
  if (n > static_cast<uint64_t>(INT64_MAX)) return std::optional<std::string>();
  auto st = prepare_cached(conn, fmt::format("SELECT line FROM {}.sync_inbox WHERE device = ?1 AND n = ?2", *schema));
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, {device, static_cast<int64_t>(n)}, column<std::string>(0)));
}

Result<std::vector<std::string>> inbox_devices(Connection& conn, std::string_view side) {
  auto schema = inbox_side_name(side);
  if (!schema) return fail(std::move(schema.error()));
  auto st = prepare_cached(conn, fmt::format("SELECT DISTINCT device FROM {}.sync_inbox ORDER BY device", *schema));
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {}, column<std::string>(0)));
}

void note_pull_problem(PullReport& report, const Line& line, std::string_view code) {
  report.problems.push_back(PullProblem{line.device, std::string(code), line.n});
}

}  // namespace tw::core::sync
