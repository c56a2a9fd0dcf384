/*
 * Three text filters share one loop, which decodes a character at a time and either copies its
 * original bytes or passes it to the filter's own replacement. They differ only in which
 * characters they replace and what they append instead, and they leave what `out` already holds in
 * place.
 */
#include "core/tools/setup/answer_items.h"

#include "core/schema/unicode_text.h"
#include "core/tools/lists/text_lists.h"

namespace tw::tools {
namespace {

bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Calls `keep(bytes)` for each character that is not replaced, `replace(c)` for each other one;
// a malformed byte is kept as it is.
template <class Replaced, class Replace>
void filter_chars(std::string_view text, std::string& out, Replaced&& replaced, Replace&& replace) {
  out.reserve(out.size() + text.size());
  while (!text.empty()) {
    std::string_view rest = text;
    // Decoding moves `rest` past the character, so the size difference to `text` is its length in
    // bytes: 2 for "é".
    auto c = schema::decode_utf8(rest);
    if (!c) {
      out.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    if (replaced(*c)) {
      replace(*c);
    } else {
      out.append(text.substr(0, text.size() - rest.size()));
    }
    text = rest;
  }
}

}  // namespace

bool is_invisible_character(char32_t c) { return is_control_character(c) || is_hidden_character(c); }

void strip_invisible_characters(std::string_view text, std::string& out) {
  filter_chars(text, out, is_invisible_character, [&](char32_t c) {
    // Line breaks vanish without a space, so "two\nwords" becomes "twowords".
    if (c == '\t') out.push_back(' ');
  });
}

void blank_invisible_characters(std::string_view text, std::string& out) {
  filter_chars(text, out, is_invisible_character, [&](char32_t) { out.push_back(' '); });
}

void automation_key_safe_text(std::string_view text, std::string& out) {
  filter_chars(
      text, out, [](char32_t c) { return c == '/' || c == ':' || c == '\\' || is_control_character(c); },
      [&](char32_t) { out.push_back('-'); });
}

}  // namespace tw::tools
