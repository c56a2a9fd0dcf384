/*
 * Checks the layout rewriting by comparing whole JSON documents before and after, together with
 * the logs left in the resolver. The first test runs a table of small layouts against a shared
 * two-collection fixture. The second extends that fixture with another child collection to see one
 * column key fan out, and then collapse again when display names coincide.
 */
#include "core/importer/keys/card_layout.h"

#include <gtest/gtest.h>

#include <string>

#include "core/importer/keys/rewriter_test_support.h"

namespace tw::importer {
namespace {


// Comparing the logs as well as the output catches a key that is rewritten correctly but recorded
// under the wrong place, or counted when it should not be.
TEST(CardLayoutRewriting, RewritesTheKnownPlacesAndCopiesTheRest) {
  struct Case {
    std::string in;
    std::string out;
    std::vector<KeyRewrite> logged;
    std::map<std::string, uint64_t, std::less<>> unmatched;
  };
  // "ghost" stands for a key without a target: it counts under the label in "property", "fields"
  // and "empty", but not under "systemProperties" or in "wrapColumns". In the last row "p-state"
  // is dropped because its display name is already taken by "p-status".
  const std::vector<Case> cases = {
      {R"([1,"status",[null,true]])", R"([1,"status",[null,true]])", {}, {}},
      {R"({"property":3})", R"({"property":3})", {}, {}},
      {R"({"property":"p-status"})", R"({"property":"p-status"})", {}, {}},
      {R"({"a":{"property":"status"},"b":{"property":"ghost"}})",
       R"({"a":{"property":"p-status"},"b":{"property":"ghost"}})",
       {{"property", "status", "p-status"}},
       {{"card layout", 1}}},
      {R"({"fields":{"status":{"property":"headline"},"ghost":1,"p-state":2}})",
       R"({"fields":{"p-status":{"property":"@title"},"ghost":1,"p-state":2}})",
       {{"field", "status", "p-status"}, {"property", "headline", "@title"}},
       {{"card layout", 1}}},
      {R"({"systemProperties":{"fields":{"ghost":1,"status":2}}})",
       R"({"systemProperties":{"fields":{"ghost":1,"p-status":2}}})",
       {{"field", "status", "p-status"}},
       {}},
      {R"({"rules":[{"elements":{"status":{"property":"status"}}}],"elements":{"x":{"property":"state"}}})",
       R"({"rules":[{"elements":{"status":{"property":"p-status"}}}],"elements":{"x":{"property":"p-state"}}})",
       {{"property", "state", "p-state"}, {"property", "status", "p-status"}},  // keys in byte order
       {}},
      {R"({"empty":["status",1,"ghost"],"presets":["headline"]})",
       R"({"empty":["p-status",1,"ghost"],"presets":["@title"]})",
       {{"empty", "status", "p-status"}, {"presets", "headline", "@title"}},
       {{"card layout", 1}}},
      {R"({"wrapColumns":["p-status","p-state","ghost",5]})",
       R"({"wrapColumns":["p-status","ghost",5]})",
       {{"wrapColumns", "p-status, p-state, ghost, 5", "p-status, ghost, 5"}},
       {}},
  };
  for (const Case& c : cases) {
    // A new resolver for each row, since its logs accumulate and would carry over into the next
    // comparison.
    KeyRewriter k = test_support::two_collection_rewriter();
    EXPECT_EQ(rewrite_card_layout(k, test_support::kBooks, test_support::json_doc(c.in), "card layout"), test_support::json_doc(c.out)) << c.in;
    EXPECT_EQ(k.rewrites, c.logged) << c.in;
    EXPECT_EQ(k.unmatched, c.unmatched) << c.in;
  }
}

TEST(CardLayoutRewriting, AChildColumnKeyBecomesOneColumnPerChildCollection) {
  KeyRewriter k = test_support::two_collection_rewriter();
  k.collection_ids.insert("c-shows");
  k.property_collection["p-show-reel"] = "c-shows";
  k.binding_by_collection[{"c-shows", "reel"}] = "p-show-reel";
  k.property_names["p-show-reel"] = "reel";
  // The order of this list sets the order of the columns, so the film property is expected ahead
  // of the show property.
  k.child_collections["c-books"] = {"c-films", "c-shows"};
  const json::Value out =
      rewrite_card_layout(k, test_support::kBooks, test_support::json_doc(R"({"subEntryColumns":["reel","lost"]})"), "child columns");
  EXPECT_EQ(out, test_support::json_doc(R"({"subEntryColumns":["p-film-status","p-show-reel","lost"]})"));
  EXPECT_TRUE(k.rewritten_keys.contains("reel"));
  EXPECT_TRUE(k.unmatched.empty());
  // The two source keys became three columns, yet the log holds a single entry for the list.
  EXPECT_EQ(k.rewrites, (std::vector<KeyRewrite>{{"subEntryColumns", "reel, lost", "p-film-status, p-show-reel, lost"}}));

  // Two children whose properties share a display name give one column.
  k.property_names["p-show-reel"] = "status";
  // The same resolver is used again, so only the returned document is compared; its logs still
  // hold the first call's entries. The film column comes first and claims the name "status", which
  // leaves the show column out.
  EXPECT_EQ(rewrite_card_layout(k, test_support::kBooks, test_support::json_doc(R"({"subEntryColumns":["reel"]})"), "child columns"),
            test_support::json_doc(R"({"subEntryColumns":["p-film-status"]})"));
}

}  // namespace
}  // namespace tw::importer
