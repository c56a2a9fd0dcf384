// The lexing steps of JSON text that the tree parser (tree.cpp) and the direct reader
// (direct_read.h) share, so that both take exactly the same numbers and strings and decode them
// alike. A step that fails says what and where, at the offset the parser reports its error at;
// the direct reader only needs to know that it failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/tree.h"

namespace tw::json {

// A lexing failure: the message of the syntax error and the text offset it is reported at.
struct LexFault {
  std::string_view message;
  size_t offset = 0;
};

// The number starting at s[i] when it is the common one: an unsigned integer of at most 18
// digits, with no fraction or exponent after it and no leading zero, summed as it is scanned (up
// to 18 digits cannot leave the 64-bit range). `i` moves past it and `value` gets it; any other
// text (a sign, a fraction, an exponent, more digits, "01") gives false with `i` unmoved, and
// lex_number reads or refuses it. lex_number takes the same numbers this way first.
inline bool lex_short_unsigned(std::string_view s, size_t& i, uint64_t& value) {
  size_t j = i;
  uint64_t sum = 0;
  // The sum wraps harmlessly past 19 digits, where it is not used.
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
    sum = sum * 10 + static_cast<uint64_t>(s[j] - '0');
    ++j;
  }
  const size_t digits = j - i;
  if (digits == 0 || digits > 18 || (digits > 1 && s[i] == '0')) return false;
  if (j < s.size() && (s[j] == '.' || s[j] == 'e' || s[j] == 'E')) return false;
  value = sum;
  i = j;
  return true;
}

// The number starting at s[i] (a '-' or a digit): `i` moves past it, and `node` gets its kind
// (UInt, Int or Float), value and end offset. An integer outside both 64-bit ranges is a double;
// "-0" is the double -0.0.
std::optional<LexFault> lex_number(std::string_view s, size_t& i, Node& node);

// The body of the string whose opening quote is just before s[i]: `i` moves past its closing
// quote. A string without escapes is the range [off, off + len) of `s` (owned false); one with
// escapes is decoded and appended to `buf`, and is that range of `buf` (owned true).
// `surrogate_end_message`: see ParseOptions.
std::optional<LexFault> lex_string(std::string_view s, size_t& i, std::string& buf, bool surrogate_end_message,
                                   uint32_t& off, uint32_t& len, bool& owned);

// The offset of the first byte at or after s[i] that ends a plain run of string text (a quote,
// a backslash, a control character or a non-ASCII byte), or s.size() when none does. When that
// byte is a quote, the string whose body starts at s[i] is plain: its text is s[i, end).
size_t plain_string_run(std::string_view s, size_t i);

// JSON's four white-space bytes.
inline bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace tw::json
