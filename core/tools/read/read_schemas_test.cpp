/*
 * Pins each read tool's input schema to its complete JSON text, then passes some calls through the
 * argument check with those same schemas. The constants hold the shared arguments, limit and
 * schema wrap them in the surrounding JSON, and a table pairs each builder with the text it must
 * give. The writer puts object keys in alphabetical order, so the golden texts are assembled in
 * that order and not in the order the builders use.
 */
#include "core/tools/read/read_schemas.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

// The shared argument schemas, as the tools' golden texts hold them.
const std::string kCollection =
    R"({"description":"Collection name or id (list_collections shows them). Names match without case.","type":"string"})";
const std::string kNarrow =
    R"({"description":"Optional: the collection's name or id, to narrow an entry title.","type":"string"})";
const std::string kEntry =
    R"({"description":"Entry id, or its exact title (add collection to narrow a title).","type":"string"})";
const std::string kFrom = R"({"description":"First day, inclusive: YYYY-MM-DD (or an ISO date-time).","type":"string"})";
const std::string kTo = R"({"description":"Last day, inclusive: YYYY-MM-DD (or an ISO date-time).","type":"string"})";
// Adjacent raw strings join with nothing between them, so the space before the first closing
// parenthesis is part of the expected description.
const std::string kTz =
    R"({"description":"IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the device's )"
    R"(zone.","type":"string"})";
const std::string kDetail =
    R"({"description":"concise (default): short values as text. detailed: every value with its property id, kind )"
    R"(and raw value.","enum":["concise","detailed"],"type":"string"})";
// The tools that read detailed when detail is left out say so.
const std::string kDetailedDefault =
    R"({"description":"concise: short values as text. detailed (default): every value with its property id, kind )"
    R"(and raw value.","enum":["concise","detailed"],"type":"string"})";
const std::string kCursor =
    R"({"description":"next_cursor from the previous page, unchanged. Leave out for the first page.","type":"string"})";
// In a raw string the backslash stays, so \" is two characters here, just as the JSON writer
// escapes a quote inside a description. The … is expected as itself, not as an escape.
const std::string kWhere =
    R"({"description":"Conditions, all of which must match: [{\"property\": \"Distance\", \"op\": \"gt\", \"value\": )"
    R"(5}]. property: a property name or id, or title, date, created, updated, parent. op: eq, neq, contains, )"
    R"(notContains, startsWith, endsWith, empty, notEmpty, gt, gte, lt, lte, before, after, between ({\"from\":…, )"
    R"(\"to\":…}), anyOf, noneOf, allOf. Tags take tag names, relations entry ids, dates YYYY-MM-DD. {\"op\": \"or\", )"
    R"(\"rules\": [...]} groups alternatives.","items":{"type":"object"},"type":"array"})";
// "items" says no more than object. Which keys a sort entry may hold is told in the description
// alone, so the wording is all a caller has to go by.
const std::string kSort =
    R"({"description":"Sort keys, first first: [{\"property\": \"Distance\", \"dir\": \"desc\"}]. property may be )"
    R"(title, date, created, updated. Default: Entry date, newest first.","items":{"type":"object"},"type":"array"})";

// fmt turns {{ and }} into plain braces, which leaves three places to fill: the fallback once and
// the maximum twice. limit(50, 500) gives "Page size (default 50, at most 500)." with
// "maximum":500.
std::string limit(int fallback, int maximum) {
  return fmt::format(R"({{"description":"Page size (default {}, at most {}).","maximum":{},"minimum":1,"type":"integer"}})",
                     fallback, maximum, maximum);
}
// In {{{}}} the outer pairs become plain braces and the inner {} takes the properties, so callers
// pass the members without braces of their own. required is pasted in as finished JSON: an empty
// text gives [], and "entry" with its quotes gives ["entry"].
std::string schema(const std::string& properties, std::string_view required) {
  return fmt::format(R"({{"additionalProperties":false,"properties":{{{}}},"required":[{}],"type":"object"}})",
                     properties, required);
}

// The builder is held as a function pointer, so a schema is not built until the loop reaches its
// case. tool serves only to label a failure.
struct SchemaCase {
  std::string_view tool;
  json::Value (*builder)();
  std::string golden;
};

