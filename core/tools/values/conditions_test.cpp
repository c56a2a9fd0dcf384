/*
 * Checks the reading of conditions and sorts against exact JSON. The fixture's two helpers parse a
 * JSON text, run the parser on a seeded collection and return either the resulting record as JSON
 * or the error's message, so success and failure fit the same table. Expected ids are spliced in
 * from the seeded account, and day texts are always read in Europe/Vilnius. Each helper call makes
 * its own tool context, so nothing a context holds passes from one case to the next.
 */
#include "core/tools/values/conditions.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

class ConditionsTest : public SeededAccountTest {
 protected:
  // The filter read from `where` in `collection`, as JSON, or the error's message.
  std::string where(std::string_view text, std::string_view collection = kRuns,
                    std::optional<pure::DateRange> range = std::nullopt) {
    auto ctx = make_tool_context(engine(), twk_actor(), "query_entries");
    json::Value w = json_of(text);
    auto f = parse_where_arg(ctx, {std::string(collection)}, &w, range, "Europe/Vilnius");
    // Only the message is returned, so the advice that goes with an error is not tested here.
    if (!f) return f.error().message;
    // "none" marks a successful reading without any filter, which keeps it apart from an error and
    // from an empty group.
    return *f ? json::to_json(**f) : "none";
  }
  std::string sorts(std::string_view text, std::string_view collection) {
    auto ctx = make_tool_context(engine(), twk_actor(), "query_entries");
    json::Value v = json_of(text);
    auto s = parse_sorts_arg(ctx, {std::string(collection)}, &v);
    if (!s) return s.error().message;
    std::string out;
    // The sorts are joined without a separator, so two of them read as "}{" and no sorts as an
    // empty text.
    for (const auto& sort : *s) out += json::to_json(sort);
    return out;
  }
};

TEST_F(ConditionsTest, ConditionsByShapeOpAndField) {
  // Copied into std::string so that the expected texts below can be joined with +.
  std::string dist(kDistance), day(kDay), labels(kLabels), easy(kEasy), hard(kHard);
  struct Case {
    std::string where;
    std::string want;
  };
  // The same word can name different fields: in Runs "date" is that collection's own date
  // property, while "@date" is the built-in one. The October span starts at UTC+3 and ends at
  // UTC+2, as the clocks go back in between, so its length is 31 days and one hour. Messages quote
  // a condition with its keys sorted, hence "field" before "property" in one of them.
  std::vector<Case> cases = {
      {R"({"property": "Distance", "op": "gt", "value": 5})", R"({"field":")" + dist + R"(","op":"gt","value":5})"},
      {"[]", "none"},
      {"null", "none"},
      {R"("Distance > 5")", R"(where must be a list of conditions, not "Distance > 5".)"},
      {R"([{"property": "Distance", "value": 5}])", R"({"field":")" + dist + R"(","op":"eq","value":5})"},
      {R"({"property": "Distance", "op": 7, "value": 5})", R"({"field":")" + dist + R"(","op":"eq","value":5})"},
      {R"({"op": "EQ"})", R"("EQ" is not a filter op.)"},
      {R"({"op": "gt", "value": 5})", R"(The condition {"op":"gt","value":5} names no property.)"},
      {R"({"property": 5, "field": "Distance"})", R"(The condition {"field":"Distance","property":5} names no property.)"},
      {"[3]", "A condition must be an object, not 3."},
      {R"({"property": "Distance", "op": "empty"})", R"({"field":")" + dist + R"(","op":"empty"})"},
      {R"({"op": "or", "rules": [{"property": "Tags", "value": "Easy"}, {"property": "tags", "value": "hard"}]})",
       R"({"op":"or","rules":[{"field":")" + labels + R"(","op":"eq","value":")" + easy + R"("},{"field":")" +
           labels + R"(","op":"eq","value":")" + hard + R"("}]})"},
      {R"({"property": "Tags", "op": "anyOf", "value": ["Easy", "Tempo"]})", R"(No tag named "Tempo".)"},
      {R"({"property": "date", "op": "after", "value": "2026-10-11"})",
       R"({"field":")" + day + R"(","op":"after","value":1791752400000})"},
      {R"({"property": "@date", "op": "before", "value": "2026-10-11"})",
       R"({"field":"@date","op":"before","value":1791666000000})"},
      {R"({"property": "created", "op": "between", "value": {"from": "2026-10-01", "to": "2026-10-31", "x": 1}})",
       R"({"field":"@createdAt","op":"between","value":{"from":1790802000000,"to":1793483999999}})"},
      {R"({"property": "updated", "value": "@Today"})", R"({"field":"@updatedAt","op":"eq","value":{"relative":"today"}})"},
      {R"({"property": "updated", "value": {"from": "@past_7d"}})",
       R"({"field":"@updatedAt","op":"eq","value":{"from":{"relative":"past7d"}}})"},
      {R"({"property": "date", "value": "@someday"})", R"("@someday" is not a relative date.)"},
      {R"({"property": "date", "value": "soon"})", R"("soon" is not a date.)"},
      {R"({"property": "title", "op": "contains", "value": "run"})", R"({"field":"@title","op":"contains","value":"run"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(where(c.where), c.want) << c.where;
}

