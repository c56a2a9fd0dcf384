/*
 * Pins down the tool schemas in two ways. The first test writes schemas to text and compares them
 * with stored golden texts, once straight from the builder and once through the tool catalogue, so
 * both the content and the wiring are covered. The second runs real tool calls against the seeded
 * account and looks at how the argument check applies those schemas: which arguments it refuses,
 * with what message, and which out-of-range numbers it lets through. The first needs no account,
 * so it is a plain test, while the second uses a fixture.
 */
#include "core/tools/read/number_schemas.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/tools/lib/tool_def.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

// The schemas as agents read them, text for text: a changed description or bound is a changed
// interface.
TEST(NumberSchemas, GoldenTexts) {
  // build is a plain function pointer, so a row can name a builder without calling it. The views
  // point at string literals, which live for the whole program, so the rows own nothing.
  struct Case {
    std::string_view tool;
    json::Value (*build)();
    std::string_view golden;
  };
  // The comparison is exact: no spaces between members, and member names in alphabetical order at
  // every level, so in context depth comes before entry although the builder lists entry first.
  // Enum values and required names are not sorted and keep the builder's order. In these raw
  // strings a backslash before a quote is part of the JSON text itself, as in the where
  // description. The json delimiter keeps a closing bracket followed by a quote from ending the
  // literal early. After a deliberate change of a shared description, update every row that
  // contains it: the fn text, for example, stands in three.
  const Case cases[] = {
      {"aggregate", aggregate_input_schema,
       R"json({"additionalProperties":false,"properties":{"collection":{"description":"Collection name or id (list_collections shows them). Names match without case.","type":"string"},"empty":{"description":"With fn average_per_period: skip (only periods with an entry, the default) or zero (every started period, empty ones as 0).","enum":["skip","zero"],"type":"string"},"fn":{"description":"How to combine: count (no property needed), countValues, sum, average, median, min, max, first, last, streak (days in a row), days (distinct days), average_per_period (the mean of per-day, -week or -month totals: the sum of the property, or the count; takes per and empty, needs from and to).","enum":["count","countValues","sum","average","median","min","max","first","last","streak","days","average_per_period"],"type":"string"},"from":{"description":"First day, inclusive: YYYY-MM-DD (or an ISO date-time).","type":"string"},"group_by":{"description":"Optional: group by a property (name or id; tags work best) or @collection.","type":"string"},"per":{"description":"With fn average_per_period: the period whose totals are averaged (default day).","enum":["day","week","month"],"type":"string"},"property":{"description":"The number (or stopwatch, checkbox) property to combine, by name or id. Leave out for count, streak, days.","type":"string"},"to":{"description":"Last day, inclusive: YYYY-MM-DD (or an ISO date-time).","type":"string"},"tz":{"description":"IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the device's zone.","type":"string"},"where":{"description":"Conditions, all of which must match: [{\"property\": \"Distance\", \"op\": \"gt\", \"value\": 5}]. property: a property name or id, or title, date, created, updated, parent. op: eq, neq, contains, notContains, startsWith, endsWith, empty, notEmpty, gt, gte, lt, lte, before, after, between ({\"from\":…, \"to\":…}), anyOf, noneOf, allOf. Tags take tag names, relations entry ids, dates YYYY-MM-DD. {\"op\": \"or\", \"rules\": [...]} groups alternatives.","items":{"type":"object"},"type":"array"}},"required":["collection","fn"],"type":"object"})json"},
      {"compare", compare_input_schema,
       R"json({"additionalProperties":false,"properties":{"a":{"description":"A period: {\"from\": \"YYYY-MM-DD\", \"to\": \"YYYY-MM-DD\"} (inclusive days).","properties":{"from":{"type":"string"},"to":{"type":"string"}},"type":"object"},"b":{"description":"A period: {\"from\": \"YYYY-MM-DD\", \"to\": \"YYYY-MM-DD\"} (inclusive days).","properties":{"from":{"type":"string"},"to":{"type":"string"}},"type":"object"},"collection":{"description":"Collection name or id (list_collections shows them). Names match without case.","type":"string"},"empty":{"description":"With fn average_per_period: skip (only periods with an entry, the default) or zero (every started period, empty ones as 0).","enum":["skip","zero"],"type":"string"},"fn":{"description":"How to combine: count (no property needed), countValues, sum, average, median, min, max, first, last, streak (days in a row), days (distinct days), average_per_period (the mean of per-day, -week or -month totals: the sum of the property, or the count; takes per and empty, needs from and to).","enum":["count","countValues","sum","average","median","min","max","first","last","streak","days","average_per_period"],"type":"string"},"per":{"description":"With fn average_per_period: the period whose totals are averaged (default day).","enum":["day","week","month"],"type":"string"},"property":{"description":"The number property (name or id). Leave out for count.","type":"string"},"tz":{"description":"IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the device's zone.","type":"string"},"where":{"description":"Conditions, all of which must match: [{\"property\": \"Distance\", \"op\": \"gt\", \"value\": 5}]. property: a property name or id, or title, date, created, updated, parent. op: eq, neq, contains, notContains, startsWith, endsWith, empty, notEmpty, gt, gte, lt, lte, before, after, between ({\"from\":…, \"to\":…}), anyOf, noneOf, allOf. Tags take tag names, relations entry ids, dates YYYY-MM-DD. {\"op\": \"or\", \"rules\": [...]} groups alternatives.","items":{"type":"object"},"type":"array"}},"required":["collection","fn","a","b"],"type":"object"})json"},
      {"trend", trend_input_schema,
       R"json({"additionalProperties":false,"properties":{"collection":{"description":"Collection name or id (list_collections shows them). Names match without case.","type":"string"},"empty":{"description":"With fn average_per_period: skip (only periods with an entry, the default) or zero (every started period, empty ones as 0).","enum":["skip","zero"],"type":"string"},"fn":{"description":"How to combine: count (no property needed), countValues, sum, average, median, min, max, first, last, streak (days in a row), days (distinct days), average_per_period (the mean of per-day, -week or -month totals: the sum of the property, or the count; takes per and empty, needs from and to).","enum":["count","countValues","sum","average","median","min","max","first","last","streak","days","average_per_period"],"type":"string"},"from":{"description":"First day, inclusive: YYYY-MM-DD (or an ISO date-time).","type":"string"},"granularity":{"description":"Period size (default month).","enum":["day","week","month","year"],"type":"string"},"per":{"description":"With fn average_per_period: the period whose totals are averaged (default day).","enum":["day","week","month"],"type":"string"},"property":{"description":"The number property (name or id). Leave out for count.","type":"string"},"to":{"description":"Last day, inclusive: YYYY-MM-DD (or an ISO date-time).","type":"string"},"tz":{"description":"IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the device's zone.","type":"string"},"where":{"description":"Conditions, all of which must match: [{\"property\": \"Distance\", \"op\": \"gt\", \"value\": 5}]. property: a property name or id, or title, date, created, updated, parent. op: eq, neq, contains, notContains, startsWith, endsWith, empty, notEmpty, gt, gte, lt, lte, before, after, between ({\"from\":…, \"to\":…}), anyOf, noneOf, allOf. Tags take tag names, relations entry ids, dates YYYY-MM-DD. {\"op\": \"or\", \"rules\": [...]} groups alternatives.","items":{"type":"object"},"type":"array"}},"required":["collection","fn","from","to"],"type":"object"})json"},
      {"context", context_input_schema,
       R"json({"additionalProperties":false,"properties":{"collection":{"description":"Optional: the collection's name or id, to narrow an entry title.","type":"string"},"depth":{"description":"Hops to follow (default 1, at most 3).","maximum":3,"minimum":1,"type":"integer"},"entry":{"description":"Entry id, or its exact title (add collection to narrow a title).","type":"string"},"max_tokens":{"description":"Token budget for the answer (default 4000).","maximum":50000,"minimum":200,"type":"integer"}},"required":["entry"],"type":"object"})json"},
      {"recent", recent_input_schema,
       R"json({"additionalProperties":false,"properties":{"collection":{"description":"Optional: only this collection (name or id).","type":"string"},"cursor":{"description":"next_cursor from the previous page, unchanged. Leave out for the first page.","type":"string"},"from":{"description":"First day, inclusive: YYYY-MM-DD (or an ISO date-time).","type":"string"},"limit":{"description":"Page size (default 20, at most 100).","maximum":100,"minimum":1,"type":"integer"},"to":{"description":"Last day, inclusive: YYYY-MM-DD (or an ISO date-time).","type":"string"},"tz":{"description":"IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the device's zone.","type":"string"}},"required":[],"type":"object"})json"},
      {"history", history_input_schema,
       R"json({"additionalProperties":false,"properties":{"actor":{"description":"Optional: only changes by this kind of writer.","enum":["user","ai","twk","mcp","folder","import","automation"],"type":"string"},"collection":{"description":"Optional: only changes in this collection (name or id); also narrows an entry title.","type":"string"},"cursor":{"description":"next_cursor from the previous page, unchanged. Leave out for the first page.","type":"string"},"detail":{"description":"concise (default): short values as text. detailed: every value with its property id, kind and raw value.","enum":["concise","detailed"],"type":"string"},"entry":{"description":"Optional: only changes to this entry (id or title).","type":"string"},"group":{"description":"Optional: only the lines of this group.","type":"string"},"limit":{"description":"Page size (default 50, at most 500).","maximum":500,"minimum":1,"type":"integer"}},"required":[],"type":"object"})json"},
  };
  // The EXPECT checks let the loop go on, so one run shows every row that differs. The streamed
  // tool name tells the rows apart, as the failure line alone is the same for all of them.
  for (const Case& c : cases) {
    // Checks the builder by itself, without the catalogue, so a failure here means that the schema
    // content or the JSON writer's output has changed.
    EXPECT_EQ(json::to_text(c.build()), c.golden) << c.tool;
    // The catalogue lists the same builder under the tool's name.
    const ToolDef* def = find_tool(c.tool);
    // This must be an ASSERT, because def is dereferenced right after it. A tool missing from the
    // catalogue therefore ends the whole test, and later rows are not looked at.
    ASSERT_NE(def, nullptr) << c.tool;
    EXPECT_TRUE(def->built()) << c.tool;
    // Catches a wrong link that the first comparison cannot see. If the catalogue listed compare's
    // builder under "trend", trend_input_schema would still match its golden text, but the schema
    // reached through the tool's name would not.
    EXPECT_EQ(json::to_text(tool_input_schema(*def)), c.golden) << c.tool;
  }
}

// An empty subclass gives these tests a suite name of their own. GoogleTest does not allow TEST
// and TEST_F in one suite, so the name NumberSchemas, already used by the plain test above, cannot
// be reused here.
class NumberSchemasCheck : public test_support::SeededAccountTest {};

// Goes through the tool call rather than the schema objects, so it shows what a caller really gets
// back. The refusals are compared by text, the accepted calls only by whether they succeed.
TEST_F(NumberSchemasCheck, TheArgumentCheckHoldsToThem) {
  // want_prefix is only the start of the expected answer. Whatever follows the first sentence,
  // such as advice on how to repair the call, can change without breaking the test.
  struct Case {
    std::string_view tool;
    std::string_view args;
    std::string_view want_prefix;
  };
  // The rows cover three kinds of refusal. The actor rows give a value outside the enum. The tz,
  // bogus and granularity rows give a name that the tool does not declare; granularity is valid
  // for trend, which shows that names are checked per tool. The trend and context rows leave out a
  // required argument. Each row has a single fault, so the message cannot depend on which check
  // runs first: the trend row supplies collection, fn and from and lacks only to, and the
  // aggregate row supplies both required arguments.
  const Case cases[] = {
      {"history", R"({"actor":"desktop"})", R"(invalid: history: "actor" cannot be "desktop".)"},
      {"history", R"({"actor":"Human"})", R"(invalid: history: "actor" cannot be "Human".)"},
      {"history", R"({"tz":"UTC"})", R"(invalid: history has no argument "tz".)"},
      {"recent", R"({"bogus":1})", R"(invalid: recent has no argument "bogus".)"},
      {"trend", R"({"collection":"Runs","fn":"count","from":"2026-10-01"})", R"(invalid: trend needs "to".)"},
      {"aggregate", R"({"collection":"Runs","fn":"count","granularity":"day"})",
       R"(invalid: aggregate has no argument "granularity".)"},
      {"context", R"({"collection":"Runs"})", R"(invalid: context needs "entry".)"},
  };
  for (const Case& c : cases) {
    // The refusal comes back as ordinary answer text beginning with "invalid: ", so it can be
    // compared like any other answer.
    const std::string got = call_text(c.tool, c.args);
    // On failure the message prints the arguments and the full answer. Two rows may share a tool
    // name, as the history rows do, so the name alone would not identify the row.
    EXPECT_TRUE(got.starts_with(c.want_prefix)) << c.tool << " " << c.args << "\n" << got;
  }
  // Bounds tell the caller; the check does not test them: trend takes year, a limit of 900 and
  // a depth of 5 reach their handlers.
  EXPECT_TRUE(call("trend", R"({"collection":"Runs","fn":"count","granularity":"year","from":"2026-01-01","to":"2026-12-31"})"));
  // 900 is above the 500 that history states as its maximum, yet the call has to succeed. If the
  // argument check began to enforce maximum, this line would fail.
  EXPECT_TRUE(call("history", R"({"limit":900})"));
  // The same number against a lower stated maximum, 100 for recent, so the leniency is not special
  // to history.
  EXPECT_TRUE(call("recent", R"({"limit":900})"));
}

}  // namespace
}  // namespace tw::tools