TEST(ReadSchemas, EachToolsSchemaIsItsGoldenText) {
  // The order differs from the builders': list_collections is built as detail, limit, cursor, but
  // its text runs cursor, detail, limit. A new argument goes in at its alphabetical place.
  const SchemaCase cases[] = {
      {"list_collections", list_collections_input_schema,
       schema(R"("cursor":)" + kCursor + R"(,"detail":)" + kDetail + R"(,"limit":)" + limit(200, 500), "")},
      {"describe_collection", describe_collection_input_schema,
       schema(R"("collection":)" + kCollection + R"(,"detail":)" + kDetail, R"("collection")")},
      {"list_properties", list_properties_input_schema,
       schema(R"("collection":{"description":"Optional: only this collection's properties (name or id).",)"
              R"("type":"string"},"cursor":)" +
                  kCursor + R"(,"limit":)" + limit(200, 1000),
              "")},
      {"get_collection_views", get_collection_views_input_schema,
       schema(R"("collection":)" + kCollection + R"(,"detail":)" + kDetailedDefault +
                  R"(,"totals":{"description":"Optional: a view's id or name. Adds its footer values (totals) by )"
                  R"(property name.","type":"string"})",
              R"("collection")")},
      {"query_entries", query_entries_input_schema,
       schema(R"("collection":)" + kCollection + R"(,"cursor":)" + kCursor + R"(,"detail":)" + kDetail + R"(,"from":)" +
                  kFrom +
                  R"(,"include_trashed":{"description":"Also list entries in the Trash. Default false.",)"
                  R"("type":"boolean"},"limit":)" +
                  limit(50, 500) +
                  R"(,"query":{"description":"Optional keywords: search this collection's titles, values and )"
                  R"(documents instead of listing.","type":"string"},"sort":)" +
                  kSort + R"(,"to":)" + kTo + R"(,"tz":)" + kTz + R"(,"where":)" + kWhere,
              R"("collection")")},
      {"read", read_input_schema,
       schema(R"("collection":)" + kNarrow + R"(,"detail":)" + kDetailedDefault + R"(,"entry":)" + kEntry,
              R"("entry")")},
      {"get_entry_body", get_entry_body_input_schema,
       schema(R"("collection":)" + kNarrow + R"(,"entry":)" + kEntry +
                  R"(,"property":{"description":"Optional: the Block document property's name or id. Default: every )"
                  R"(Block document property.","type":"string"})",
              R"("entry")")},
      {"tree", tree_input_schema,
       schema(R"("collection":{"description":"Optional: the collection whose top-level entries to start from (name )"
              R"(or id); also narrows an entry title.","type":"string"},"depth":{"description":"Levels (default 2).",)"
              R"("maximum":10,"minimum":1,"type":"integer"},"entry":{"description":"Optional: start at this entry )"
              R"((id or title).","type":"string"})",
              "")},
      {"get_backlinks", get_backlinks_input_schema,
       schema(R"("collection":)" + kNarrow + R"(,"entry":)" + kEntry, R"("entry")")},
      {"search_entries", search_entries_input_schema,
       schema(R"("collections":{"description":"Optional: the collections to search (names or ids). Default: every )"
              R"(collection open to AI.","items":{"type":"string"},"type":"array"},"cursor":)" +
                  kCursor + R"(,"detail":)" + kDetail + R"(,"from":)" + kFrom + R"(,"limit":)" + limit(50, 500) +
                  R"(,"to":)" + kTo + R"(,"tz":)" + kTz + R"(,"where":)" + kWhere,
              "")},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each tool whose text has
  // changed.
  for (const SchemaCase& c : cases) EXPECT_EQ(json::to_text(c.builder()), c.golden) << c.tool;
}

// Folds both outcomes into one string, so that a test can compare them alike: the arguments as the
// check returns them, or the error's message alone. The tool name appears in those messages, so it
// has to belong to the builder passed with it.
std::string checked_by_builder(std::string_view tool, json::Value (*builder)(), std::string_view args) {
  auto r = check_tool_args(tool, test_support::json_of(args), builder());
  if (!r) return r.error().message;
  return json::to_text(r->args);
}

TEST(ReadSchemas, TheCheckMovesAliasesAndRefusesWhatNoTableLists) {
  // Neither collection_id nor q is in the schema. Their values come back under collection and
  // query, and the old keys are gone.
  EXPECT_EQ(checked_by_builder("query_entries", query_entries_input_schema, R"({"collection_id":"Runs","q":"hill"})"),
            R"({"collection":"Runs","query":"hill"})");
  EXPECT_EQ(checked_by_builder("read", read_input_schema, R"({"entry_id":"e1"})"), R"({"entry":"e1"})");
  // query_entries takes tz but tree does not, so the call is refused rather than the extra
  // argument being dropped.
  EXPECT_EQ(checked_by_builder("tree", tree_input_schema, R"({"tz":"UTC"})"), R"(tree has no argument "tz".)");
  // A single text is not wrapped into a list of one; the message quotes the value it got.
  EXPECT_EQ(checked_by_builder("search_entries", search_entries_input_schema, R"({"collections":"Runs"})"),
            R"(search_entries: "collections" must be array, not "Runs".)");
  // 900 is above the schema's maximum of 500 and still comes back unchanged: this check neither
  // refuses nor lowers it.
  EXPECT_EQ(checked_by_builder("list_collections", list_collections_input_schema, R"({"limit":900})"),
            R"({"limit":900})");
  EXPECT_EQ(checked_by_builder("get_backlinks", get_backlinks_input_schema, "{}"), R"(get_backlinks needs "entry".)");
}

}  // namespace
}  // namespace tw::tools