TEST_F(ConditionsTest, RangeEndsAreAddedAfterTheConditions) {
  std::string dist(kDistance);
  // 10 and 20 are plain millisecond values, easy to spot in the result. They must come after both
  // written conditions and in the same group, not in a group of their own.
  std::string got = where(R"([{"property": "Distance", "op": "gt", "value": 5}, {"property": "Done", "value": true}])",
                          kRuns, pure::DateRange{10, 20});
  EXPECT_EQ(got, R"({"op":"and","rules":[{"field":")" + dist + R"(","op":"gt","value":5},{"field":")" +
                     std::string(kDone) +
                     R"(","op":"eq","value":true},{"field":"@date","op":"gte","value":10},{"field":"@date","op":"lt","value":20}]})");
  // With a null `where` and only an end, one condition is left, so there is no "and" around it.
  EXPECT_EQ(where("null", kRuns, pure::DateRange{std::nullopt, 20}), R"({"field":"@date","op":"lt","value":20})");
}

TEST_F(ConditionsTest, RelationConditionsTakeTitlesOrIds) {
  std::string link(kRunLink), m(kMorningRun), e(kEveningRun);
  // The lone title gives a lone id. The list below gives a list of ids, and shows that a title is
  // found whatever its case.
  EXPECT_EQ(where(R"({"property": "Runs", "value": "Morning run"})", kBooks),
            R"({"field":")" + link + R"(","op":"eq","value":")" + m + R"("})");
  EXPECT_EQ(where(R"({"property": "Runs", "op": "anyOf", "value": ["morning run", "Evening run"]})", kBooks),
            R"({"field":")" + link + R"(","op":"anyOf","value":[")" + m + R"(",")" + e + R"("]})");
  // A title that matches nothing stops the reading instead of giving a filter that finds nothing.
  EXPECT_EQ(where(R"({"property": "Runs", "value": "Marathon"})", kBooks), R"(No entry named "Marathon".)");
}

TEST_F(ConditionsTest, Sorts) {
  // An object in place of the list is no error: it gives no sort, and so the empty text.
  EXPECT_EQ(sorts(R"({"property": "date"})", kBooks), "");
  // In Books the word "date" falls to the built-in field, and the direction not given comes out as
  // "asc".
  EXPECT_EQ(sorts(R"([{"property": "date"}])", kBooks), R"({"field":"@date","dir":"asc"})");
  EXPECT_EQ(sorts(R"([{"field": "Distance", "dir": "desc"}, {"property": "title"}])", kRuns),
            R"({"field":")" + std::string(kDistance) + R"(","dir":"desc"}{"field":"@title","dir":"asc"})");
  EXPECT_EQ(sorts(R"([{"property": "date", "dir": "DESC"}])", kBooks), R"("DESC" is not a sort direction.)");
  EXPECT_EQ(sorts(R"([{"dir": "asc"}])", kBooks), R"(The sort {"dir":"asc"} names no property.)");
  // The name must sit in an object; a bare text is refused although its meaning could be read.
  EXPECT_EQ(sorts(R"(["date"])", kBooks), R"(The sort "date" names no property.)");
}

}  // namespace
}  // namespace tw::tools
