/*
 * Turns setting rows into automations and marks whether the user made them. Both readers take one
 * path: read the row, parse its document, then ask the authorship check about that same row's hlc.
 * The range reader skips a row whose document does not parse, while the reader of one key reports
 * it as an error.
 */
#include "core/tarnwick-core/automations/loading.h"

#include <fmt/format.h>

#include "core/tarnwick-core/automations/authorship.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core::automations {

Result<std::vector<Automation>> read_setting_range(Connection& conn) {
  // The character '0' comes right after '/', so this half-open range holds the keys that begin
  // with "Automations/", the bare prefix included, and stops before "Automations0".
  static const std::string sql = fmt::format(
      "SELECT {} FROM setting WHERE key >= 'Automations/' AND key < 'Automations0' ORDER BY key", kSettingColumns);
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, map_setting_row));
  if (!rows) return fail(std::move(rows.error()));
  std::vector<Automation> out;
  out.reserve(rows->size());
  for (const SettingRow& row : *rows) {
    std::optional<Automation> a = read_automation(row.key, row.json, row.updated_at);
    if (!a) continue;
    auto mine = automation_made_by_you(conn, row.key, row.hlc);
    if (!mine) return fail(std::move(mine.error()));
    a->made_by_you = *mine;
    out.push_back(std::move(*a));
  }
  return out;
}

Result<Automation> load_automation(Connection& conn, std::string_view key) {
  auto row = read_setting_row(conn, key);
  if (!row) return fail(std::move(row.error()));
  // The outer result stands for a failed read, the inner empty value for a key that has no row.
  if (!*row) return fail(EngineError::not_found("automation", key));
  std::optional<Automation> a = read_automation(key, (*row)->json, (*row)->updated_at);
  if (!a) {
    return fail(EngineError::make(ErrorCode::Invalid, fmt::format("Settings document \"{}\" is not an automation.", key),
                                  "Pick an automation from More → Automations."));
  }
  auto mine = automation_made_by_you(conn, key, (*row)->hlc);
  if (!mine) return fail(std::move(mine.error()));
  a->made_by_you = *mine;
  return std::move(*a);
}

}  // namespace tw::core::automations
