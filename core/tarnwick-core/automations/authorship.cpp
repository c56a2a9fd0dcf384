/*
 * Finds who wrote a given version of an automation's setting row, using the newest main.log line
 * with that row's hlc, and keeps the answer in a meta row. refresh_automation_authors takes the
 * rows that stale_author_records reports, looks up each writer and stores a record tied to the
 * hlc. automation_made_by_you trusts such a record while its hlc matches and otherwise asks the
 * log without storing anything. automation_written_by goes straight to the log, because the record
 * holds no program name.
 */
#include "core/tarnwick-core/automations/authorship.h"

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core::automations {
namespace {

std::string author_meta_key(std::string_view setting_key) {
  std::string key(kAuthorMetaPrefix);
  key += setting_key;
  return key;
}

// The record under the key when it is current for `hlc`: its `kind` when that is a text, and
// an empty optional inside when it is not. None when there is no current record.
Result<std::optional<std::optional<std::string>>> current_author_record(Connection& conn, std::string_view key,
                                                                        std::string_view hlc) {
  auto stored = meta_get(conn, author_meta_key(key));
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  // Text that does not parse, or is not an object, counts as no record and not as an error, so the
  // next refresh writes it anew.
  auto record = json::from_text<json::Value>(**stored);
  if (!record || !record->is_object()) return std::nullopt;
  const json::Value* recorded_hlc = record->find("hlc");
  // A different hlc means the record describes another version of the setting, whose writer says
  // nothing about this one.
  if (!recorded_hlc || !recorded_hlc->is_string() || recorded_hlc->as_string() != hlc) return std::nullopt;
  const json::Value* kind = record->find("kind");
  if (kind && kind->is_string()) return std::optional<std::optional<std::string>>(kind->as_string());
  // The record is current but names no kind. The outer optional is filled and the inner one empty,
  // so the row is not reported as stale and automation_made_by_you answers false without asking
  // the log.
  return std::optional<std::optional<std::string>>(std::optional<std::string>());
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> stale_author_records(Connection& conn) {
  // "0" is the character right after "/", so in byte order this range holds exactly the keys that
  // begin with "Automations/".
  auto st = prepare_cached(conn, "SELECT key, hlc FROM setting WHERE key >= 'Automations/' AND key < 'Automations0'");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::pair<std::string, std::string>> {
    auto key = row.get<std::string>(0);
    if (!key) return std::unexpected(key.error());
    auto hlc = row.get<std::string>(1);
    if (!hlc) return std::unexpected(hlc.error());
    return std::pair{std::move(*key), std::move(*hlc)};
  }));
  if (!rows) return fail(std::move(rows.error()));
  std::vector<std::pair<std::string, std::string>> stale;
  for (auto& [key, hlc] : *rows) {
    auto current = current_author_record(conn, key, hlc);
    if (!current) return fail(std::move(current.error()));
    // The pair is moved from only here, after current_author_record has read both strings through
    // views.
    if (!*current) stale.emplace_back(std::move(key), std::move(hlc));
  }
  return stale;
}

Result<std::optional<std::string>> author_kind_of_hlc(Connection& conn, std::string_view hlc) {
  // Several log lines can share one hlc; the highest seq is the newest. The "main." prefix keeps
  // the query on the main database even if another attached one has a table named log.
  auto st = prepare_cached(conn, "SELECT actor_kind FROM main.log WHERE hlc = ?1 ORDER BY seq DESC LIMIT 1");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row_optional(*st, {hlc}, column<std::string>(0)));
}

Result<void> refresh_automation_authors(Connection& conn) {
  auto stale = stale_author_records(conn);
  if (!stale) return fail(std::move(stale.error()));
  for (const auto& [key, hlc] : *stale) {
    auto kind = author_kind_of_hlc(conn, hlc);
    if (!kind) return fail(std::move(kind.error()));
    // A missing log line is stored as "unknown", which makes the record current, so later
    // refreshes don't search the log for this hlc again. That kind never counts as the person's.
    json::Value record(json::Object{{"hlc", json::Value(hlc)}, {"kind", json::Value(kind->value_or("unknown"))}});
    if (auto r = meta_set(conn, author_meta_key(key), json::to_text(record)); !r) return r;
  }
  return {};
}

Result<bool> automation_made_by_you(Connection& conn, std::string_view key, std::string_view hlc) {
  // A missing kind gives false, so an automation whose writer can't be found runs with an AI's
  // limits.
  auto is_persons = [](const std::optional<std::string>& kind) { return kind && (*kind == "user" || *kind == "import"); };
  auto current = current_author_record(conn, key, hlc);
  if (!current) return fail(std::move(current.error()));
  // A current record settles the answer, even one without a kind; the log is asked only when there
  // is no current record.
  if (*current) return is_persons(**current);
  auto logged = author_kind_of_hlc(conn, hlc);
  if (!logged) return fail(std::move(logged.error()));
  return is_persons(*logged);
}

Result<bool> automation_written_by(Connection& conn, std::string_view hlc, std::string_view kind,
                                   std::string_view program) {
  // Picks the same line as author_kind_of_hlc, so both answers speak of the same write.
  auto st = prepare_cached(conn, "SELECT actor_kind, actor_name FROM main.log WHERE hlc = ?1 ORDER BY seq DESC LIMIT 1");
  if (!st) return fail(std::move(st.error()));
  auto writer = mapped(query_row_optional(*st, {hlc}, [](const Row& row) -> SqlResult<std::pair<std::string, std::string>> {
    auto k = row.get<std::string>(0);
    if (!k) return std::unexpected(k.error());
    auto name = row.get<std::string>(1);
    if (!name) return std::unexpected(name.error());
    return std::pair{std::move(*k), std::move(*name)};
  }));
  if (!writer) return fail(std::move(writer.error()));
  // No log line gives false. Kind and program must both match exactly on that one line.
  return *writer && (*writer)->first == kind && (*writer)->second == program;
}

}  // namespace tw::core::automations
