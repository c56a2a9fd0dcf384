/*
 * Calls the context tool by name on a seeded account and checks the JSON it returns. One test
 * reads both ends of a single relation, the other adds a sub-entry and then tries a tight budget
 * and wrong arguments. The expected values lean on the seeded entries, so a change to that data
 * changes what these tests must say.
 */
#include "core/tools/read/context_tool.h"

#include <gtest/gtest.h>

#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

namespace t = test_support;

class ContextTool : public t::SeededAccountTest {};

TEST_F(ContextTool, NeighbourhoodOfAnEntry) {
  auto dune = call("context", R"({"entry":"Dune"})");
  ASSERT_TRUE(dune) << dune.error().text();
  // Every list is present even when empty; no parent is null.
  EXPECT_EQ(json::to_text(*dune->find("parent")), "null");
  EXPECT_EQ(json::to_text(*dune->find("children")), "[]");
  EXPECT_EQ(json::to_text(*dune->find("backlinks")), "[]");
  EXPECT_EQ(json::to_text(*dune->find("truncated")), "false");
  EXPECT_EQ(json::to_text(*dune->find("held_back")), "0");
  ASSERT_EQ(dune->find("links")->as_array().size(), 1u);
  const json::Value& link = dune->find("links")->as_array()[0];
  EXPECT_EQ(link.find("id")->as_string(), t::kMorningRun);
  EXPECT_EQ(link.find("via")->as_string(), "relation");
  EXPECT_EQ(link.find("property")->as_string(), "Runs");
  // The entry in full: its values with property ids and stored values.
  EXPECT_EQ(json::to_text(*dune->find("entry")->find("values")),
            fmt::format(R"([{{"kind":"text","name":"Author","property_id":"{}","text":"Frank Herbert","value":"Frank Herbert"}},)"
                        R"({{"kind":"relation","name":"Runs","property_id":"{}","text":"Morning run","value":)"
                        R"([{{"collectionId":"{}","id":"{}","title":"Morning run"}}]}}])",
                        t::kAuthor, t::kRunLink, t::kRuns, t::kMorningRun));

  // The same relation from its other end: what Dune lists under links, the run lists under
  // backlinks. The lower-case title still resolves.
  auto run = call("context", R"({"entry":"morning run","collection":"Runs"})");
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_EQ(run->find("backlinks")->as_array().size(), 1u);
  EXPECT_EQ(run->find("backlinks")->as_array()[0].find("id")->as_string(), t::kDune);
}

TEST_F(ContextTool, BudgetAndDepthReachTheEngineUnchanged) {
  // The new entry gives Morning run one child, so the parent and children fields can be checked
  // from both sides.
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"createEntry","id":"01890000-0000-7000-8000-00000000d001","collectionId":"{}","parentId":"{}","title":"Warm-up"}})",
                                 t::kRuns, t::kMorningRun)}));
  auto full = call("context", fmt::format(R"({{"entry":"{}"}})", t::kMorningRun));
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->find("children")->as_array().size(), 1u);
  auto child = call("context", R"({"entry":"Warm-up"})");
  ASSERT_TRUE(child) << child.error().text();
  EXPECT_EQ(child->find("parent")->find("id")->as_string(), t::kMorningRun);
  // Below the schema's minimum: the engine keeps what fits and says it cut something.
  auto tight = call("context", fmt::format(R"({{"entry":"{}","max_tokens":10,"depth":5}})", t::kMorningRun));
  // A budget of 10 tokens must still succeed; running short shows as truncated, not as an error.
  ASSERT_TRUE(tight) << tight.error().text();
  EXPECT_EQ(json::to_text(*tight->find("truncated")), "true");
  EXPECT_TRUE(call_text("context", R"({"entry":"No such entry"})").starts_with("notFound: "));
  // A depth of the wrong type fails while the arguments are read, before the context query is
  // made.
  EXPECT_TRUE(call_text("context", R"({"entry":"Morning run","depth":"two"})").starts_with("invalid: "));
}

}  // namespace
}  // namespace tw::tools
