/*
 * Runs formulas through the rewriting against a small hand-filled resolver and compares both the
 * text and the `all_resolved` flag. A shop collection owns the formulas and an items collection
 * plays the child. The second test pins down how the pending child collection survives an unknown
 * name.
 */
#include "core/importer/keys/formula_refs.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::importer {
namespace {

// "price" is a display name and "cost" a binding key of the same property, so both lookup routes
// are covered.
KeyRewriter formula_rewriter() {
  KeyRewriter k;
  k.property_collection = {{"p-price", "c-shop"}, {"p-qty", "c-items"}, {"p-title", "c-shop"}};
  k.special_bindings["p-title"] = "@title";
  k.property_by_name[{"c-shop", "price"}] = "p-price";
  k.property_by_name[{"c-shop", "headline"}] = "p-title";  // taken as it stands: no special target
  k.property_by_name[{"c-items", "quantity"}] = "p-qty";
  k.binding_by_collection[{"c-shop", "cost"}] = "p-price";
  k.collection_ids = {"c-shop", "c-items"};
  k.collection_by_name["items"] = "c-items";
  return k;
}

TEST(FormulaReferences, RewritesPropChildrenAndTheirFollowingName) {
  struct Case {
    std::string in;
    std::string out;
    bool resolved;
  };
  // "headline" gives "p-title" through the display name, while "name" gives "@title" as a
  // built-in. "Nope" stays resolved because a missing child property does not clear the flag. In
  // the row with two sums, "Quantity" uses up the pending collection, so the later "quantity"
  // after "Gone" is left as written.
  const Case cases[] = {
      {"1 + 2", "1 + 2", true},
      {R"(prop("Price") * 2)", R"(prop("p-price") * 2)", true},
      {R"(prop(  "cost"))", R"(prop(  "p-price"))", true},
      {R"(prop ("Price"))", R"(prop ("Price"))", true},  // a space before the parenthesis: no call
      {R"(myprop("Price"))", R"(myprop("p-price"))", true},
      {R"(prop("headline"))", R"(prop("p-title"))", true},
      {R"(prop("name"))", R"(prop("@title"))", true},
      {R"(prop("Ghost"))", R"(prop("Ghost"))", false},
      {R"(sum(children("Items"), "Quantity"))", R"(sum(children("c-items"), "p-qty"))", true},
      {R"(sum(children("c-items") , "quantity"))", R"(sum(children("c-items") , "p-qty"))", true},
      {R"(sum(children("Items"), "Nope"))", R"(sum(children("c-items"), "Nope"))", true},
      {R"(sum(children("Gone"), "Quantity"))", R"(sum(children("Gone"), "Quantity"))", false},
      {R"(sum(children("Items"), "Quantity") + sum(children("Gone"), "quantity"))",
       R"(sum(children("c-items"), "p-qty") + sum(children("Gone"), "quantity"))", false},
      {R"(concat("a", "b"))", R"(concat("a", "b"))", true},
      {R"(prop("Price") + "unclosed)", R"(prop("p-price") + "unclosed)", true},
  };
  for (const Case& c : cases) {
    KeyRewriter k = formula_rewriter();
    const FormulaRewrite r = rewrite_formula_refs(k, "c-shop", c.in);
    EXPECT_EQ(r.expression, c.out) << c.in;
    EXPECT_EQ(r.all_resolved, c.resolved) << c.in;
  }
}

// "Items" makes c-items pending, and "Gone" finds nothing and leaves it so. Before "quantity" the
// text ends in a closing parenthesis and a comma, so the name is looked up in c-items and becomes
// "p-qty".
TEST(FormulaReferences, AnUnknownChildrenNameKeepsTheEarlierPendingCollection) {
  KeyRewriter k = formula_rewriter();
  const FormulaRewrite r =
      rewrite_formula_refs(k, "c-shop", R"(f(children("Items"), g(children("Gone")), "quantity"))");
  EXPECT_EQ(r.expression, R"(f(children("c-items"), g(children("Gone")), "p-qty"))");
  // The unknown "Gone" alone clears the flag, although the last name found its target.
  EXPECT_FALSE(r.all_resolved);
}

}  // namespace
}  // namespace tw::importer
