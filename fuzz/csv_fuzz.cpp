// CSV files as people, spreadsheets and hostile programs leave them: the text parses into records
// or gives the one unclosed-quote message, never crashes, hangs or multiplies a small file into a
// huge one. Records written out again with every cell quoted parse back the same, and the rows of
// a CSV inbox file keep to the header's columns, with labels and cells in valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/format/yaml_scalars.h"
#include "core/folder/inbox/csv.h"
#include "core/folder/inbox/inbox_files.h"
#include "fuzz/scratch_files.h"

namespace {

using tw::folder::CsvRecord;

std::string quoted_csv_text(const std::vector<CsvRecord>& records) {
  std::string out;
  for (const CsvRecord& record : records) {
    for (size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      out += '"';
      for (const char c : record[i]) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

void check_records(std::string_view text) {
  const auto records = tw::folder::parse_csv(text);
  if (!records) {
    if (text.find('"') == std::string_view::npos) std::abort();
    if (!records.error().starts_with("A quoted cell is never closed (it starts before line ")) std::abort();
    return;
  }
  for (const CsvRecord& record : *records) {
    if (record.empty()) std::abort();
    for (const std::string& cell : record) {
      if (cell.find('\r') != std::string::npos) std::abort();
      // Every kind's conversion takes any cell.
      for (const auto kind : {tw::schema::PropertyKind::Tags, tw::schema::PropertyKind::Json,
                              tw::schema::PropertyKind::Text}) {
        (void)tw::folder::cell_to_value(kind, cell);
      }
    }
  }
  const auto again = tw::folder::parse_csv(quoted_csv_text(*records));
  if (!again || *again != *records) std::abort();
}

void check_rows(std::string_view bytes) {
  static const std::filesystem::path folder = scratch_folder("csv");
  const std::filesystem::path path = folder / "Runs.csv";
  put_scratch_file(path, bytes);
  std::vector<tw::folder::InboxRow> rows;
  tw::folder::ImportReport report;
  tw::folder::read_inbox_file(path, std::nullopt, rows, report);
  if (!rows.empty() && report.failed != 0) std::abort();
  if (report.failed > 1) std::abort();
  const size_t width = rows.empty() ? 0 : rows.front().keys.size();
  if (rows.size() * width > tw::folder::kMaxCsvCells) std::abort();
  for (const auto& row : rows) {
    if (!row.from_csv || row.body || row.collection_hint != "Runs" || row.keys.size() != width) std::abort();
    if (!row.label.starts_with("Runs.csv row ") || tw::folder::needs_utf8_repair(row.label)) std::abort();
    for (const auto& pair : row.keys) {
      if (pair.key.empty() || !pair.value.is_string()) std::abort();
      if (tw::folder::needs_utf8_repair(pair.key) || tw::folder::needs_utf8_repair(pair.value.as_string())) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_records(text);
  check_rows(text);
  return 0;
}
