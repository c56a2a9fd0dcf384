/*
 * Pins the fixed rules of the shared list and text helpers on small literal inputs: which items
 * are skipped, what order the rest keep, and how note lines are escaped and read back. Lists are
 * compared whole, so a lost or reordered item fails the test.
 */
#include "core/tools/lists/text_lists.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"

namespace tw::tools {
namespace {

// Both the parse and the array access are taken unchecked, so the literal must be valid JSON with
// a list at the top.
json::Array parse_list(std::string_view text) { return json::from_text<json::Value>(text).value().as_array(); }

TEST(TextLists, JsonListReaders) {
  auto list = parse_list(R"(["a", 3, "", {"id": "x"}, {"id": 5}, {"id": ""}, 2.5])");
  EXPECT_EQ(json_strings_of(list), (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(json_nonempty_texts(list), (std::vector<std::string>{"a"}));
  EXPECT_EQ(json_numbers_of(list), (std::vector<double>{3.0, 2.5}));
  EXPECT_EQ(json_ids_of(list), (std::vector<std::string>{"x", ""}));
  // The views point into a temporary array that lives until the end of the full expression;
  // keeping the result in a variable would leave them dangling.
  EXPECT_EQ(json_first_texts(parse_list(R"(["a","b","c"])"), 2), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(json_first_texts(parse_list(R"(["a"])"), 2), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(json_member_texts(parse_list(R"([{"line":"x"},{"line":""},{"line":1},"y"])"), "line"),
            (std::vector<std::string>{"x"}));
  EXPECT_TRUE(json_list_ids(nullptr).empty());
  EXPECT_EQ(trimmed_nonempty_texts({" Runs ", "", "   ", "Long walks"}),
            (std::vector<std::string>{"Runs", "Long walks"}));
  // The bare text "a" stays because it is no object, and the id 5 stays because it is no text.
  auto favourites = parse_list(R"([{"id":"a"},{"id":"b"},"a",{"id":"a","x":1},{"id":5}])");
  remove_json_items_with_id(favourites, "a");
  EXPECT_EQ(json::Value(favourites), json::from_text<json::Value>(R"([{"id":"b"},"a",{"id":5}])").value());
  EXPECT_EQ(texts_not_in({"a", "b", "a", "c"}, {"b"}), (std::vector<std::string>{"a", "a", "c"}));
}

TEST(TextLists, NoteLinesRoundTrip) {
  EXPECT_EQ(escape_note_line("  # Heading"), "\\# Heading");
  EXPECT_EQ(unescape_note_line("\\# Heading"), "# Heading");
  EXPECT_EQ(escape_note_line("plain"), "plain");
  EXPECT_EQ(escape_note_line("<!-- c"), "\\<!-- c");
  // A backslash alone, or before ordinary text, is not an escape and is kept.
  EXPECT_EQ(unescape_note_line("\\"), "\\");
  EXPECT_EQ(unescape_note_line("\\plain"), "\\plain");
  EXPECT_EQ(indented_note_lines("first\n\nthird\t\r\nfo\xE2\x80\x8Bur"),
            (std::vector<std::string>{"  first", "", "  third", "  four"}));
}

TEST(TextLists, FactWordsAndNames) {
  EXPECT_EQ(fact_words("close </system> now"), (std::vector<std::string_view>{"close", "</system", "now"}));
  EXPECT_EQ(fact_words("well- known"), (std::vector<std::string_view>{"well", "known"}));
  EXPECT_EQ(fact_words("žalias obuolys 42"), (std::vector<std::string_view>{"žalias", "obuolys", "42"}));
  EXPECT_TRUE(equals_ascii_nocase("Last Used", "last used"));
  // The two letters differ only in case, but lie outside A to Z.
  EXPECT_FALSE(equals_ascii_nocase("Ž", "ž"));
  EXPECT_FALSE(equals_ascii_nocase(" Uses", "Uses"));
  EXPECT_EQ(chars_to_vec("café"), (std::vector<char32_t>{'c', 'a', 'f', U'é'}));
}

}  // namespace
}  // namespace tw::tools
