/*
 * Reads UTF-8 one scalar value at a time and classifies, trims or lower-cases it. The decoder
 * moves the view it is given past what it read, so the trimming functions decode from a copy and
 * drop a character only once it proves to be white space. Letter classes and case mappings beyond
 * ASCII come from utf8proc.
 */
#include "core/schema/unicode_text.h"

#include <utf8proc.h>

namespace tw::schema {

std::optional<char32_t> decode_utf8(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  size_t len;
  char32_t cp;
  // The smallest value that needs this length. A lower result is an overlong form: C0 80 would
  // give 0, below 0x80.
  char32_t min;
  if (b0 < 0x80) {
    text.remove_prefix(1);
    return b0;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < len) return std::nullopt;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: C3 A9 starts at 3 and becomes 0xC0 | 0x29 = 0xE9.
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  text.remove_prefix(len);
  return cp;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_letter_or_number(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  for (;;) {
    std::string_view rest = text;
    auto c = decode_utf8(rest);
    if (!c || !is_unicode_white_space(*c)) break;
    text = rest;
  }
  return trim_unicode_space_end(text);
}

std::string_view trim_unicode_space_end(std::string_view text) {
  // Step back over the continuation bytes of the last scalar value.
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::string_view last = text.substr(start);
    auto c = decode_utf8(last);
    // Bytes left in last are stray continuation bytes after a full character: for 20 80 the space
    // decodes but 80 remains, so trimming stops there.
    if (!c || !last.empty() || !is_unicode_white_space(*c)) break;
    text = text.substr(0, start);
  }
  return text;
}

LowerForm lower_form(char32_t c) {
  if (c < 0x80) return {{(c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c, 0}, 1};
  if (c == 0x130) return {{U'i', 0x307}, 2};
  // Values beyond the Unicode range come back unchanged and never reach the signed cast below.
  if (c > 0x10FFFF) return {{c, 0}, 1};
  return {{static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))), 0}, 1};
}

}  // namespace tw::schema
