// Small list and text operations the tools share, each with one fixed rule so that every tool
// that asks the same question gets the same answer in the same order. None fails; each gives a
// new list in the order of its input. Borrowed results point into the input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"

namespace tw::tools {

// The text items of a JSON list, empty texts included.
std::vector<std::string_view> json_strings_of(const json::Array& list);
// Copies of the text items that are not empty.
std::vector<std::string> json_nonempty_texts(const json::Array& list);
// Each text trimmed of white space, the empty ones dropped.
std::vector<std::string> trimmed_nonempty_texts(const std::vector<std::string>& texts);
// The first n text items.
std::vector<std::string_view> json_first_texts(const json::Array& list, size_t n);
// The number items as doubles.
std::vector<double> json_numbers_of(const json::Array& list);
// The text "id" members of the object items, empty texts included.
std::vector<std::string> json_ids_of(const json::Array& list);
// The same for an optional array value; anything but an array gives none.
std::vector<std::string> json_list_ids(const json::Value* value);
// Copies of the text items of an optional array value.
std::vector<std::string> json_array_texts(const json::Value* value);
// For each object item whose `member` is a non-empty text, that text.
std::vector<std::string> json_member_texts(const json::Array& list, std::string_view member);
// Removes every object item whose "id" is the text `id`; the others keep their order.
void remove_json_items_with_id(json::Array& items, std::string_view id);
// The texts of `a` not in `b` (exact comparison), duplicates kept.
std::vector<std::string> texts_not_in(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Equal once the letters A to Z are mapped to a to z; nothing trimmed.
bool equals_ascii_nocase(std::string_view a, std::string_view b);

// Lines of the person's notes in the brief file: a line that would start a heading, a rule, an
// escaped line or a comment gets a backslash, and reading back removes it.
std::string escape_note_line(std::string_view line);
std::string unescape_note_line(std::string_view line);
// Each line without hidden characters and trailing white space, indented by two spaces; a blank
// line gives the empty text.
std::vector<std::string> indented_note_lines(std::string_view text);

// The runs of characters for which `in_word` holds, in order (a malformed byte is no word
// character).
std::vector<std::string_view> split_words(std::string_view text, bool (*in_word)(char32_t));

// The words of a text split at every character that is neither a letter or digit of any script
// nor "<" nor "/".
std::vector<std::string_view> fact_words(std::string_view text);

// Letters and digits of any script, with the spacing marks that belong to letters.
bool is_letter_or_digit(char32_t c);

// Zero-width and direction marks, word joiners, the byte-order mark and tag characters: they
// hide text from a person who reads the line.
bool is_hidden_character(char32_t c);

// The code points of a text, in order (a malformed byte counts as U+FFFD).
std::vector<char32_t> chars_to_vec(std::string_view text);

}  // namespace tw::tools
