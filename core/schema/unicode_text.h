// Small Unicode helpers over UTF-8 texts: strict decoding of one scalar value, the White_Space
// property, trimming it from both ends, and lower-casing one character.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::schema {

// Decodes one scalar value from the front of `text` and removes it, strictly (no overlong
// forms, no surrogates, nothing above U+10FFFF). Nothing, and `text` unchanged, when malformed.
std::optional<char32_t> decode_utf8(std::string_view& text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Whether `c` is a letter (any letter category) or a number (decimal digit, letter-like or
// other numbers): the characters that make up words; everything else separates them.
bool is_letter_or_number(char32_t c);

// `text` without Unicode white space at either end (a malformed byte stops the trimming).
std::string_view trim_unicode_space(std::string_view text);
// The same at the end only.
std::string_view trim_unicode_space_end(std::string_view text);

// The full lower-case form of one character, without context: its simple lower-case mapping
// (itself when it has none), except U+0130 (capital I with dot above), which lowers to "i" and a
// combining dot above, the one character whose lower case is two. Taken from the Unicode
// tables built into the program, so it never depends on the process's or the system's
// locales. Every lower-casing and folding of texts goes through here.
struct LowerForm {
  char32_t chars[2];
  uint8_t count;
  const char32_t* begin() const { return chars; }
  const char32_t* end() const { return chars + count; }
};
LowerForm lower_form(char32_t c);

}  // namespace tw::schema
