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
