/*
 * Picks texts, numbers and ids out of JSON lists, and works on plain text character by character.
 * The JSON helpers pass over items of the wrong type instead of failing. The note functions escape
 * lines whose start would read as markup, undo that, and indent lines after removing hidden
 * characters. Word splitting and decoding walk UTF-8 through schema::decode_utf8, which moves the
 * view forward on success; on a bad byte the loops step one byte themselves, so they always reach
 * the end.
 */
#include "core/tools/lists/text_lists.h"

#include <algorithm>
#include <utf8proc.h>

#include "core/schema/unicode_text.h"

namespace tw::tools {
namespace {

}  // namespace

bool is_letter_or_digit(char32_t c) {
  // ASCII is settled here without a library lookup; the rest is decided by Unicode category.
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    // Spacing marks count as part of a word along with the letters and numbers.
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

namespace {

// Looks only at the very start, so callers strip leading space first. The backslash is in the list
// so that a line already starting with one gets a second, which unescape_note_line can take off
// again.
bool starts_a_marked_line(std::string_view t) {
  return t.starts_with("#") || t.starts_with("---") || t.starts_with("\\") || t.starts_with("<!--");
}

std::string_view list_trim_start(std::string_view s) {
  std::string_view t = schema::trim_unicode_space(s);
  // An all-space line returns here, so the pointer subtraction below runs only on a view known to
  // lie inside `s`.
  if (t.empty()) return t;
  // The distance between the two starts is the number of leading space bytes; cutting only those
  // keeps trailing space.
  return s.substr(static_cast<size_t>(t.data() - s.data()));
}

}  // namespace

// Both ends of each range are included. indented_note_lines drops these characters before it
// judges whether a line is blank.
bool is_hidden_character(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xE0000 && c <= 0xE007F);
}

// The views borrow from the strings in `list`, which must outlive them and stay unchanged;
// json_array_texts makes copies instead.
std::vector<std::string_view> json_strings_of(const json::Array& list) {
  std::vector<std::string_view> out;
  for (const auto& v : list) {
    if (v.is_string()) out.push_back(v.as_string());
  }
  return out;
}

std::vector<std::string> json_nonempty_texts(const json::Array& list) {
  std::vector<std::string> out;
  for (const auto& v : list) {
    if (v.is_string() && !v.as_string().empty()) out.push_back(v.as_string());
  }
  return out;
}

std::vector<std::string> trimmed_nonempty_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    std::string_view trimmed = schema::trim_unicode_space(t);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::vector<std::string_view> json_first_texts(const json::Array& list, size_t n) {
  std::vector<std::string_view> out;
  for (const auto& v : list) {
    // The limit counts texts taken, not items seen: for [1, "a", "b"] and n = 1 the result is "a".
    // With n = 0 nothing is taken.
    if (out.size() >= n) break;
    if (v.is_string()) out.push_back(v.as_string());
  }
  return out;
}

std::vector<double> json_numbers_of(const json::Array& list) {
  std::vector<double> out;
  for (const auto& v : list) {
    if (v.is_number()) out.push_back(v.as_number());
  }
  return out;
}

std::vector<std::string> json_ids_of(const json::Array& list) {
  std::vector<std::string> out;
  for (const auto& v : list) {
    // Items that aren't objects get a null member here and are skipped, with no lookup on them.
    const json::Value* id = v.is_object() ? v.find("id") : nullptr;
    if (id && id->is_string()) out.push_back(id->as_string());
  }
  return out;
}

std::vector<std::string> json_list_ids(const json::Value* value) {
  if (!value || !value->is_array()) return {};
  return json_ids_of(value->as_array());
}

std::vector<std::string> json_array_texts(const json::Value* value) {
  if (!value || !value->is_array()) return {};
  std::vector<std::string> out;
  for (std::string_view s : json_strings_of(value->as_array())) out.emplace_back(s);
  return out;
}

std::vector<std::string> json_member_texts(const json::Array& list, std::string_view member) {
  std::vector<std::string> out;
  for (const auto& v : list) {
    const json::Value* m = v.is_object() ? v.find(member) : nullptr;
    if (m && m->is_string() && !m->as_string().empty()) out.push_back(m->as_string());
  }
  return out;
}

// Changes the list in place and removes every match; items without a text id stay.
void remove_json_items_with_id(json::Array& items, std::string_view id) {
  std::erase_if(items, [&](const json::Value& v) {
    const json::Value* member = v.is_object() ? v.find("id") : nullptr;
    return member && member->is_string() && member->as_string() == id;
  });
}

// Keeps the order and the repeats of `a`. Each text is searched for linearly in `b`, so the cost
// grows with the product of both sizes.
std::vector<std::string> texts_not_in(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const auto& t : a) {
    if (std::find(b.begin(), b.end(), t) == b.end()) out.push_back(t);
  }
  return out;
}

