// Small Unicode helpers over UTF-8 texts: strict decoding of one scalar value, the White_Space
// property, and trimming it from both ends.
#pragma once

#include <optional>
#include <string_view>

namespace tw::schema {

// Decodes one scalar value from the front of `text` and removes it, strictly (no overlong
// forms, no surrogates, nothing above U+10FFFF). Nothing, and `text` unchanged, when malformed.
std::optional<char32_t> decode_utf8(std::string_view& text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without Unicode white space at either end (a malformed byte stops the trimming).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tw::schema
