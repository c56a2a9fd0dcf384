// Block markers: facts of a block that Markdown has no place for (a toggle item, a foldable
// heading, a bookmark's preview data) kept as an HTML comment holding a small JSON object,
// appended to the last line written for the block. Every "--" of the JSON is written "-\u002d",
// so the comment never holds two hyphens in a row before its end and the JSON still reads back.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/json/value.h"

namespace tw::importer {

// Field name and value, in the order they are written (never sorted).
using MarkerEntries = std::vector<std::pair<std::string, json::Value>>;

// "<!-- twk {...} -->" for the entries.
std::string block_marker_comment(const MarkerEntries& entries);
// Appends the comment to the last line (after a space when that line is not blank); with no
// lines the marker is dropped.
void append_block_marker(std::vector<std::string>& lines, const MarkerEntries& entries);

}  // namespace tw::importer
