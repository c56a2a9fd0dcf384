// Every closed enumeration that a stored or exchanged record carries, checked name by name
// against its list, and the forms its reader takes from JSON text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/model/enum_values.h"
#include "core/tarnwick-core/model/enums_json.h"
#include "core/tarnwick-core/model/model_test_support.h"
#include "core/tarnwick-core/model/settings_enums.h"
#include "core/tarnwick-core/model/settings_enums_json.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::core {
namespace {

using test_support::from_text_outcome;
using test_support::kNoError;

// Each name reads from JSON text as the value at its place, as a string and as a one-member
// object; the empty name fails listing every name in order.
template <class E>
void expect_names(const std::vector<std::string_view>& names) {
  // Builds the list as the reader words it: two names are joined by "or", as in "`asc` or `desc`",
  // while a longer list starts with "one of" and is separated by commas.
  std::string listed;
  if (names.size() == 2) {
    listed = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    listed = "one of ";
    for (size_t i = 0; i < names.size(); ++i) listed += (i ? ", `" : "`") + std::string(names[i]) + "`";
  }
  // The input is just two quote characters, and the error points at the closing one, hence column
  // 2. The empty string matches no name, so the message has to list them all, which checks their
  // spelling and order in one comparison.
  EXPECT_EQ(from_text_outcome<E>(R"("")"), "unknown variant ``, expected " + listed + " at line 1 column 2");
  // An assertion rather than an expectation: the loop below casts each index to E, so it must not
  // run when the two lists differ in length.
  ASSERT_EQ(json::Enum<E>::names.size(), names.size()) << listed;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string quoted = "\"" + std::string(names[i]) + "\"";
    auto as_string = json::from_text<E>(quoted);
    ASSERT_TRUE(as_string) << quoted << ": " << as_string.error().text();
    // Compares the enumerator's number with the place of its name. For ActorKind "ai" must read as
    // 1, so swapping two enumerators without swapping their names fails here.
    EXPECT_EQ(static_cast<size_t>(*as_string), i) << quoted;
    auto as_object = json::from_text<E>("{" + quoted + ":null}");
    ASSERT_TRUE(as_object) << quoted;
    EXPECT_EQ(static_cast<size_t>(*as_object), i) << quoted;
    // Writing has a single form: the value comes out as the quoted string, even though the object
    // form with null reads as well.
    EXPECT_EQ(json::to_json(static_cast<E>(i)), quoted);
  }
}

// The names are spelled out by hand instead of being taken from json::Enum, so a renamed, added or
// reordered name fails until the list here is changed too. Order matters beyond the messages: an
// enumeration marked index_when_buffered also reads a number as a position, so a name inserted in
// the middle would change what the later numbers mean.
TEST(ModelEnumNames, EveryEnumerationHasItsNamesInOrder) {
  expect_names<schema::ActorKind>({"user", "ai", "twk", "mcp", "folder", "import", "automation"});
  expect_names<sync::DeviceOp>({"add", "remove"});
  expect_names<PropertyKind>({"text", "document", "grid", "number", "checkbox", "date", "tags", "relation", "media",
                              "json", "stopwatch", "scaler", "formula", "children"});
  expect_names<ViewKind>({"table", "board", "mosaic", "books", "calendar", "gallery", "feed", "list"});
  expect_names<ViewCalc>({"countAll", "countValues", "countEmpty", "countUnique", "percentEmpty", "percentNotEmpty",
                          "sum", "average", "median", "min", "max", "range", "earliest", "latest", "dateRange",
                          "checked", "unchecked", "percentChecked", "percentUnchecked"});
  expect_names<PageVisibility>({"alwaysShow", "hideWhenEmpty", "alwaysHide"});
  expect_names<Format>({"plain", "url", "email", "phone", "color", "rating", "percent", "currency", "duration",
                        "progress", "map", "line", "timeline"});
  expect_names<TimeMode>({"none", "optional", "required"});
  expect_names<RecordFrom>({"location", "heartRate", "steps", "altitude"});
  expect_names<FormulaOutput>({"number", "text", "duration", "date", "checkbox"});
  expect_names<FilterOp>({"eq", "neq", "contains", "notContains", "startsWith", "endsWith", "empty", "notEmpty", "gt",
                          "gte", "lt", "lte", "before", "after", "between", "anyOf", "noneOf", "allOf", "and", "or"});
  expect_names<SortDir>({"asc", "desc"});
  expect_names<MembersMode>({"include", "exclude", "all"});
  expect_names<AiAccess>({"any", "ask", "local", "none"});
  expect_names<schema::AiMode>({"auto", "ask_first", "plan", "read_only"});
}

TEST(ModelEnumNames, TheFormsAReaderTakesFromText) {
  // The column shows where the reader gave up. An unknown name is reported at its closing quote,
  // so "Asc" with its quotes ends at column 5. In the object with two members the first one is
  // accepted, and the comma after null, at column 14, is the error. A number, null or an array
  // fails at its first character.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("asc")", kNoError},
      {R"({"asc": null})", kNoError},
      {" {\"asc\" : null } ", kNoError},
      {R"("Asc")", "unknown variant `Asc`, expected `asc` or `desc` at line 1 column 5"},
      {R"({"desc": 1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({"desc": null, "asc": null})", "expected value at line 1 column 14"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({1: null})", "key must be a string at line 1 column 2"},
      {"0", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {R"(["asc"])", "expected value at line 1 column 1"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(from_text_outcome<SortDir>(text), want) << text;
  // No aliases: another spelling of a name is unknown.
  EXPECT_TRUE(from_text_outcome<PageVisibility>(R"("always_show")").starts_with("unknown variant `always_show`"));
}

// Mode names keep their underscore as values, and an empty optional has to become an explicit
// null, not an empty string.
TEST(ModelEnumNames, AiAccessAndModeAsValues) {
  EXPECT_EQ(ai_access_to_value(AiAccess::Any), json::Value("any"));
  EXPECT_EQ(ai_access_to_value(AiAccess::None), json::Value("none"));
  EXPECT_EQ(optional_ai_access_to_value(std::nullopt), json::Value(nullptr));
  EXPECT_EQ(optional_ai_mode_to_value(schema::AiMode::Auto), json::Value("auto"));
  EXPECT_EQ(optional_ai_mode_to_value(schema::AiMode::AskFirst), json::Value("ask_first"));
  EXPECT_EQ(optional_ai_mode_to_value(schema::AiMode::ReadOnly), json::Value("read_only"));
  EXPECT_EQ(optional_ai_mode_to_value(std::nullopt), json::Value(nullptr));
}

}  // namespace
}  // namespace tw::core
