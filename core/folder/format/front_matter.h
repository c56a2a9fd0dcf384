// The front matter of the folder's Markdown files: a flat list of `key: value` lines in a small
// subset of YAML, whose values are JSON-like (null, true or false, number, text, list, map).
//
// Writing and reading are inverses: whatever `write_front_matter` writes reads back through
// `parse_front_matter` as the same pairs (numbers as 64-bit floats), and any common YAML reader,
// of YAML 1.2 or of YAML 1.1, reads the same texts from it. Two things a YAML 1.1 reader reads
// its own way: a pair marked as a date, which it may read as that date, and a number written
// with an exponent ("1e20"), which it reads as that text. A text is written plain only when it
// would read back as that very text; otherwise it is double-quoted, and a quoted text holds only
// characters YAML allows in a file (the rest are escaped). The writer cannot fail; the reader
// only returns messages.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"

namespace tw::folder {

// One `key: value` line of a front matter. `date` marks a value that is a date text the folder
// wrote (an entry's dates, a date property, a moment of creation): it is written plain when it
// can be, so that readers that know timestamps read it as that date. It says how the line is
// written, not what it holds, so it takes no part in comparisons; a reader never sets it.
struct FrontPair {
  std::string key;
  json::Value value;
  bool date = false;
  bool operator==(const FrontPair& other) const { return key == other.key && value == other.value; }
};

// The lines in the order of the file; keys are unique.
using FrontMatter = std::vector<FrontPair>;

// ---- Writing ----

// One line per pair: the key, ": " and the value, or the key and ":" alone when the value writes
// as nothing (null). The lines are joined with nothing between them; no fences. A key longer than
// YAML reads as an implicit key (1,024 bytes as written) gets the explicit form instead: "? ", the
// key, a line end, then ":" and the value; a key beginning "... " is quoted, since that line
// would end the document.
std::string write_front_matter(const FrontMatter& pairs);
// The same lines appended to `out`, for renderers that build the whole file in one text.
void append_front_matter(std::string& out, const FrontMatter& pairs);

// The written form of one value: `nested` is false for a pair's value (null writes as nothing)
// and true inside lists and maps (null writes "null"). Texts inside maps are always quoted.
std::string yaml_value_text(const json::Value& value, bool nested);

// The text plain when every common YAML reader reads it back as itself, else double-quoted;
// `in_flow` is true for keys and for texts inside lists and maps, where ",[]{}" and "?" cannot
// stand plain.
std::string yaml_scalar(std::string_view text, bool in_flow);

// A number as the front matter writes it: whole numbers below 10^15 in magnitude as integers
// ("3", "-12"), others as the shortest float form ("1000000000000000.0", "2.5", "1e20"), and a
// number that is not finite as "null".
std::string number_text(double x);

// ---- Reading ----

// The pairs of a front-matter text (the lines between the fences), in the order of the text.
// Empty or white-space-only text, no document or a null document give no pairs; only the first
// document counts. Every number is a 64-bit float, maps keep their keys in byte order, an alias
// reads as null (never expanded), a scalar with an explicit tag ("!!str 5") is a text, and a
// malformed UTF-8 sequence in a text reads as U+FFFD. Plain scalars resolve by the YAML 1.2 core
// schema only, so a "yes" or "2024-01-02" that an older writer left bare is the text it was.
// A quote that is never closed, or a quote or flow list or map that runs on to a line not
// indented past the keys, is not valid YAML: it would take the lines below into one value.
// Messages, word for word:
//   "The frontmatter is not valid YAML: {}."  (with the reader's description of the error, or
//     "the quote at line 1, column 8 of the frontmatter is never closed", "... is not closed
//     before line 2", and the same of "the list" and "the map")
//   "The frontmatter must be a list of `key: value` lines."
//   "A frontmatter key is not plain text."
//   The key "{}" appears twice in the frontmatter.
std::expected<FrontMatter, std::string> parse_front_matter(std::string_view text);

// ---- Helpers on read values ----

// true and false as "true" and "false", a number as `number_text`, a text as itself; nothing
// for null, lists and maps.
std::optional<std::string> yaml_scalar_to_text(const json::Value& value);

// Null as the empty list, a list as its elements, anything else as a list of that one value.
json::Array value_as_list(const json::Value& value);

// A deep copy in which every number is a 64-bit float and a number that is not finite is null.
json::Value json_value_copy(const json::Value& value);

// For a map whose "id" is a text: that id and a copy of the map (as `json_value_copy`).
std::optional<std::pair<std::string, json::Value>> object_by_id(const json::Value& value);

}  // namespace tw::folder
