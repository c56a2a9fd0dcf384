/*
 * Feeds small hand-made v1 rows and commands through verify_import and compares the report's
 * categories, counts and missing values with expected ones. The tests of the report go through the
 * verify helper, which files the rows under one table name, puts the commands into the
 * conversion's result and runs the check. The commands stand for what the import made, so leaving
 * a value out of them is how a test makes it go missing. The order of JSON leaves is tested on
 * flatten_json_leaves directly.
 */
#include "core/importer/verify/import_verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/importer/verify/verify_test_support.h"

namespace tw::importer {
namespace {

using test_support::js;
using test_support::document_edit;
using test_support::setting_of;
using test_support::text_value;

V1Row row_of(std::string id, std::string_view doc) { return V1Row{std::move(id), js(doc), std::nullopt}; }

// A copy of one table of rows, checked against the commands.
VerifyReport verify(std::string table, std::vector<V1Row> rows, std::vector<core::Command> commands,
                    ConversionResult result = {}) {
  // The commands passed in replace any that `result` already holds, so a caller fills `result`
  // only with the dropped rows, rewritten keys and replaced fields it wants to test.
  V1Copy copy;
  copy.tables[std::move(table)] = std::move(rows);
  result.commands = std::move(commands);
  return verify_import(copy, result);
}

using Categories = std::map<std::string, uint64_t, std::less<>>;

TEST(ImportVerify, TextCategories) {
  // After the C++ and JSON escapes are undone the text holds a\|b<br>c, the form in which the row
  // value "a|b", newline, "c" has to be recognised below. It is longer than kLongTextBytes, so
  // substring searches can reach it.
  const std::string long_text = "The long imported text holds Kitchen Table, a\\\\|b<br>c and more words";
  const std::string uuid = "0b7e3a2c-1d4f-4e5a-9b8c-7d6e5f4a3b2c";
  ConversionResult result;
  result.rewritten_keys = {"v1_key"};
  result.dropped_rows = {{"other_table", "gone-id"}};
  // The document given to e1 is 38 bytes, below the limit for the long texts, so a part of it can
  // be found only through the texts kept for that entry, not as "inText".
  const std::vector<core::Command> commands = {
      setting_of("s", R"({"a": "Kitchen", "b": 1714558830123, "c": ")" + long_text + R"(", "d": "Due Date", "u": ")" +
                          uuid + R"(", "m": "x 1714558830999 in a text that is longer than forty bytes"})"),
      text_value("e1", "first line\nsecond line"),
      document_edit("e1", core::ReplaceMarkdown{"Heading\n\nthe second paragraph\n\nthe end"}),
  };
  struct Case {
    std::string text;
    std::string category;  // "" for missing
  };
  // Each text is built to miss the categories other than its own. 2024-05-01T10:20:30.123Z is
  // 1714558830123 ms, which is the number under "b"; the same second with .999 is 1714558830999,
  // which occurs only as digits inside the long text under "m".
  const Case cases[] = {
      {"  Kitchen ", "exact"},
      {"gone-id", "pointsToDroppedRow"},
      {"2024-05-01T10:20:30.123Z", "time"},
      {"2024-05-01T10:20:30.999Z", "timeInText"},
      {"v1_key", "rewrittenToId"},
      {"due_date", "renamedCase"},
      {"second paragraph", "inDocument"},
      {"Heading\r\n\n  the second paragraph\n", "inDocumentByLine"},
      {"see file " + uuid + " here", "fileReference"},
      {"Kitchen Table", "inText"},
      {"a|b\nc", "inText"},
      {"nowhere at all", ""},
  };
  for (const Case& c : cases) {
    // The row carries entry_id e1 so that the check can tell whose document and values to search
    // for the two "inDocument" cases.
    const std::string doc = json::to_text(json::Value(json::Object{{"entry_id", "e1"}, {"name", c.text}}));
    // A fresh result is filled for every case because the helper takes it by move; `result` itself
    // must stay intact for the next round.
    ConversionResult copy_of_result;
    copy_of_result.rewritten_keys = result.rewritten_keys;
    copy_of_result.dropped_rows = result.dropped_rows;
    const VerifyReport report = verify("tags", {row_of("t1", doc)}, commands, std::move(copy_of_result));
    // "entry_id" is not a field of "tags": unaccounted, so only "name" (and the id) is looked at.
    if (c.category.empty()) {
      EXPECT_EQ(report.missing, 1u) << c.text;
      EXPECT_EQ(report.missing_fields, (Categories{{"tags.name", 1}})) << c.text;
    } else {
      EXPECT_EQ(report.missing, 0u) << c.text;
      // Only the presence of the category is asked for here, not how many values fell under it.
      EXPECT_EQ(report.categories.count(c.category), 1u) << c.text << " " << report.categories.size();
    }
  }
}

