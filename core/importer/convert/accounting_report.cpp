/*
 * Counts what became of each v1 row and field, then prints the result as JSON.
 * build_accounting_report walks the copy, not the tally, so the copy decides which tables and rows
 * are counted, and a row lands in exactly one of four counters. write_import_report prints the
 * stored totals and recomputes nothing. It nests CompactObject writers over one string, so an
 * inner object has to be closed before the outer one gets its next key.
 */
#include "core/importer/convert/accounting_report.h"

#include <utility>

#include "core/importer/source/field_accounting.h"
#include "core/json/write.h"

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

// A new key starts at 0 and shares the increment with a known one, so its first call leaves 1.
void add(std::map<std::string, uint64_t, std::less<>>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it == counts.end()) it = counts.emplace(key, 0).first;
  ++it->second;
}

// The members of one object, written compact in the order they are added.
struct CompactObject {
  // A reference, so nested writers append to the same text, which has to outlive them.
  std::string& out;
  // Kept per object: opening a nested object does not disturb the commas of the outer one.
  bool first = true;

  explicit CompactObject(std::string& o) : out(o) { out += '{'; }
  // Writes the comma that separates this member from the one before, then the name and colon. The
  // caller must append exactly one value before the next key or close.
  void key(std::string_view k) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, k);
    out += ':';
  }
  void count(std::string_view k, uint64_t n) {
    key(k);
    json::write_uint(out, n);
  }
  void close() { out += '}'; }
};

void write_counts(std::string& out, const std::map<std::string, uint64_t, std::less<>>& counts) {
  CompactObject o(out);
  for (const auto& [name, n] : counts) o.count(name, n);
  o.close();
}

}  // namespace

AccountingReport build_accounting_report(const V1Copy& v1, AccountingTally tally) {
  AccountingReport report;
  if (auto version = v1.kv.find("schema_version"); version != v1.kv.end()) report.source_schema_version = version->second;
  for (const auto& [table, rows] : v1.tables) {
    TableAccount account;
    std::map<std::string, FieldAccount, std::less<>> columns;
    account.read = rows.size();
    for (const V1Row& row : rows) {
      // No fate means that no converter recorded the row; it is still part of read, so read =
      // imported + converted + dropped + unaccounted.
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
      // Skips only the field counts: the row itself has already been counted above.
      if (!row.doc.is_object()) continue;
      for (const auto& [column, value] : row.doc.as_object()) {
        // Tested before the column is looked up, so a column that is empty in all rows gets no
        // account at all.
        if (!holds_value(value)) continue;
        // The fate depends on table and column, not on the row, so it is looked up once, when the
        // column first holds a value.
        auto it = columns.find(column);
        if (it == columns.end())
          it = columns.emplace(column, FieldAccount{0, field_fate_text(field_accounting(table, column))}).first;
        ++it->second.non_empty;
      }
    }
    report.unaccounted_rows += account.unaccounted;
    // Counts columns, not rows: an unknown field filled in 50 rows adds 1 here and 50 to its
    // non_empty.
    for (const auto& [column, field] : columns) {
      if (field.fate == "UNACCOUNTED") ++report.unaccounted_fields;
    }
    // Tables without rows are listed too, with zero counts; fields below takes only tables that
    // have a counted column.
    report.tables.emplace(table, std::move(account));
    if (!columns.empty()) report.fields.emplace(table, std::move(columns));
  }
  report.notes = std::move(tally.notes);
  return report;
}

void write_import_report(const AccountingReport& report, std::string& out) {
  // Built compact first and indented in one go at the end, so the writers above need not know
  // their depth. Text already in out is left as it is.
  std::string compact;
  CompactObject top(compact);
  top.count("version", report.version);
  top.key("sourceSchemaVersion");
  if (report.source_schema_version) json::write_string(compact, *report.source_schema_version);
  else compact += "null";
  top.key("tables");
  CompactObject tables(compact);
  for (const auto& [name, t] : report.tables) {
    tables.key(name);
    CompactObject o(compact);
    o.count("read", t.read);
    o.count("imported", t.imported);
    o.count("converted", t.converted);
    o.count("dropped", t.dropped);
    o.count("unaccounted", t.unaccounted);
    if (!t.rules.empty()) {
      o.key("rules");
      write_counts(compact, t.rules);
    }
    if (!t.reasons.empty()) {
      o.key("reasons");
      write_counts(compact, t.reasons);
    }
    o.close();
  }
  tables.close();
  top.key("fields");
  CompactObject fields(compact);
  for (const auto& [table, columns] : report.fields) {
    fields.key(table);
    CompactObject of_table(compact);
    for (const auto& [column, field] : columns) {
      of_table.key(column);
      CompactObject o(compact);
      o.count("nonEmpty", field.non_empty);
      o.key("fate");
      json::write_string(compact, field.fate);
      o.close();
    }
    of_table.close();
  }
  fields.close();
  top.key("commands");
  write_counts(compact, report.commands);
  top.key("notes");
  write_counts(compact, report.notes);
  top.key("files");
  CompactObject files(compact);
  files.count("records", report.files.records);
  files.count("distinct", report.files.distinct);
  files.count("withBytes", report.files.with_bytes);
  files.count("missingBytes", report.files.missing_bytes);
  files.close();
  top.count("unaccountedRows", report.unaccounted_rows);
  top.count("unaccountedFields", report.unaccounted_fields);
  top.close();
  out += json::indent_json(compact);
}

}  // namespace tw::importer
