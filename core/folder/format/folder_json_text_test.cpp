/*
 * Pins the exact messages and positions that people see when a hand-edited file is broken, and the
 * values read when it is sound. The first tests call read_json_text, which keeps everything it
 * reads. The later ones go through read_collection_file, where some values are skipped and others
 * kept, to show that depth matters only for the kept ones while syntax is checked in both.
 * Expected columns are worked out from the text itself, through small helpers that build deep
 * arrays and wrap them in a file.
 */
#include "core/folder/format/folder_json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/folder/format/collection_file.h"

namespace tw::folder {
namespace {

// The result is valid JSON with an empty innermost array: a depth of 1 gives "[]".
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Texts a person may leave in a file, and the exact message the folder shows for each.
TEST(FolderJsonText, BrokenTextsGiveTheReadersMessageAtItsLineAndColumn) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count bytes from 1 and start again after a line feed. An error at a byte names that
  // byte: in "[1,]" the closing bracket is the fourth. An early end names the last byte read, so
  // the empty text gives column 0 and "[1\r" gives 3, the carriage return included. Of 128 nested
  // arrays, it is the 128th bracket that is refused.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \t", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {nested_arrays(128), "recursion limit exceeded at line 1 column 128"},
      {"01", "invalid number at line 1 column 2"},
      {"[1.e5]", "invalid number at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected ident at line 1 column 4"},
      // The folder's own word for a leading surrogate that no "\u" follows.
      {R"("\ud83dx")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud83d\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      // A byte-order mark is no white space: decoding drops only a leading one.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,\xEF\xBB\xBF]", "expected value at line 1 column 4"},
      // A carriage return is a byte of its line.
      {"{\r\n\"a\" 1}", "expected `:` at line 2 column 5"},
      {"[1\r", "EOF while parsing a list at line 1 column 3"},
      {"[\r\n1,\r\n]", "trailing comma at line 3 column 1"},
      {"{\n\n  \"a\": x}", "expected value at line 3 column 8"},
  };
  for (const Case& c : cases) {
    const auto value = read_json_text(c.text);
    // A failed check must end the test here, because the next line reads error(), which exists
    // only when there is no value.
    ASSERT_FALSE(value.has_value()) << c.text;
    EXPECT_EQ(value.error().text(), c.message) << c.text;
  }
}

TEST(FolderJsonText, ValuesReadWithTheirKindOfNumberAndTheirCharacters) {
  struct Case {
    std::string text;
    json::Value value;
  };
  // The long numbers stand on both sides of the integer limits: the largest unsigned 64-bit value
  // and the smallest signed one stay integers, and one step further gives a float. A number too
  // small for a double becomes 0.0, unlike 1e400 above, which is an error. A repeated key keeps
  // its last value.
  const std::vector<Case> cases = {
      {nested_arrays(1), json::Value(json::Array{})},
      {R"("\ud83d\ude00")", json::Value("\U0001F600")},
      {R"("\u00e9\/")", json::Value("\u00e9/")},
      {"1e-400", json::Value(0.0)},
      {"18446744073709551615", json::Value(uint64_t{18446744073709551615u})},
      {"18446744073709551616", json::Value(18446744073709551616.0)},
      {"-9223372036854775808", json::Value(std::numeric_limits<int64_t>::min())},
      {"-9223372036854775809", json::Value(-9223372036854775809.0)},
      {"{}  \n", json::Value(json::Object{})},
      {R"({"b":1,"a":2,"b":3})", json::Value(json::Object{{"a", 2}, {"b", 3}})},
  };
  for (const Case& c : cases) {
    const auto value = read_json_text(c.text);
    ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error().text();
    EXPECT_EQ(*value, c.value) << c.text;
    // The kind is compared separately, so that an integer and a float of equal value cannot stand
    // in for each other.
    EXPECT_EQ(value->kind(), c.value.kind()) << c.text;
  }
  // An integer zero has no sign, so "-0" must come back as a float. Since -0.0 equals 0.0, only
  // the sign bit can tell them apart.
  const auto minus_zero = read_json_text("-0");
  ASSERT_TRUE(minus_zero.has_value());
  ASSERT_EQ(minus_zero->kind(), json::Value::Kind::Float);
  EXPECT_TRUE(std::signbit(minus_zero->as_float()));

  // The deepest nesting that is still accepted, one level less than the refused text in the test
  // above.
  const auto deepest = read_json_text(nested_arrays(127));
  EXPECT_TRUE(deepest.has_value()) << deepest.error().text();
}