// Compares byte by byte and folds only A to Z, so letters outside ASCII must match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string escape_note_line(std::string_view line) {
  std::string_view t = list_trim_start(line);
#if !defined(__clang__) && __GNUC__ == 12
  // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // The backslash goes before the first visible character and the leading space is lost: "  # x"
  // becomes "\# x". Unmarked lines return below with their indent intact.
  if (!t.empty() && starts_a_marked_line(t)) return "\\" + std::string(t);
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
  return std::string(line);
}

std::string unescape_note_line(std::string_view line) {
  if (line.starts_with("\\")) {
    std::string_view rest = list_trim_start(line.substr(1));
    // The backslash is removed only where escape_note_line could have added it: "\# x" becomes "#
    // x", while "\abc" stays whole because escaping it would have given two backslashes.
    if (!rest.empty() && starts_a_marked_line(rest)) return std::string(line.substr(1));
  }
  return std::string(line);
}

std::vector<std::string> indented_note_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    // Without a further newline the rest of the text is the last line. Empty text therefore gives
    // one empty line, and "a\n" gives "  a" and an empty one.
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string visible;
    std::string_view rest = line;
    while (!rest.empty()) {
      std::string_view before = rest;
      auto c = schema::decode_utf8(rest);
      if (!c) {
        // A byte that doesn't decode is kept as it is, and the walk resumes at the next byte.
        visible.push_back(before.front());
        rest = before.substr(1);
        continue;
      }
      // What decoding consumed is the difference between `before` and `rest`, so the character's
      // original bytes are copied without encoding it again.
      if (!is_hidden_character(*c)) visible.append(before.substr(0, before.size() - rest.size()));
    }
    // Trimming must follow the removal, so that a line of only hidden characters and spaces comes
    // out empty.
    std::string_view trimmed = schema::trim_unicode_space(visible);
    if (trimmed.empty()) {
      out.emplace_back();
    } else {
      // Runs from the start of `visible` to the end of the trimmed part: the line's own indent
      // stays, trailing space goes.
      std::string_view kept(visible.data(), static_cast<size_t>(trimmed.data() + trimmed.size() - visible.data()));
      out.push_back("  " + std::string(kept));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Returns views into `text`, which must outlive them. `word_start` holds the byte offset of the
// open word, or npos between words. For "ab, c" the comma at offset 2 closes "ab", and "c" is
// still open when the text ends.
std::vector<std::string_view> split_words(std::string_view text, bool (*in_word)(char32_t)) {
  std::vector<std::string_view> words;
  size_t word_start = std::string_view::npos;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t at = text.size() - rest.size();
    std::string_view before = rest;
    auto c = schema::decode_utf8(rest);
    // A bad byte is stepped over and, like any character outside a word, ends the open one.
    if (!c) rest = before.substr(1);
    if (c && in_word(*c)) {
      if (word_start == std::string_view::npos) word_start = at;
    } else if (word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    }
  }
  // A word that reaches the end of the text has no character after it to close it, so it is added
  // here.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::vector<std::string_view> fact_words(std::string_view text) {
  // Keeping '<' and '/' in words leaves "1/2" whole and turns "</b>" into "</b".
  return split_words(text, [](char32_t c) { return c == '<' || c == '/' || is_letter_or_digit(c); });
}

std::vector<char32_t> chars_to_vec(std::string_view text) {
  std::vector<char32_t> out;
  // Each character takes at least one byte, so the byte count is enough room for all of them.
  out.reserve(text.size());
  while (!text.empty()) {
    auto c = schema::decode_utf8(text);
    if (!c) {
      // Each undecodable byte becomes one replacement character, so two bad bytes in a row give
      // two.
      out.push_back(0xFFFD);
      text.remove_prefix(1);
      continue;
    }
    out.push_back(*c);
  }
  return out;
}

}  // namespace tw::tools
