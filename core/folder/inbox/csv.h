// CSV as people export it from spreadsheets: the separator (comma, semicolon or tab) is guessed
// from the first line, quoted cells may hold separators, doubled quotes and line breaks, and a
// stray quote inside an unquoted cell is kept as a character. Also how one CSV cell becomes a
// front-matter value, so that a column and an entry file's front matter say a thing the same way.
//
// Nothing here touches the disk; the work is linear in the text, and cells are never trimmed by
// the parser.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/setting_enums.h"

namespace tw::folder {

// One record: its cells in column order.
using CsvRecord = std::vector<std::string>;

// The separator for a text: of comma, semicolon and tab, the one that stands most often outside
// quotes on the first line (every quote on that line flips in and out). Ties go to the comma,
// then to the tab; an empty first line gives the comma. A leading byte-order mark is not skipped
// here: `parse_csv` skips it before asking.
char csv_separator(std::string_view text);

// The records of a CSV text, blank records (every cell empty or white space) left out wherever
// they stand, so the first record is the header. A leading UTF-8 byte-order mark is skipped,
// carriage returns are dropped, a final line feed adds no record. The one failure, word for word:
//   "A quoted cell is never closed (it starts before line {})."
// with 1 plus the number of line feeds of the whole text.
std::expected<std::vector<CsvRecord>, std::string> parse_csv(std::string_view text);

// A CSV cell as the value of a key whose property has `kind` (none: the key names no property).
// Tags, relation and media: a list of trimmed texts (an outer pair of square brackets removed
// unless the cell opens a "[[" link; items split on ";" when there is one, else on ","; empty
// items dropped). Json, stopwatch and scaler: the trimmed cell read as JSON when it is valid JSON
// (numbers as 64-bit floats, as the front matter holds them), else the trimmed text. Any other
// kind: the trimmed text.
json::Value cell_to_value(std::optional<schema::PropertyKind> kind, std::string_view cell);

}  // namespace tw::folder
