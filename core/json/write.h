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

// The most bytes one number takes in the forms above.
inline constexpr size_t kMaxNumberText = 32;
// The same forms written at `p`, which has room for kMaxNumberText bytes; each gives the end of
// what it wrote. For writers that make room for a whole member at once.
char* write_float(char* p, double d);
char* write_int(char* p, int64_t i);
char* write_uint(char* p, uint64_t u);

// The most bytes the char* forms of write_string and write_value below take for a text of `n`
// bytes: every byte escaped as \u00XX, the quotes, and a whole eight-byte word of room past the
// end, which the copy of plain texts word by word may fill before it stops.
constexpr size_t max_string_text(size_t n) { return 6 * n + 2 + 8; }
// The most bytes write_value's char* form takes for `v` (max_string_text for each text in it).
size_t max_value_text(const Value& v);
// write_string and write_value at `p`, which has the room said above; each gives the end of what
// it wrote. The bytes are those of the std::string forms.
char* write_string(char* p, std::string_view s);
char* write_value(char* p, const Value& v);

// How many of the leading bytes of `s` write_string copies as they stand (none of them a quote,
// a backslash or a control byte): all of them for most texts.
size_t plain_prefix(std::string_view s);

// Whether any of the eight bytes of `word` is a control byte, a quote or a backslash.
inline bool escape_in_word(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  // A byte below 0x20, or a zero byte after the xor, sets its high bit here (and a byte of
  // 0x80 or above never does, so UTF-8 passes).
  const uint64_t below_space = (word - kOnes * 0x20) & ~word;
  const uint64_t is_quote = (quote - kOnes) & ~quote;
  const uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | is_quote | is_backslash) & kHighs) != 0;
}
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
