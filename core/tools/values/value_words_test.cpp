/*
 * Pins down how loosely written tool arguments are read: relative date words, built-in entry
 * fields, numbers, lists and the values argument. Each test passes literal text or JSON to one
 * reader and compares the result; several refusals are compared word for word, so rewording a
 * message means changing it here too. The tests share no state, only the two small builders below.
 */
#include "core/tools/values/value_words.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"

namespace tw::tools {
namespace {

// Takes JSON source, so a JSON string needs its own escaped quotes: "\"a\"" gives the text a,
// while "null" gives null.
json::Value words_json(std::string_view text) { return json::from_text<json::Value>(text).value(); }

core::PropertyRow property(std::string name, core::PropertyKind kind) {
  core::PropertyRow p;
  p.id = "p-" + name;
  p.name = std::move(name);
  p.kind = kind;
  return p;
}

TEST(ValueWords, RelativeDateWords) {
  // Case, outer spaces, inner spaces or underscores, and any number of leading @ signs make no
  // difference; the result is always the camelCase word.
  for (auto [text, want] : std::vector<std::pair<std::string, std::string>>{{"@Past 30d", "past30d"},
                                                                            {"@past_30d", "past30d"},
                                                                            {"this_week", "thisWeek"},
                                                                            {"This Week", "thisWeek"},
                                                                            {"@@thisweek", "thisWeek"},
                                                                            {" @Today ", "today"},
                                                                            {"@dashboard_period", "dashboardPeriod"}}) {
    EXPECT_EQ(relative_date_word(text).value(), want) << text;
  }
  for (std::string text : {"@last7d", "@", "@@", " @someday "}) {
    auto r = relative_date_word(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, ErrorCode::Invalid);
    // The message quotes the text as it was sent, so " @someday " keeps its spaces.
    EXPECT_EQ(r.error().message, "\"" + text + "\" is not a relative date.");
    EXPECT_TRUE(r.error().fix.starts_with("Use one of @today, @yesterday")) << r.error().fix;
  }
}

TEST(ValueWords, EntryFieldKeys) {
  // Underscores are not dropped in general here: created_at is accepted, but entry_date is not,
  // although "Entry Date" is.
  for (auto [text, want] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"Title", "@title"},
           {"@name", "@title"},
           {"  NAME ", "@title"},
           {"@createdAt", "@createdAt"},
           {"Created At", "@createdAt"},
           {"created_at", "@createdAt"},
           {"Entry Date", "@date"},
           {"collection", "@collection"},
           {"titles", std::nullopt},
           {"entry_date", std::nullopt},
           {"creation", std::nullopt}}) {
    EXPECT_EQ(entry_field_key(text), want) << text;
  }
}

TEST(ValueWords, NumbersAndTheWrongValueError) {
  auto distance = property("Distance", core::PropertyKind::Number);
  // A single comma counts as a decimal comma, and spaces around the number are ignored.
  EXPECT_EQ(number_from_value(distance, words_json("\" 3,5 \"")).value(), 3.5);
  EXPECT_EQ(number_from_value(distance, words_json("-7")).value(), -7.0);
  EXPECT_EQ(number_from_value(distance, words_json("2.25")).value(), 2.25);
  // With both a comma and a point the text is refused, not read as 1234.5.
  auto bad = number_from_value(distance, words_json("\"1,234.5\""));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "\"Distance\" is a number property; it takes a number, not \"1,234.5\".");
  EXPECT_EQ(bad.error().fix, "Pass \"Distance\" as a number, or null to clear it.");
  EXPECT_EQ(number_from_value(distance, words_json("true")).error().message,
            "\"Distance\" is a number property; it takes a number, not true.");
  EXPECT_FALSE(number_from_value(distance, words_json("\"\"")));
  EXPECT_FALSE(number_from_value(distance, words_json("\"nan\"")));

  // Null is an empty list, an array is itself, and any other value becomes a list of one.
  EXPECT_EQ(field_value_as_list(words_json("null")).size(), 0u);
  EXPECT_EQ(field_value_as_list(words_json("[1,2]")).size(), 2u);
  EXPECT_EQ(field_value_as_list(words_json("\"a\"")), json::Array{json::Value("a")});
}

TEST(ValueWords, ValuesArgument) {
  // Pairs from an object come in key order: b is written first, yet a is pairs[0].
  auto pairs = read_values_argument(words_json(R"({"b":1,"a":2})")).value();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "a");
  auto items =
      read_values_argument(words_json(R"([{"binding_key":"Due","property":"Status","value":3},{"key":"X"}])")).value();
  ASSERT_EQ(items.size(), 2u);
  // When an item has both property and binding_key, property names it.
  EXPECT_EQ(items[0].first, "Status");
  EXPECT_EQ(items[0].second, json::Value(3));
  EXPECT_EQ(items[1].second, json::Value());
  EXPECT_TRUE(read_values_argument(words_json("null")).value().empty());

  auto text = read_values_argument(words_json("\"Distance\""));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "values must be an object, not \"Distance\".");
  auto no_property = read_values_argument(words_json(R"([{"value":1}])"));
  ASSERT_FALSE(no_property);
  EXPECT_EQ(no_property.error().message, "A value item has no property: {\"value\":1}.");
}

}  // namespace
}  // namespace tw::tools
