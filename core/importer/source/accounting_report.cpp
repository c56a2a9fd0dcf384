/*
 * Sums up what became of a v1 copy's rows and fields after an import. For each table, the fate
 * recorded in the tally sorts a row into imported, converted, dropped or unaccounted, and
 * field_accounting supplies the fate of the columns that hold something. The totals of unaccounted
 * rows and fields show where data was not provided for.
 */
#include "core/importer/source/accounting_report.h"

#include <utility>

#include "core/importer/source/field_accounting.h"

namespace tw::importer {
namespace {

// Booleans and numbers always count, false and 0 included; null and empty texts, arrays and
// objects hold nothing.
bool holds_value(const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null: return false;
    case json::Value::Kind::String: return !v.as_string().empty();
    case json::Value::Kind::Array: return !v.as_array().empty();
    case json::Value::Kind::Object: return !v.as_object().empty();
    default: return true;
  }
}

void add(std::map<std::string, uint64_t, std::less<>>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it == counts.end()) it = counts.emplace(key, 0).first;
  ++it->second;
}

}  // namespace

// The tally is taken by value so that its notes can be moved into the report at the end, after the
// row lookups.
AccountingReport build_accounting_report(const V1Copy& v1, AccountingTally tally) {
  AccountingReport report;
  if (auto version = v1.kv.find("schema_version"); version != v1.kv.end()) report.source_schema_version = version->second;
  for (const auto& [table, rows] : v1.tables) {
    TableAccount account;
    std::map<std::string, FieldAccount, std::less<>> columns;
    account.read = rows.size();
    for (const V1Row& row : rows) {
      const RowFate* fate = find_row_fate(tally, table, row.id);
      if (!fate) {
        ++account.unaccounted;
      } else if (fate->kind == RowFate::Kind::Imported) {
        ++account.imported;
      } else if (fate->kind == RowFate::Kind::Converted) {
        ++account.converted;
        add(account.rules, fate->text);
      } else {
        ++account.dropped;
        add(account.reasons, fate->text);
      }
      // The row has been counted by now; without an object there are just no columns to look at.
      if (!row.doc.is_object()) continue;
      for (const auto& [column, value] : row.doc.as_object()) {
        // A column enters the report with its first non-empty value, so an unaccounted field that
        // is empty in every row is not counted.
        if (!holds_value(value)) continue;
        auto it = columns.find(column);
        if (it == columns.end())
          it = columns.emplace(column, FieldAccount{0, field_fate_text(field_accounting(table, column))}).first;
        ++it->second.non_empty;
      }
    }
    report.unaccounted_rows += account.unaccounted;
    for (const auto& [column, field] : columns) {
      // Must stay the same text as field_fate_text returns for an unaccounted field. The count is
      // per column, not per row.
      if (field.fate == "UNACCOUNTED") ++report.unaccounted_fields;
    }
    report.tables.emplace(table, std::move(account));
    if (!columns.empty()) report.fields.emplace(table, std::move(columns));
  }
  report.notes = std::move(tally.notes);
  return report;
}

}  // namespace tw::importer
