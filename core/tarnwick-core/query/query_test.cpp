// The JSON forms of queries and answers: member order, what is left out, and what is null.
#include "core/tarnwick-core/query/query.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/query/query_answer.h"

namespace tw::core {
namespace {

// Checks the exact JSON text that write_query_json and write_query_answer_json append for
// hand-built queries and answers. The two text_of overloads hand each writer a fresh string, so a
// test needs only a value and its expected text. The whole string is compared, so member order,
// missing members and the form of numbers all count.
std::string text_of(const Query& q) {
  std::string out;
  write_query_json(out, q);
  return out;
}
std::string text_of(const QueryAnswer& a) {
  std::string out;
  write_query_answer_json(out, a);
  return out;
}

TEST(QueryJson, MembersInOrderAndAbsentOnesLeftOut) {
  TotalsQuery totals{.collection = "c1"};
  // p2 goes in before p1 while the expected text has p1 first: the footer is written in key order,
  // not in order of insertion.
  totals.footer.emplace("p2", ViewCalc::Sum);
  totals.footer.emplace("p1", ViewCalc::Average);
  // Members at their default are left out, but a value that was set is written even when it is
  // zero, false or empty: maxTokens 0, counts false and kept [] all appear. The range and footer
  // objects stay as {} when they hold nothing.
  struct Case {
    Query query;
    std::string text;
  } cases[] = {
      {CollectionsQuery{}, R"({"type":"collections"})"},
      {CollectionsQuery{true}, R"({"type":"collections","includeTrashed":true})"},
      {CollectionsQuery{.counts = false}, R"({"type":"collections","counts":false})"},
      {EntriesQuery{.collection = "c1"}, R"({"type":"entries","collection":"c1"})"},
      {EntriesQuery{.collection = "c1", .limit = 5, .cursor = "10", .detail = ReadDetail::Detailed},
       R"({"type":"entries","collection":"c1","limit":5,"cursor":"10","detail":"detailed"})"},
      {TrendQuery{.collection = "c1", .fn = AggFn::Sum, .granularity = Granularity::Week},
       R"({"type":"trend","collection":"c1","fn":"sum","granularity":"week","range":{}})"},
      {TotalsQuery{.collection = "c1"}, R"({"type":"totals","collection":"c1","footer":{}})"},
      {totals, R"({"type":"totals","collection":"c1","footer":{"p1":"average","p2":"sum"}})"},
      {StorageQuery{std::vector<std::string>{}}, R"({"type":"storage","kept":[]})"},
      {StorageQuery{}, R"({"type":"storage"})"},
      {LogQuery{.actor = schema::ActorKind::Mcp, .before_seq = -4},
       R"({"type":"log","actor":"mcp","beforeSeq":-4})"},
      {CompareQuery{.collection = "c", .fn = AggFn::Count, .a = {1, 2}, .b = {std::nullopt, 9}},
       R"({"type":"compare","collection":"c","fn":"count","a":{"from":1,"to":2},"b":{"to":9}})"},
      {ContextQuery{.id = "e1", .max_tokens = 0}, R"({"type":"context","id":"e1","maxTokens":0})"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.query), c.text);
}

TEST(QueryAnswerJson, AbsentValuesAreNull) {
  EntryRef ref{.id = "e1", .title = "Dune", .collection_id = "c1", .collection_name = "Books", .date_start = 5};
  BacklinksAnswer links;
  // The two empty optionals come out as null, where an absent member of a query would be dropped.
  links.links.push_back(Link{ref, LinkVia::Parent, std::nullopt, std::nullopt});
  links.held_back = 2;
  EXPECT_EQ(text_of(links),
            R"({"type":"backlinks","links":[{"entry":{"id":"e1","title":"Dune","icon":null,"collectionId":"c1",)"
            R"("collectionName":"Books","dateStart":5,"dateEnd":null,"allDay":false,"deleted":false},"via":"parent",)"
            R"("propertyId":null,"propertyName":null}],"heldBack":2})");
  TrendAnswer trend;
  trend.points.push_back(pure::TrendPoint{.start = 0, .label = "1970-01-01", .value = 2.0, .count = 1});
  // JSON has no NaN, so the slope is expected as null, like the unit that was not set.
  trend.slope = std::numeric_limits<double>::quiet_NaN();
  trend.direction = "flat";
  EXPECT_EQ(text_of(trend),
            R"({"type":"trend","points":[{"start":0,"label":"1970-01-01","value":2.0,"count":1}],"slope":null,)"
            R"("direction":"flat","unit":null})");
  EntriesAnswer page;
  // The total is written as given, 12 beside an empty entries list, and is not counted from that
  // list.
  page.total = 12;
  EXPECT_EQ(text_of(page), R"({"type":"entries","entries":[],"nextCursor":null,"total":12,"heldBack":0})");
  TotalsAnswer totals;
  totals.totals.count = 3;
  // The false third field does not appear in the expected text, which holds calc, value and text.
  totals.totals.values["p1"] = pure::CalcValue{ViewCalc::Sum, 6.0, false, "6"};
  EXPECT_EQ(text_of(totals),
            R"({"type":"totals","totals":{"count":3,"values":{"p1":{"calc":"sum","value":6.0,"text":"6"}}}})");
}

}  // namespace
}  // namespace tw::core
