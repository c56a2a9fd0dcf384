// The CSV reader keeps one pass over the text and one cell under construction; a quote only has a
// meaning at the start of a cell or inside a quoted one, which is what spreadsheet programs write
// and what people typing CSV by hand expect of a stray quote.
#include "core/folder/inbox/csv.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "core/folder/format/front_matter.h"
#include "core/json/tree.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool csv_cell_blank(std::string_view cell) { return schema::trim_unicode_space(cell).empty(); }

bool csv_record_blank(const CsvRecord& record) { return std::ranges::all_of(record, csv_cell_blank); }

json::Value csv_list_value(std::string_view trimmed) {
  std::string_view inner = trimmed;
  if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']' && !inner.starts_with("[[")) {
    inner = inner.substr(1, inner.size() - 2);
  }
  const char separator = inner.find(';') != std::string_view::npos ? ';' : ',';
  json::Array items;
  size_t start = 0;
  while (start <= inner.size()) {
    size_t end = inner.find(separator, start);
    if (end == std::string_view::npos) end = inner.size();
    const std::string_view item = schema::trim_unicode_space(inner.substr(start, end - start));
    if (!item.empty()) items.emplace_back(std::string(item));
    start = end + 1;
  }
  return json::Value(std::move(items));
}

json::Value csv_json_value(std::string_view trimmed) {
  auto tree = json::Tree::parse(trimmed);
  if (!tree) return json::Value(std::string(trimmed));
  // The front matter holds every number as a 64-bit float; the cell must say the same.
  return json_value_copy(tree->to_value(tree->root()));
}

}  // namespace

char csv_separator(std::string_view text) {
  const size_t line_end = text.find('\n');
  std::string_view line = text.substr(0, line_end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  size_t commas = 0;
  size_t semicolons = 0;
  size_t tabs = 0;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      commas += c == ',';
      semicolons += c == ';';
      tabs += c == '\t';
    }
  }
  if (commas >= semicolons && commas >= tabs) return ',';
  return tabs >= semicolons ? '\t' : ';';
}

std::expected<std::vector<CsvRecord>, std::string> parse_csv(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  const char separator = csv_separator(text);

  std::vector<CsvRecord> records;
  CsvRecord record;
  std::string cell;
  bool quoted = false;
  size_t line = 1;

  const auto end_cell = [&] {
    record.push_back(std::move(cell));
    cell.clear();
  };
  const auto end_record = [&] {
    end_cell();
    // Blank records go at once rather than at the end, so a text of nothing but separators and
    // line ends never holds more than one record of them.
    if (!csv_record_blank(record)) records.push_back(std::move(record));
    record.clear();
  };

  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cell.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else if (c != '\r') {
        cell.push_back(c);
      }
      continue;
    }
    // A quote opens a quoted cell only while nothing has been added to the cell.
    if (c == '"' && cell.empty()) {
      quoted = true;
    } else if (c == separator) {
      end_cell();
    } else if (c == '\n') {
      end_record();
    } else if (c != '\r') {
      cell.push_back(c);
    }
  }
  if (quoted) return std::unexpected(fmt::format("A quoted cell is never closed (it starts before line {}).", line));
  if (!cell.empty() || !record.empty()) end_record();
  return records;
}

json::Value cell_to_value(std::optional<schema::PropertyKind> kind, std::string_view cell) {
  using schema::PropertyKind;
  const std::string_view trimmed = schema::trim_unicode_space(cell);
  if (!kind) return json::Value(std::string(trimmed));
  switch (*kind) {
    case PropertyKind::Tags:
    case PropertyKind::Relation:
    case PropertyKind::Media:
      return csv_list_value(trimmed);
    case PropertyKind::Json:
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler:
      return csv_json_value(trimmed);
    default:
      return json::Value(std::string(trimmed));
  }
}

}  // namespace tw::folder
