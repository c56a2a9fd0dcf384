/*
 * Checks rewrite_view_refs and the operator lookup on short JSON views. The tests take a fresh
 * KeyRewriter from the test support, rewrite a view in the Books collection, then look at the
 * resulting View and at the rewriter's own records of rewritten and unmatched keys. The inputs mix
 * good members with ones of the wrong type, to pin down what is skipped, what gets a default and
 * what ends up in the options.
 */
#include "core/importer/keys/view_refs.h"

#include <gtest/gtest.h>

#include <string>

#include "core/importer/keys/rewriter_test_support.h"

namespace tw::importer {
namespace {


// With nothing in the view, the id comes from the caller, and the name is that of the default
// kind. Cards stay unset instead of becoming an empty object, and no key is counted as unmatched.
TEST(ViewRewriting, AnEmptyViewGetsTheDefaults) {
  KeyRewriter k = test_support::two_collection_rewriter();
  const core::View v = rewrite_view_refs(k, test_support::kBooks, test_support::json_doc("{}"), "view-3");
  EXPECT_EQ(v.id, "view-3");
  EXPECT_EQ(v.kind, core::ViewKind::Table);
  EXPECT_EQ(v.name, "table");
  EXPECT_TRUE(v.filters.empty());
  EXPECT_TRUE(v.sorts.empty());
  EXPECT_TRUE(v.columns.empty());
  EXPECT_FALSE(v.cards.has_value());
  EXPECT_TRUE(v.options.empty());
  EXPECT_TRUE(k.unmatched.empty());
}

// Four filters go in: two plain ones, a group with an unknown operator, and a bare string. The
// group moves whole to unmappedFilters, which leaves three.
TEST(ViewRewriting, AFilterOnABindingKeyGetsThePropertyId) {
  KeyRewriter k = test_support::two_collection_rewriter();
  const core::View v = rewrite_view_refs(
      k, test_support::kBooks, test_support::json_doc(R"({"id":"v1","kind":"board","name":"Shelf","emoji":"B","filters":[
        {"field":"status","op":"is","value":"__none__"},
        {"key":"ghost","op":"not_in","value":["a"]},
        {"op":"or","rules":[{"field":"status","op":"mystery"}]},
        "bare"],
       "sorts":[{"key":3,"field":"status"},{"field":"status","dir":"desc"},{"key":"headline","dir":"up"},"x"]})"),
      "view-0");
  EXPECT_EQ(v.id, "v1");
  EXPECT_EQ(v.kind, core::ViewKind::Board);
  EXPECT_EQ(v.name, "Shelf");
  EXPECT_EQ(v.icon, "B");
  ASSERT_EQ(v.filters.size(), 3u);
  EXPECT_EQ(v.filters[0].op, core::FilterOp::Eq);
  EXPECT_EQ(v.filters[0].field, "p-status");
  EXPECT_EQ(v.filters[0].value, json::Value("@none"));
  EXPECT_EQ(v.filters[1].op, core::FilterOp::NoneOf);
  // An unknown key is kept as it was and counted, so the filter is not lost.
  EXPECT_EQ(v.filters[1].field, "ghost");
  // A bare string has the default operator: eq, no field, no value.
  EXPECT_EQ(v.filters[2], core::Filter{});
  EXPECT_EQ(v.options.at("unmappedFilters"), test_support::json_doc(R"([{"op":"or","rules":[{"field":"status","op":"mystery"}]}])"));
  ASSERT_EQ(v.sorts.size(), 2u);  // "key" present but no text: dropped, "field" not consulted
  EXPECT_EQ(v.sorts[0].field, "p-status");
  EXPECT_EQ(v.sorts[0].dir, core::SortDir::Desc);
  EXPECT_EQ(v.sorts[1].field, "@title");
  EXPECT_EQ(v.sorts[1].dir, core::SortDir::Asc);
  EXPECT_TRUE(k.rewritten_keys.contains("status"));
  // The one count is for "ghost". The "status" inside the refused group was not put through the
  // rewriter.
  EXPECT_EQ(k.unmatched, (std::map<std::string, uint64_t, std::less<>>{{"view filter", 1}}));
}

// The first three columns follow columnOrder, with the number 7 skipped. "c" and "d" come from
// columnVisibility alone and are added after them; "status" and "a" are not added a second time.
TEST(ViewRewriting, ColumnsComeFromTheOrderThenTheVisibility) {
  KeyRewriter k = test_support::two_collection_rewriter();
  const core::View v = rewrite_view_refs(k, test_support::kBooks,
                                         test_support::json_doc(R"({"columnOrder":["a","status",7,"__none__"],
        "columnVisibility":{"status":"hidden","c":"visible","d":"always_hide","a":"shown"}})"),
                                         "view-0");
  std::vector<std::pair<std::string, bool>> columns;
  for (const auto& c : v.columns) columns.emplace_back(c.field, c.hidden);
  EXPECT_EQ(columns, (std::vector<std::pair<std::string, bool>>{
                         {"a", false}, {"p-status", true}, {"@none", false}, {"c", false}, {"d", true}}));
  // Compares the whole map, so it also shows that "a", which the order names, and the hidden "d"
  // leave no option behind.
  EXPECT_EQ(v.options, (std::map<std::string, json::Value, std::less<>>{{"columnVisibility.c", "visible"}}));
  EXPECT_EQ(k.unmatched.at("view column"), 3u);  // a, c and d
}

