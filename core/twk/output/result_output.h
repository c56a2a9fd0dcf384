// The one printer through which a command's result reaches the terminal: indented JSON under
// --json, otherwise a readable text in which objects become "key: value" lines, lists of
// records become item lines with their small fields, and "undo" is never shown.
#pragma once

#include <cstdio>
#include <string>

#include "core/json/value.h"

namespace tw::cli {

// Writes the result on `out` (standard output unless a test passes another stream).
void print_result(const json::Value& result, bool json, std::FILE* out = stdout);
// The same for `twk describe`: in text form the collection's description comes first.
void print_described_result(const json::Value& result, bool json, std::FILE* out = stdout);

// What the two printers write, as text.
std::string result_text(const json::Value& result, bool json);
std::string described_result_text(const json::Value& result, bool json);

// The text form of a value at `depth` (indent of two spaces per level), appended to `out`.
void render_json_as_text(const json::Value& value, int depth, std::string& out);
// One element of a list: its item line and, below it, its larger fields.
void render_list_item(const json::Value& item, int depth, std::string& out);
// The one-piece text of a value on a line: null "-", a text unchanged, containers compact.
std::string json_value_text(const json::Value& value);

}  // namespace tw::cli
