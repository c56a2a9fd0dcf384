#include "core/tarnwick-core/locked/group_seal.h"

#include <utility>

#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

constexpr std::string_view kReadMain = "SELECT value FROM main.meta WHERE key = ?1";
constexpr std::string_view kReadLocked = "SELECT value FROM locked.meta WHERE key = ?1";
constexpr std::string_view kWriteMain =
    "INSERT INTO main.meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kWriteLocked =
    "INSERT INTO locked.meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kDropMain = "DELETE FROM main.meta WHERE key = ?1";

Result<std::optional<std::string>> read_mark(Connection& conn, std::string_view sql) {
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  return mapped(query_row_optional(*st, {kLockedGroupKey}, column<std::string>(0)));
}

Result<void> write_mark(Connection& conn, std::string_view sql, std::string_view group_id) {
  auto st = prepare_sql_cached(conn, sql);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  if (auto r = run_prepared_statement(*st, {kLockedGroupKey, group_id}); !r) {
    return std::unexpected(map_sqlite_error(r.error()));
  }
  return {};
}

}  // namespace

Result<void> seal_group(Connection& conn, std::string_view group_id) {
  if (auto r = write_mark(conn, kWriteMain, group_id); !r) return r;
  return write_mark(conn, kWriteLocked, group_id);
}

Result<std::optional<std::string>> unsealed_group(Connection& conn) {
  auto attached = locked_attached(conn);
  if (!attached) return std::unexpected(std::move(attached.error()));
  if (!*attached) return std::optional<std::string>();
  auto in_main = read_mark(conn, kReadMain);
  if (!in_main || !*in_main) return in_main;
  auto in_locked = read_mark(conn, kReadLocked);
  if (!in_locked) return in_locked;
  if (*in_locked == *in_main) return std::optional<std::string>();
  return in_main;
}

Result<void> settle_group_seal(Connection& conn) {
  auto in_locked = read_mark(conn, kReadLocked);
  if (!in_locked) return std::unexpected(std::move(in_locked.error()));
  if (*in_locked) return write_mark(conn, kWriteMain, **in_locked);
  auto st = prepare_sql_cached(conn, kDropMain);
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  if (auto r = run_prepared_statement(*st, {kLockedGroupKey}); !r) return std::unexpected(map_sqlite_error(r.error()));
  return {};
}

}  // namespace tw::core