TEST(ImportVerify, ReferenceWindowOnlyUpToOneHundredTwentyBytes) {
  const std::string uuid = "0b7e3a2c-1d4f-4e5a-9b8c-7d6e5f4a3b2c";
  const std::vector<core::Command> commands = {setting_of("s", R"({"u": ")" + uuid + R"("})")};
  // The uuid has 36 bytes, so 84 more make 120 and 85 make 121. At 36 bytes it stays out of the
  // long texts, and the padded name equals no indexed text, so the uuid inside the name is the
  // only thing left to find.
  const std::string at_120 = uuid + std::string(120 - uuid.size(), 'x');
  const std::string at_121 = uuid + std::string(121 - uuid.size(), 'x');
  auto name_row = [](const std::string& name) {
    return row_of("t1", json::to_text(json::Value(json::Object{{"name", name}})));
  };
  EXPECT_EQ(verify("tags", {name_row(at_120)}, commands).categories.count("fileReference"), 1u);
  EXPECT_EQ(verify("tags", {name_row(at_121)}, commands).missing, 1u);
}

TEST(ImportVerify, NumberCategories) {
  // The exclamation marks bring "f" to 42 bytes, past the 40-byte limit of the long texts; without
  // them 61 could not be found as "inText".
  const std::vector<core::Command> commands = {
      setting_of("s", R"({"a": 12, "b": 5400000, "c": "33", "d": 4, "e": "100000000003", "f": "x 61 in a text longer than forty bytes!!!!"})")};
  struct Case {
    std::string_view value;
    std::string_view category;
  };
  // 12 and 12.0 share one number key. 90 minutes are 90 * 60000 = 5400000 ms, the number under
  // "b". 3 + 100000000000 gives the order key text under "e", while -3 gives 099999999997 and,
  // tenfold, 099999999970, neither of them present.
  const Case cases[] = {{"12", "exact"},        {"12.0", "exact"},    {"90", "minutesToMs"},
                        {"33", "asText"},       {"61", "inText"},     {"7", "gridColumns"},
                        {"8", "gridColumns"},   {"3", "orderKey"},    {"2.5", ""},
                        {"-3", ""},             {"18446744073709551615", ""}};
  for (const Case& c : cases) {
    const VerifyReport report = verify("tags", {row_of("t1", R"({"sort_order": )" + std::string(c.value) + "}")}, commands);
    if (c.category.empty()) {
      EXPECT_EQ(report.missing_fields, (Categories{{"tags.sort_order", 1}})) << c.value;
    } else {
      // Comparing the whole map also proves that a value is classed once, under the first category
      // that fits, and not under several.
      EXPECT_EQ(report.categories, (Categories{{std::string(c.category), 1}})) << c.value;
    }
  }
}

TEST(ImportVerify, WhatIsPassedOver) {
  ConversionResult result;
  result.dropped_rows = {{"tags", "t-dropped"}};
  // The replaced name below is an object with two texts, yet it counts as one "replacedByRule",
  // since that category counts fields and not values. It does not add to `checked` either.
  result.replaced_fields = {{"collections", "c1", "name"}};
  // With no commands at all, a value that was looked up would be reported missing. So zero missing
  // shows that blank texts, rows that are not objects, nulls and empty containers are passed over.
  const std::vector<V1Row> rows = {
      row_of("c1", R"({"name": {"a": "x", "b": "y"}, "kind": "lost", "description": "  ", "emoji": ""})"),
      row_of("c2", R"(["not", "an", "object"])"),
      row_of("c3", R"({"is_protected": true, "id": null, "views": [], "layout": {}})"),
  };
  const VerifyReport report = verify("collections", rows, {}, result);
  EXPECT_EQ(report.categories, (Categories{{"replacedByRule", 1}}));
  EXPECT_EQ(report.checked, 0u);
  EXPECT_EQ(report.booleans, 1u);
  EXPECT_EQ(report.missing, 0u);

  // The same row id counts as dropped only together with its table, which is why this call uses
  // "tags" and not "collections".
  const VerifyReport dropped = verify("tags", {row_of("t-dropped", R"({"name": "never looked at"})")}, {}, result);
  EXPECT_EQ(dropped.checked, 0u);

  const VerifyReport role = verify("entry_attachments", {row_of("ea", R"({"role": "body"})")}, {});
  EXPECT_EQ(role.checked, 0u);
}