// A `_collection.json` holding `inner` under the keys given, one object per key, on one line.
std::string collection_file_with(const std::vector<std::string>& keys, const std::string& inner) {
  // The first key joins the outer object after a comma; each later key opens an object of its own.
  // `closing` gains a brace for every key, and one is dropped at the end because the first key
  // opened nothing. Keys "settings" and "cardLayout" give
  // {"id":"c1","name":"X","settings":{"cardLayout":...}}. At least one key is needed, as substr(1)
  // throws on an empty string.
  std::string text = R"({"id":"c1","name":"X")";
  std::string closing;
  for (size_t i = 0; i < keys.size(); ++i) {
    text += i == 0 ? "," : "{";
    text += "\"" + keys[i] + "\":";
    closing += "}";
  }
  return text + inner + closing.substr(1) + "}";
}

// The column of the bracket that opens the 128th level, counted from the file's outermost value,
// when `inner` starts at `levels_above` levels and stands on the first line.
uint32_t column_of_level_128(const std::string& text, const std::string& inner, size_t levels_above) {
  // Bracket k of `inner` stands at level levels_above + k. With 2 levels above, level 128 is the
  // 126th bracket, 125 bytes after the start, and a last 1 turns the offset into a column.
  const size_t start = text.find(inner);
  return static_cast<uint32_t>(start + (128 - levels_above - 1) + 1);
}

TEST(FolderJsonText, AValueTheFileReaderSkipsMayNestWithoutBound) {
  // The depth is far beyond the limit, so a reader that called itself once per level would risk
  // running out of stack.
  const std::string deep = nested_arrays(100000);
  // The skipped value stands last, first, among other nested values, and inside a property. With
  // it in front, the id and name can be read only if the reader picks up again exactly behind it.
  for (const std::string& text : {
           collection_file_with({"zzz"}, deep),
           std::string(R"({"zzz":)") + deep + R"(,"id":"c1","name":"X"})",
           collection_file_with({"zzz"}, "{\"a\":" + deep + ",\"b\":[{\"c\":\"\\u00e9\"}," + deep + "]}"),
           collection_file_with({"properties"}, "[{\"id\":\"p\",\"name\":\"N\",\"kind\":\"text\",\"old\":" + deep + "}]"),
       }) {
    const auto file = read_collection_file(text);
    ASSERT_TRUE(file.has_value()) << file.error().text();
    EXPECT_EQ(file->id, "c1");
    EXPECT_EQ(file->name, "X");
  }
}

