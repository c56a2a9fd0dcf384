/*
 * Builds the JSON schemas that tell a caller which arguments the number, context, change-log and
 * search tools take. Wording used by several tools sits in constants at the top, small helpers
 * wrap it into enum, integer, period and list schemas, and the public builders put those together
 * through object_schema, whose second argument names the required arguments. There is no mutable
 * state, so builders can run in any order. The wording is part of the interface: editing a shared
 * constant changes the schema of every tool that uses it, and the golden texts in the test must
 * change with it.
 */
#include "core/tools/read/number_schemas.h"

#include <cstdint>
#include <string_view>

#include "core/tools/schema/arg_schemas.h"

namespace tw::tools {
namespace {

// Used where collection is required (aggregate, compare, trend). Tools that take it as an optional
// filter carry their own wording, so a caller can tell the two uses apart.
constexpr std::string_view kCollectionText =
    "Collection name or id (list_collections shows them). Names match without case.";
constexpr std::string_view kNarrowingCollectionText = "Optional: the collection's name or id, to narrow an entry title.";
constexpr std::string_view kNumberEntryText = "Entry id, or its exact title (add collection to narrow a title).";
constexpr std::string_view kFromText = "First day, inclusive: YYYY-MM-DD (or an ISO date-time).";
constexpr std::string_view kToText = "Last day, inclusive: YYYY-MM-DD (or an ISO date-time).";
constexpr std::string_view kNumberTzText =
    "IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the device's zone.";
constexpr std::string_view kDetailText =
    "concise (default): short values as text. detailed: every value with its property id, kind and raw value.";
constexpr std::string_view kCursorText = "next_cursor from the previous page, unchanged. Leave out for the first page.";
// Adjacent literals are joined with nothing between them, so the space at the end of a piece must
// stay. The functions named here have to agree with the enum in fn_schema, because the two lists
// are kept by hand.
constexpr std::string_view kFnText =
    "How to combine: count (no property needed), countValues, sum, average, median, min, max, first, last, streak "
    "(days in a row), days (distinct days), average_per_period (the mean of per-day, -week or -month totals: the sum "
    "of the property, or the count; takes per and empty, needs from and to).";
constexpr std::string_view kPerText = "With fn average_per_period: the period whose totals are averaged (default day).";
constexpr std::string_view kEmptyText =
    "With fn average_per_period: skip (only periods with an entry, the default) or zero (every started period, empty "
    "ones as 0).";
constexpr std::string_view kPeriodText = R"(A period: {"from": "YYYY-MM-DD", "to": "YYYY-MM-DD"} (inclusive days).)";
constexpr std::string_view kNumberPropertyText = "The number property (name or id). Leave out for count.";

// The enum keeps the order written here in the output text, so moving a name changes the golden
// texts of aggregate, compare and trend.
json::Value fn_schema() {
  return enum_schema({"count", "countValues", "sum", "average", "median", "min", "max", "first", "last", "streak",
                      "days", "average_per_period"},
                     kFnText);
}
json::Value per_schema() { return enum_schema({"day", "week", "month"}, kPerText); }
json::Value empty_schema() { return enum_schema({"skip", "zero"}, kEmptyText); }
json::Value detail_schema() { return enum_schema({"concise", "detailed"}, kDetailText); }

// Both bounds are inclusive and are information for the caller: the argument check lets a value
// outside them through, so a handler cannot rely on them. With (1, 3) a depth of 5 still arrives.
json::Value bounded_schema(int64_t minimum, int64_t maximum, std::string_view description) {
  return json::Object{{"description", description},
                      {"maximum", json::Value(maximum)},
                      {"minimum", json::Value(minimum)},
                      {"type", "integer"}};
}

// The inner object has no required list, so {"from": "2026-01-01"} alone fits this schema. Whether
// both ends are present is settled when compare_tool reads the period.
json::Value period_schema() {
  return json::Object{{"description", kPeriodText},
                      {"properties", json::Object{{"from", json::Object{{"type", "string"}}},
                                                  {"to", json::Object{{"type", "string"}}}}},
                      {"type", "object"}};
}

// A list of texts exactly as the read tools declare it: an array of strings.
json::Value number_text_list_schema(std::string_view description) {
  return json::Object{
      {"description", description}, {"items", json::Object{{"type", "string"}}}, {"type", "array"}};
}

}  // namespace

// Only collection and fn are required, although fn average_per_period also needs from and to. The
// flat required list cannot say "required for this fn", so the description states it and the
// handler checks it. The order of this list is not the order of the output, where empty comes
// before fn.
json::Value aggregate_input_schema() {
  return object_schema(
      {
          {"collection", string_schema(kCollectionText)},
          {"fn", fn_schema()},
          {"property", string_schema("The number (or stopwatch, checkbox) property to combine, by name or id. Leave "
                                     "out for count, streak, days.")},
          {"where", where_arg_schema()},
          {"from", string_schema(kFromText)},
          {"to", string_schema(kToText)},
          {"per", per_schema()},
          {"empty", empty_schema()},
          {"group_by", string_schema("Optional: group by a property (name or id; tags work best) or @collection.")},
          {"tz", string_schema(kNumberTzText)},
      },
      {"collection", "fn"});
}

// One period schema is built and copied into both a and b, so the two sides cannot drift apart.
json::Value compare_input_schema() {
  json::Value period = period_schema();
  return object_schema(
      {
          {"collection", string_schema(kCollectionText)},
          {"fn", fn_schema()},
          {"property", string_schema(kNumberPropertyText)},
          {"a", period},
          {"b", period},
          {"per", per_schema()},
          {"empty", empty_schema()},
          {"where", where_arg_schema()},
          {"tz", string_schema(kNumberTzText)},
      },
      {"collection", "fn", "a", "b"});
}

// granularity is the width of a point and offers year; per is the width of the totals being
// averaged and stops at month. trend_tool refuses year together with average_per_period.
json::Value trend_input_schema() {
  return object_schema(
      {
          {"collection", string_schema(kCollectionText)},
          {"fn", fn_schema()},
          {"property", string_schema(kNumberPropertyText)},
          {"granularity", enum_schema({"day", "week", "month", "year"}, "Period size (default month).")},
          {"per", per_schema()},
          {"empty", empty_schema()},
          {"from", string_schema(kFromText)},
          {"to", string_schema(kToText)},
          {"where", where_arg_schema()},
          {"tz", string_schema(kNumberTzText)},
      },
      {"collection", "fn", "from", "to"});
}

// The defaults stand only in the descriptions, not as schema members, so changing one in a handler
// means changing the text here too.
json::Value context_input_schema() {
  return object_schema(
      {
          {"entry", string_schema(kNumberEntryText)},
          {"collection", string_schema(kNarrowingCollectionText)},
          {"depth", bounded_schema(1, 3, "Hops to follow (default 1, at most 3).")},
          {"max_tokens", bounded_schema(200, 50000, "Token budget for the answer (default 4000).")},
      },
      {"entry"});
}

// Nothing is required, so an empty argument object is valid. The two numbers for limit_schema are
// the default and the maximum; the minimum in the output is 1.
json::Value recent_input_schema() {
  return object_schema(
      {
          {"collection", string_schema("Optional: only this collection (name or id).")},
          {"from", string_schema(kFromText)},
          {"to", string_schema(kToText)},
          {"tz", string_schema(kNumberTzText)},
          {"limit", limit_schema(20, 100)},
          {"cursor", string_schema(kCursorText)},
      },
      {});
}

// There is no tz here, and passing one is refused as an unknown argument. The actor values are a
// closed list matched by the argument check, so a new kind of writer must be added here before
// callers can filter by it.
json::Value history_input_schema() {
  return object_schema(
      {
          {"entry", string_schema("Optional: only changes to this entry (id or title).")},
          {"collection",
           string_schema("Optional: only changes in this collection (name or id); also narrows an entry title.")},
          {"actor", enum_schema({"user", "ai", "twk", "mcp", "folder", "import", "automation"},
                                "Optional: only changes by this kind of writer.")},
          {"group", string_schema("Optional: only the lines of this group.")},
          {"detail", detail_schema()},
          {"limit", limit_schema(50, 500)},
          {"cursor", string_schema(kCursorText)},
      },
      {});
}

// The recency text is a raw string because it contains double quotes. per_entry starts at 1, since
// 0 hits per entry would leave nothing to show.
json::Value search_input_schema() {
  return object_schema(
      {
          {"query", string_schema("The words or the question.")},
          {"collections", number_text_list_schema("Optional: only these collections (names or ids).")},
          {"from", string_schema(kFromText)},
          {"to", string_schema(kToText)},
          {"tz", string_schema(kNumberTzText)},
          {"per_entry", bounded_schema(1, 10, "At most this many hits per entry (default 2).")},
          {"recency", bool_schema(R"(Newer entries win near-ties (default true). False for "the first time I…".)")},
          {"include_trashed", bool_schema("Also search the Trash.")},
          {"limit", limit_schema(20, 100)},
          {"cursor", string_schema(kCursorText)},
      },
      {"query"});
}

// similar starts at 0, unlike the other bounded arguments, because 0 is a meaningful request for
// no similar entries.
json::Value related_input_schema() {
  return object_schema(
      {
          {"entry", string_schema(kNumberEntryText)},
          {"collection", string_schema(kNarrowingCollectionText)},
          {"similar",
           bounded_schema(0, 20, "How many entries closest in meaning to add (default 5, 0 = none).")},
      },
      {"entry"});
}

}  // namespace tw::tools
