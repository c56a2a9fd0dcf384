// The import's books: for every v1 table how many rows were read and what became of them, for
// every v1 field met in the row documents how many rows held a value and where it went, the
// note counters and, filled later by their owners, the command and file counts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/importer/convert/conversion_state.h"
#include "core/importer/source/v1_copy.h"

namespace tw::importer {

struct TableAccount {
  uint64_t read = 0;
  uint64_t imported = 0;
  uint64_t converted = 0;
  uint64_t dropped = 0;
  uint64_t unaccounted = 0;  // rows no converter recorded
  std::map<std::string, uint64_t, std::less<>> rules;    // note of converted rows -> count
  std::map<std::string, uint64_t, std::less<>> reasons;  // reason of dropped rows -> count
  bool operator==(const TableAccount&) const = default;
};

struct FieldAccount {
  uint64_t non_empty = 0;
  std::string fate;  // field_fate_text of the field's decision
  bool operator==(const FieldAccount&) const = default;
};

struct FilesAccount {
  uint64_t records = 0;
  uint64_t distinct = 0;
  uint64_t with_bytes = 0;
  uint64_t missing_bytes = 0;
  bool operator==(const FilesAccount&) const = default;
};

// Members in the order the report file writes them.
struct AccountingReport {
  uint32_t version = 1;
  std::optional<std::string> source_schema_version;  // the v1 pair "schema_version"
  std::map<std::string, TableAccount, std::less<>> tables;
  // Only tables with at least one counted field.
  std::map<std::string, std::map<std::string, FieldAccount, std::less<>>, std::less<>> fields;
  std::map<std::string, uint64_t, std::less<>> commands;  // op name -> count; the walk fills it
  std::map<std::string, uint64_t, std::less<>> notes;
  FilesAccount files;  // filled when the attachment files are written
  uint64_t unaccounted_rows = 0;
  uint64_t unaccounted_fields = 0;  // (table, field) pairs whose fate is "UNACCOUNTED"
  bool operator==(const AccountingReport&) const = default;
};

// The report of a conversion: every table of the copy looked up row by row among the tally's
// fates (a fate recorded for a row the copy lacks is never counted), the fields of object
// documents that hold a value (null and empty texts, arrays and objects do not count; false and
// 0 do), and the tally's notes. Consumes the tally.
AccountingReport build_accounting_report(const V1Copy& v1, AccountingTally tally);

// Appends the report as the indented JSON of the report file: two spaces per level, members in
// the order of the records above (not in key order), maps in key order, a table's "rules" and
// "reasons" only when not empty, and no line feed after the closing brace.
void write_import_report(const AccountingReport& report, std::string& out);

}  // namespace tw::importer