TEST(ImportVerify, JsonTextsAreCheckedAsTheirValues) {
  const std::vector<core::Command> commands = {setting_of("s", R"({"n": [1, 2]})")};
  // The text starts with a space and still parses; its two numbers are then looked up one by one,
  // giving two exact values instead of one text.
  const VerifyReport parsed = verify("entry_values", {row_of("v1", R"({"json_value": " [1, 2]"})")}, commands);
  EXPECT_EQ(parsed.categories, (Categories{{"exact", 2}}));
  // Without its closing bracket the text does not parse, so it is checked as a single text and
  // reported once.
  const VerifyReport bad = verify("entry_values", {row_of("v1", R"({"json_value": "[1, 2"})")}, commands);
  EXPECT_EQ(bad.missing_fields, (Categories{{"entry_values.json_value", 1}}));
}

TEST(ImportVerify, DocumentValuesAreCheckedPieceByPiece) {
  // The bold marks split the sentence: "Hello world" does not occur in this Markdown, but the runs
  // "Hello " and "world" do. Searching by whole paragraph would therefore report a false loss.
  const std::vector<core::Command> commands = {
      document_edit("e1", core::ReplaceMarkdown{"**Hello **world and more"}),
  };
  const std::string blocks =
      R"([{"type":"paragraph","content":[{"type":"text","text":"Hello ","styles":{"bold":true}},{"type":"text","text":"world"}]}])";
  // The blocks are stored as a JSON text inside "doc", so they have to be parsed a second time
  // before their runs can be reached.
  const std::string value = json::to_text(json::Value(json::Object{{"doc", blocks}}));
  const VerifyReport report =
      verify("entry_values", {row_of("v1", R"({"entry_id": "e1", "json_value": )" + value + "}")}, commands);
  EXPECT_EQ(report.categories, (Categories{{"exact", 1}, {"inDocument", 2}}));  // the entry id, then two runs
  EXPECT_EQ(report.missing, 0u);

  // With no blocks the whole value is flattened.
  const VerifyReport empty = verify("entry_values", {row_of("v1", R"({"json_value": {"doc": [], "x": "lost"}})")}, {});
  EXPECT_EQ(empty.missing_fields, (Categories{{"entry_values.json_value", 1}}));
}

TEST(ImportVerify, OneChangedValueIsMissingUnderItsField) {
  const std::vector<V1Row> rows = {row_of("t1", R"({"id": "t1", "name": "red", "color": "blue"})")};
  const std::vector<core::Command> as_made = {core::CreateTag{"t1", "red", "blue", std::nullopt, std::nullopt}};
  const VerifyReport clean = verify("tags", rows, as_made);
  EXPECT_EQ(clean.missing, 0u);
  // The id, the name and the color make three values; the id counts like any other field.
  EXPECT_EQ(clean.checked, 3u);
  const std::vector<core::Command> changed = {core::CreateTag{"t1", "red", "green", std::nullopt, std::nullopt}};
  const VerifyReport report = verify("tags", rows, changed);
  EXPECT_EQ(report.missing, 1u);
  EXPECT_EQ(report.missing_fields, (Categories{{"tags.color", 1}}));
}

TEST(ImportVerify, EveryMissingValueIsListedWithItsRowAndWhy) {
  // Row t1 loses its color and row t2 its name and its sort_order, while both ids are found. The
  // list below therefore follows the rows as given, and within t2 the name comes before the
  // number.
  const std::vector<V1Row> rows = {row_of("t1", R"({"id": "t1", "name": "red", "color": "blue"})"),
                                   row_of("t2", R"({"id": "t2", "name": "gone", "sort_order": 2.5})")};
  const std::vector<core::Command> made = {core::CreateTag{"t1", "red", "green", std::nullopt, std::nullopt},
                                           core::CreateTag{"t2", "kept", std::nullopt, std::nullopt, std::nullopt}};
  const VerifyReport report = verify("tags", rows, made);
  EXPECT_EQ(report.missing, 3u);
  EXPECT_EQ(report.missing_values,
            (std::vector<MissingValue>{
                {"tags", "t1", "color", "a text found in no imported text, key or file path"},
                {"tags", "t2", "name", "a text found in no imported text, key or file path"},
                {"tags", "t2", "sort_order", "a number found in no imported number or text"},
            }));
  // A field the conversion replaced on purpose is neither missing nor listed.
  ConversionResult replaced;
  replaced.replaced_fields = {{"tags", "t1", "color"}, {"tags", "t2", "name"}, {"tags", "t2", "sort_order"}};
  const VerifyReport clean = verify("tags", rows, made, std::move(replaced));
  EXPECT_EQ(clean.missing, 0u);
  EXPECT_TRUE(clean.missing_values.empty());
}

TEST(ImportVerify, FlattenedLeavesInKeyOrder) {
  // "b" is written before "a", and "z" before "a" inside it, so the expected list shows that key
  // order decides and not the order in the text. The null inside the array leaves no trace.
  const json::Value value = js(R"({"b": [1, null, {"z": true, "a": "t"}], "a": 2.5})");
  std::vector<const json::Value*> leaves;
  flatten_json_leaves(value, leaves);
  std::vector<std::string> texts;
  for (const json::Value* leaf : leaves) texts.push_back(json::to_text(*leaf));
  EXPECT_EQ(texts, (std::vector<std::string>{"2.5", "1", "\"t\"", "true"}));
}

}  // namespace
}  // namespace tw::importer

namespace tw::importer {
namespace {

TEST(ImportVerify, DeeplyNestedJsonTextIsCheckedAsText) {
  // The brackets are balanced but hold no leaves, so parsing them would give nothing to check. One
  // checked value therefore shows that nesting this deep is not parsed and the field is handled as
  // a plain text.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const VerifyReport report =
      verify("entry_values", {row_of("v1", json::to_text(json::Value(json::Object{{"json_value", deep}})))}, {});
  EXPECT_EQ(report.checked, 1u);
  EXPECT_EQ(report.missing_fields, (Categories{{"entry_values.json_value", 1}}));
}

}  // namespace
}  // namespace tw::importer