// The cases in turn: the cards already have a board entry, so the layout goes to options; they
// have another kind's entry, so it joins them; there are no cards; the cards are an array and make
// way; and there is no layout, so the cards gain no kind level.
TEST(ViewRewriting, TheLayoutJoinsTheCardsUnderTheKindText) {
  struct Case {
    std::string view;
    std::string cards;
    bool layout_in_options;
  };
  const Case cases[] = {
      {R"({"kind":"board","cards":{"board":{"x":1}},"layout":{"property":"status"}})", R"({"board":{"x":1}})", true},
      {R"({"kind":"board","cards":{"gallery":{}},"layout":{"property":"status"}})",
       R"({"board":{"property":"p-status"},"gallery":{}})", false},
      {R"({"kind":"board","layout":{"property":"status"}})", R"({"board":{"property":"p-status"}})", false},
      {R"({"kind":"board","cards":[1],"layout":{"property":"status"}})", R"({"board":{"property":"p-status"}})",
       false},
      {R"({"cards":{"property":"status"}})", R"({"property":"p-status"})", false},
  };
  for (const Case& c : cases) {
    // A new rewriter for each case keeps the records of one from reaching the next.
    KeyRewriter k = test_support::two_collection_rewriter();
    const core::View v = rewrite_view_refs(k, test_support::kBooks, test_support::json_doc(c.view), "view-0");
    // has_value is asserted because the next check dereferences cards. The view text is printed to
    // tell which case failed.
    ASSERT_TRUE(v.cards.has_value()) << c.view;
    EXPECT_EQ(*v.cards, test_support::json_doc(c.cards)) << c.view;
    EXPECT_EQ(v.options.contains("layout"), c.layout_in_options) << c.view;
  }
}

// "timeline" is no known kind here, so the view becomes a table with the old text in v1Kind. The
// other members check the renaming of options, the dropping of "version" and the rewriting inside
// creation and wrapColumns.
TEST(ViewRewriting, KeepsEverythingElseInItsOptions) {
  KeyRewriter k = test_support::two_collection_rewriter();
  const core::View v = rewrite_view_refs(
      k, test_support::kBooks, test_support::json_doc(R"({"kind":"timeline","show_empty_groups":true,"_private":1,"version":3,
        "creation":{"collectionId":"c-films","values":{"reel":1,"status":2},"version":2},
        "wrapColumns":["status","ghost",4],"dateBindingId":"headline","dateKey":"status",
        "groupBy":"state","groupOrder":["x","__none__",5],"hiddenGroups":"no","collapsedGroups":["y"]})"),
      "view-0");
  EXPECT_EQ(v.kind, core::ViewKind::Table);
  EXPECT_EQ(v.name, "table");
  EXPECT_EQ(v.options.at("v1Kind"), json::Value("timeline"));
  EXPECT_EQ(v.options.at("showEmptyGroups"), json::Value(true));
  EXPECT_EQ(v.options.at("private"), json::Value(uint64_t{1}));
  EXPECT_FALSE(v.options.contains("version"));
  // The creation's values are keyed in its own collection; two keys naming one property keep the
  // later one in byte order.
  EXPECT_EQ(v.options.at("creation"), test_support::json_doc(R"({"collectionId":"c-films","values":{"p-film-status":2}})"));
  EXPECT_EQ(v.options.at("wrapColumns"), test_support::json_doc(R"(["p-status","ghost",4])"));
  EXPECT_EQ(v.date_field, "@title");  // dateBindingId comes before dateKey
  EXPECT_EQ(v.group_by, "p-state");
  EXPECT_EQ(v.group_order, (std::vector<std::string>{"x", "@none"}));
  // "hiddenGroups" is the text "no" and not an array, which reads as no groups.
  EXPECT_TRUE(v.hidden_groups.empty());
  EXPECT_EQ(v.collapsed_groups, (std::vector<std::string>{"y"}));
}

// Names must match in case and in full, so "IS" and "equal" are refused although "is" and "equals"
// are known. The last check hides an unknown operator two levels down to prove that the search
// recurses.
TEST(ViewRewriting, KnowsExactlyTheListedOperatorNames) {
  EXPECT_EQ(filter_op_from_v1("is_not_empty"), core::FilterOp::NotEmpty);
  EXPECT_EQ(filter_op_from_v1("in"), core::FilterOp::AnyOf);
  EXPECT_EQ(filter_op_from_v1("all_of"), core::FilterOp::AllOf);
  EXPECT_EQ(filter_op_from_v1("IS"), std::nullopt);
  EXPECT_EQ(filter_op_from_v1("equal"), std::nullopt);
  EXPECT_TRUE(filter_ops_known(test_support::json_doc(R"({"op":"and","rules":[]})")));
  EXPECT_TRUE(filter_ops_known(test_support::json_doc(R"({"rules":"ignored"})")));
  EXPECT_FALSE(filter_ops_known(test_support::json_doc(R"({"op":"and","rules":[{"op":"and","rules":[{"op":"?"}]}]})")));
}

}  // namespace
}  // namespace tw::importer
