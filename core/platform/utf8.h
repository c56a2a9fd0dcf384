// Strict UTF-8 checking of one sequence (no overlong forms, no surrogates, nothing above
// U+10FFFF), shared by the JSON reader and the database's text columns; counting and cutting
// texts by characters on the same rule; and the encoding of one code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::platform {

struct Utf8Sequence {
  size_t width = 0;         // bytes of a valid sequence; 0 when it is not valid
  size_t bad_length = 0;    // when invalid: the bytes before the one that breaks it (at least 1)
  bool incomplete = false;  // when invalid: the text ended inside a sequence that was fine so far
};

// Checks the sequence starting at p[0]; `available` (at least 1) bytes may be read.
Utf8Sequence check_utf8_sequence(const unsigned char* p, size_t available);

// Every sequence of `text` is valid.
bool is_valid_utf8(std::string_view text);

// The number of Unicode scalar values of a UTF-8 text; a byte that is not part of a valid
// sequence counts as one.
size_t char_count(std::string_view text);
// The text cut after at most `n` characters (counted as char_count counts), never inside one.
std::string_view first_chars(std::string_view text, size_t n);

// Appends the UTF-8 form of the code point `c` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace tw::platform
