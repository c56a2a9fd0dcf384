// The compact JSON writer: no white space; strings with the short escapes and \u00XX for the
// other control characters, everything else as its UTF-8 bytes; integers in decimal; doubles in
// the shortest form that reads back the same, plain between 1e-5 and 1e16 (whole ones with
// ".0"), otherwise with a signed exponent (1e+16); a double that is not finite as null.
#pragma once

#include <array>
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
// what it wrote and writes nothing past it. For writers that make room for a whole member at once.
char* write_float(char* p, double d);
char* write_int(char* p, int64_t i);
char* write_uint(char* p, uint64_t u);

// For each byte, the letter after the backslash of its escape ('u' for the \u00XX form), or 0
// for a byte written as it stands: a quote, a backslash and the control bytes are escaped.
inline constexpr std::array<char, 256> kEscapeLetters = [] {
  std::array<char, 256> letters{};
  for (int c = 0; c < 0x20; ++c) letters[c] = 'u';
  letters['"'] = '"';
  letters['\\'] = '\\';
  letters['\b'] = 'b';
  letters['\f'] = 'f';
  letters['\n'] = 'n';
  letters['\r'] = 'r';
  letters['\t'] = 't';
  return letters;
}();

// How many of the leading bytes of `s` write_string copies as they stand (none of them a quote,
// a backslash or a control byte): all of them for most texts. Four bytes are looked up per
// step, so that a plain text pays one test for each four of its bytes.
inline size_t plain_prefix(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  for (; n - i >= 4; i += 4) {
    if ((kEscapeLetters[b[i]] | kEscapeLetters[b[i + 1]] | kEscapeLetters[b[i + 2]] | kEscapeLetters[b[i + 3]]) != 0) break;
  }
  while (i < n && kEscapeLetters[b[i]] == 0) ++i;
  return i;
}

// The most bytes write_escape writes.
inline constexpr size_t kMaxEscapeText = 6;
// The escape of `c`, a byte plain_prefix stops at, at `p`; gives the end.
char* write_escape(char* p, unsigned char c);

// A parsed document: objects in their (sorted) key order.
void write_value(std::string& out, const Value& v);
std::string to_text(const Value& v);

// The double as the reader's messages show it when the input was JSON text or buffered
// content: the same digits as the writer, but an exponent without its plus sign (1e16, 2.0,
// 1.5e-7); "NaN", "inf" and "-inf" for the values JSON cannot hold.
std::string float_for_message(double d);
// The double as JSON number text in messages about a parsed document and in debug texts: the
// writer's form, its exponent signed either way (1e+16, 2.5e+20, 1e-6, 0.00001, 5.0); "NaN",
// "inf" and "-inf" for the values JSON cannot hold.
std::string float_text(double d);
// A double member in a debug text: plain decimal with at least one digit after the point when
// 1e-4 <= |d| < 1e16 (5.0, 0.0001), otherwise the exponent form without a plus sign (1e16,
// 1e-5, 1.5e-7); "NaN", "inf", "-inf".
std::string debug_fraction(double d);

// Compact JSON laid out with two spaces per level, each member on its own line and a space
// after each colon; empty objects and lists stay "{}" and "[]". For files people read.
std::string indent_json(std::string_view compact);

// A text between double quotes as messages and debug texts quote it (not JSON): a quote and a
// backslash get a backslash before them, and the characters that append_char_escape names are
// escaped (\0, \t, \r, \n, \u{301}, \u{a0}); a byte that is not part of UTF-8 is \x{ff}.
std::string debug_quoted(std::string_view s);

}  // namespace tw::json