TEST(FolderJsonText, AValueARecordKeepsMeetsTheLimitAndSkippedTextIsCheckedAsStrictly) {
  const std::string deep = nested_arrays(100000);
  struct Case {
    std::string text;
    std::string message;
  };
  std::vector<Case> cases;
  // Kept values: the settings' free JSON, an unknown key of the settings, a property's config.
  for (const auto& [keys, levels_above] : std::vector<std::pair<std::vector<std::string>, size_t>>{
           {{"settings", "cardLayout"}, 2}, {{"settings", "zz"}, 2}, {{"settings", "quickOptions"}, 2}}) {
    const std::string text = collection_file_with(keys, deep);
    cases.push_back({text, "recursion limit exceeded at line 1 column " +
                               std::to_string(column_of_level_128(text, deep, levels_above))});
  }
  {
    // Four containers stand around the deep value: the file's object, the properties array, the
    // property and its config.
    const std::string inner = "[{\"id\":\"p\",\"name\":\"N\",\"kind\":\"text\",\"config\":{\"zz\":" + deep + "}}]";
    const std::string text = collection_file_with({"properties"}, inner);
    cases.push_back({text, "recursion limit exceeded at line 1 column " +
                               std::to_string(column_of_level_128(text, deep, 4))});
  }
  // A reader that refuses the value's kind before entering it says so.
  {
    // The wrong kind is met at the first brackets, long before level 128, so that error comes
    // first in the text and wins over the depth error.
    const std::string text = collection_file_with({"settings", "views"}, deep);
    cases.push_back({text, "invalid type: sequence, expected struct View at line 1 column " +
                               std::to_string(text.find(deep) + 1)});
  }
  // A skipped value and a kept one: the kept one is named.
  {
    const std::string text = R"({"zzz":)" + deep + R"(,"id":"c1","name":"X","settings":{"cardLayout":)" + deep + "}}";
    // The first copy starts at offset 7, so a search from 10 can only find the second one. Two
    // objects stand around it, which puts level 128 at its 126th bracket.
    const size_t kept = text.find(deep, 10);
    cases.push_back({text, "recursion limit exceeded at line 1 column " + std::to_string(kept + 126)});
  }
  // Whichever error a reader walking the text meets first is the one shown.
  {
    // The number in place of the id stands at column 7, ahead of the deep value, so the type error
    // is shown.
    const std::string text = R"({"id":1,"name":"X","settings":{"cardLayout":)" + deep + "}}";
    cases.push_back({text, "invalid type: integer `1`, expected a string at line 1 column 7"});
  }
  {
    // The name is missing here, but that is known only when the object closes, after the deep
    // value, so the depth error is shown.
    const std::string text = R"({"id":"c1","settings":{"cardLayout":)" + deep + "}}";
    const size_t kept = text.find(deep);
    cases.push_back({text, "recursion limit exceeded at line 1 column " + std::to_string(kept + 126)});
  }
  // Broken text deep inside a skipped value.
  const std::string open(100000, '[');
  // `head` ends right before the skipped value, so head.size() + k is the column of that value's
  // k-th byte. In "[{"a":1,}]" the brace after the comma is the ninth.
  const std::string head = R"({"id":"c1","name":"X","zzz":)";
  cases.push_back({head + open + "x" + std::string(100000, ']') + "}",
                   "expected value at line 1 column " + std::to_string(head.size() + 100000 + 1)});
  cases.push_back({head + open, "EOF while parsing a list at line 1 column " + std::to_string(head.size() + 100000)});
  cases.push_back({head + "[{\"a\":1,}]}", "trailing comma at line 1 column " + std::to_string(head.size() + 9)});
  // After 200 brackets the object opens at byte 201 and its bad key stands at 202. The next two
  // cases count on from the same 200.
  cases.push_back({head + std::string(200, '[') + "{1:2}" + std::string(200, ']') + "}",
                   "key must be a string at line 1 column " + std::to_string(head.size() + 202)});
  cases.push_back({head + std::string(200, '[') + R"("\ud83dx")" + std::string(200, ']') + "}",
                   "unexpected end of hex escape at line 1 column " + std::to_string(head.size() + 208)});
  cases.push_back({head + std::string(200, '[') + "1 2" + std::string(200, ']') + "}",
                   "expected `,` or `]` at line 1 column " + std::to_string(head.size() + 203)});
  for (const Case& c : cases) {
    const auto file = read_collection_file(c.text);
    // Only the start of the text is printed, as some of these run to 200,000 bytes and more.
    ASSERT_FALSE(file.has_value()) << c.text.substr(0, 80);
    EXPECT_EQ(file.error().text(), c.message) << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace tw::folder
