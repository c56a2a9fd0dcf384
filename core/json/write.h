// The compact JSON writer: no white space; strings with the short escapes and \u00XX for the
// other control characters, everything else as its UTF-8 bytes; integers in decimal; doubles in
// the shortest form that reads back the same, plain between 1e-5 and 1e16 (whole ones with
// ".0"), otherwise with a signed exponent (1e+16); a double that is not finite as null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace tw::json {

void write_string(std::string& out, std::string_view s);
void write_float(std::string& out, double d);
void write_int(std::string& out, int64_t i);
void write_uint(std::string& out, uint64_t u);
// A parsed document: objects in their (sorted) key order.
void write_value(std::string& out, const Value& v);
std::string to_text(const Value& v);

// The double as the reader's messages show it: the same digits as the writer, but an exponent
// without its plus sign (1e16, 2.0, 1.5e-7).
std::string float_for_message(double d);

// Compact JSON laid out with two spaces per level, each member on its own line and a space
// after each colon; empty objects and lists stay "{}" and "[]". For files people read.
std::string indent_json(std::string_view compact);

// A text between double quotes with quotes, backslashes and control characters escaped, as
// messages and debug dumps show texts (not JSON: \0 and \u{1b} forms).
std::string debug_quoted(std::string_view s);

}  // namespace tw::json
