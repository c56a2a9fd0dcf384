/*
 * Checks the purge rules on row changes written as JSON text, and the order in which the changes
 * of log lines are listed. Each change goes through parse and then straight into the function
 * under test, so no database is needed. The cases pair changes that must go with near misses that
 * must stay.
 */
#include "core/tarnwick-core/write/purge_scrub.h"

#include <gtest/gtest.h>

#include "core/json/tree.h"

namespace tw::core {
namespace {

// A text that does not parse fails the test with the text shown, and the null value returned lets
// the remaining cases run.
json::Value parse(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

constexpr std::string_view kPurged = "0190a1b2-0000-7000-8000-000000000001";

TEST(PurgeScrub, DropsRemovedUnknownAndReferringChanges) {
  const RemovedRows removed = {{"tag", "T1"}};
  // The empty id stands beside a real one on purpose: if it matched, the cases expected to stay
  // would be dropped too.
  const std::vector<std::string> ids = {"", std::string(kPurged)};
  struct Case {
    std::string change;
    bool dropped;
  };
  const std::string p(kPurged);
  // The first two differ just in the id, so T1 goes for being removed and T2 stays. The near
  // misses at the end hold an id that differs in its last digit and one cut to its first eight
  // characters; neither contains the full purged id.
  const Case cases[] = {
      {R"({"table":"tag","op":"delete","id":"T1","row":null})", true},
      {R"({"table":"tag","op":"delete","id":"T2","row":null})", false},
      {R"({"op":"delete","id":"T2","row":null})", true},
      {R"({"table":"widget","op":"delete","id":"T2","row":null})", true},
      {R"({"table":7,"op":"delete","id":"T2"})", true},
      // A kept row that points at the purged entry.
      {R"({"table":"value_member","op":"put","id":"E:P:relation:)" + p + R"(","row":{"entryId":"E","memberId":")" + p +
           R"("}})",
       true},
      // The same member deleted without its row: the key names the entry.
      {R"({"table":"value_member","op":"delete","id":"E:P:relation:)" + p + R"(","row":null})", true},
      {R"({"table":"collection","op":"put","id":"C","row":{"tags":["x",")" + p + R"("]}})", true},
      // The id's text anywhere in the change: a setting keyed by it, a page linking to it, prose.
      {R"({"table":"setting","op":"put","id":"pins","row":{"key":"pins","json":{")" + p + R"(":true}}})", true},
      {R"({"table":"document","op":"put","id":"E:P","row":{"markdown":"[x](twk://entry/)" + p + ")\"}}", true},
      {R"({"table":"document","op":"put","id":"E:P","row":{"markdown":"see )" + p + R"( here"}})", true},
      // Changes that do not carry the id's text stay.
      {R"({"table":"entry","op":"put","id":"E","row":{"title":"0190a1b2-0000-7000-8000-000000000002"}})", false},
      {R"({"table":"entry","op":"put","id":"E","row":{"title":"0190a1b2"}})", false},
      {R"({"table":"entry","op":"put","id":"E","row":{"title":""}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(purge_drops_row_change(removed, ids, parse(c.change)), c.dropped) << c.change;
}

// The row holds an empty icon, so even a value equal to the empty id must not count as a mention.
TEST(PurgeScrub, EmptyIdsMatchNothing) {
  const std::vector<std::string> ids = {""};
  EXPECT_FALSE(purge_drops_row_change({}, ids, parse(R"({"table":"entry","op":"put","id":"E","row":{"icon":""}})")));
}

TEST(PurgeScrub, LineRowChangesTakesRowsThenInversePerLine) {
  std::vector<DecodedLogLine> lines(3);
  lines[0] = {parse(R"({"command":{},"rows":[1,2]})"), parse("[3]")};
  lines[1] = {parse(R"({"command":{},"rows":{}})"), parse("null")};
  lines[2] = {parse(R"({"rows":[4]})"), parse("[5,6]")};
  std::vector<double> got;
  // The pointers lead into lines, which has to stay alive and unchanged while they are read.
  for (const json::Value* v : line_row_changes(lines)) got.push_back(v->as_number());
  EXPECT_EQ(got, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace tw::core
