/*
 * Reads waiting lines from the sync_inbox table of the main or locked schema and records pull
 * problems in the report. Each read first turns the side into a schema name, then binds the device
 * and numbers to a cached statement; any failure goes back to the caller as an error. Nothing here
 * writes to the database.
 */
#include "core/tarnwick-core/sync/apply/inbox.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

// The side becomes part of the statement text, so only the two schema names pass.
Result<std::string_view> inbox_side_name(std::string_view side) {
  // Returns the constant, not the argument, so the result does not depend on the caller's string
  // staying alive.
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

Result<std::vector<InboxRow>> inbox_lines_from(Connection& conn, std::string_view side, std::string_view device,
                                               uint64_t from_n, uint64_t limit) {
  auto schema = inbox_side_name(side);
  if (!schema) return fail(std::move(schema.error()));
  // Without the range check, a from_n of 2^63 would be cast to a negative number, and "n >= ?2"
  // would match the device's lines from the start.
  if (from_n > static_cast<uint64_t>(INT64_MAX) || limit == 0) return std::vector<InboxRow>();
  auto st = prepare_cached(
      conn, fmt::format("SELECT n, line FROM {}.sync_inbox WHERE device = ?1 AND n >= ?2 ORDER BY n LIMIT ?3", *schema));
  if (!st) return fail(std::move(st.error()));
  // SQLite takes a negative LIMIT as no limit, so a huge value is capped before the cast:
  // UINT64_MAX would otherwise become -1.
  const auto capped = static_cast<int64_t>(std::min<uint64_t>(limit, static_cast<uint64_t>(INT64_MAX)));
  return mapped(query_rows(*st, {device, static_cast<int64_t>(from_n), capped}, [](const Row& row) -> SqlResult<InboxRow> {
    auto n = row.get<int64_t>(0);
    if (!n) return std::unexpected(std::move(n.error()));
    auto text = row.get<std::string>(1);
    if (!text) return std::unexpected(std::move(text.error()));
    // The clamp keeps a negative number from wrapping: -1 would become 2^64-1.
    return InboxRow{static_cast<uint64_t>(std::max<int64_t>(*n, 0)), std::move(*text)};
  }));
}

Result<std::vector<std::string>> inbox_devices(Connection& conn, std::string_view side) {
  auto schema = inbox_side_name(side);
  if (!schema) return fail(std::move(schema.error()));
  auto st = prepare_cached(conn, fmt::format("SELECT DISTINCT device FROM {}.sync_inbox ORDER BY device", *schema));
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {}, column<std::string>(0)));
}

// Does not look for duplicates: a caller that wants a problem told once, as keep_aside does, must
// search the report first.
void note_pull_problem(PullReport& report, const Line& line, std::string_view code) {
  report.problems.push_back(PullProblem{line.device, std::string(code), line.n});
}

}  // namespace tw::core::sync
