/*
 * Checks the list and text operations on small hand-made inputs, mostly by comparing compact JSON
 * text. The tests that resolve keys each build a fresh rewriter from one shared helper, because
 * resolving changes its counts and its log. They check those side effects as well as the returned
 * values: which keys were counted as unknown, and which rewrites were logged.
 */
#include "core/importer/convert/list_ops.h"

#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/tarnwick-core/storage/hex.h"

namespace tw::importer {
namespace {

using test_support::js;

// Two properties share collection c1, so tests can check which one wins, but only p-status has a
// binding key, "status" within c1. Any other key is unknown unless it is already a property id.
KeyRewriter keys_with_status() {
  KeyRewriter keys;
  keys.property_collection = {{"p-status", "c1"}, {"p-other", "c2"}, {"p-late", "c1"}};
  keys.binding_by_collection.emplace(ScopedKey{"c1", "status"}, "p-status");
  return keys;
}

TEST(ListOps, EntryParentIndexKeepsTheLastRecordOfAnId) {
  core::CreateEntry a = new_entry_record("a", "c");
  a.parent_id = "p";
  core::CreateEntry b = new_entry_record("b", "c");
  core::CreateEntry a2 = new_entry_record("a", "c");
  a2.parent_id = "q";
  auto index = entry_parent_index({a, b, a2});
  EXPECT_EQ(index.at("a"), "q");
  EXPECT_EQ(index.at("b"), std::nullopt);
}

TEST(ListOps, AlphanumericKey) {
  EXPECT_EQ(alphanumeric_key("Dark-Blue 2"), "darkblue2");
  // The capital É is lowered, ½ stays because Unicode classes it as a number, and № goes because
  // it is a symbol.
  EXPECT_EQ(alphanumeric_key("Été ½ №"), "été½");
  EXPECT_EQ(alphanumeric_key("--"), "");
}

TEST(ListOps, ValuesAsTexts) {
  json::Array values = {json::Value("plain"), json::Value(true), js(R"({"b":1,"a":[2]})"), json::Value()};
  // Text comes out bare, without JSON quotes, while other values become compact JSON. The object's
  // members are sorted by key, so "a" comes before "b".
  EXPECT_EQ(values_as_texts(values), (std::vector<std::string>{"plain", "true", R"({"a":[2],"b":1})", "null"}));
}

TEST(ListOps, ViewColumnsResolveAndCountUnknownKeys) {
  KeyRewriter keys = keys_with_status();
  json::Array values = {json::Value("status"), json::Value(3), json::Value("mystery")};
  // The number passes through untouched, and the unknown key keeps its place and its text, so the
  // list never gets shorter.
  EXPECT_EQ(json::to_text(json::Value(rewrite_view_columns(keys, std::string("c1"), values))),
            R"(["p-status",3,"mystery"])");
  EXPECT_EQ(keys.unmatched.at("view column"), 1u);
  // "status" did change to "p-status", yet view columns leave no entry in the rewrite log, unlike
  // the key lists in the next test.
  EXPECT_TRUE(keys.rewrites.empty());
}

TEST(ListOps, KeyListsLogOnlyRealRewrites) {
  KeyRewriter keys = keys_with_status();
  // One key to rewrite, one that is already a property id and one unknown. Only the first is
  // logged and only the last is counted; the property id passes through without either.
  json::Array values = {json::Value("status"), json::Value("p-status"), json::Value("gone")};
  EXPECT_EQ(json::to_text(json::Value(rewrite_key_list(keys, std::string("c1"), "card column", "wrapColumns", values))),
            R"(["p-status","p-status","gone"])");
  ASSERT_EQ(keys.rewrites.size(), 1u);
  EXPECT_EQ(keys.rewrites[0], (KeyRewrite{"wrapColumns", "status", "p-status"}));
  EXPECT_EQ(keys.unmatched.at("card column"), 1u);
}

TEST(ListOps, DefaultChildren) {
  KeyRewriter keys = keys_with_status();
  struct Case {
    const char* child;
    const char* want;
  };
  // In order: a null number is skipped in favour of the text; a null under "json" is kept; the
  // later of two items with the same key wins and a null emoji stays; members of the wrong type
  // count as missing, which leaves an empty collection id and no values.
  const Case cases[] = {
      {R"({"collection_id":"c1","emoji":"📚","values":[{"binding_key":"status","number":null,"text":"open"}]})",
       R"({"collectionId":"c1","icon":"📚","values":{"p-status":"open"}})"},
      {R"({"collection_id":"c1","values":[{"binding_key":"status","json":null}]})",
       R"({"collectionId":"c1","values":{"p-status":null}})"},
      {R"({"collection_id":"c1","emoji":null,"values":[{"binding_key":"status"},{"binding_key":"status","boolean":true}]})",
       R"({"collectionId":"c1","icon":null,"values":{"p-status":true}})"},
      {R"({"collection_id":7,"values":"no"})", R"({"collectionId":"","values":{}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::to_text(convert_default_child(keys, js(c.child))), c.want) << c.child;
}

TEST(ListOps, BindingsByCollectionKeepTheLaterPropertyOfACollection) {
  KeyRewriter keys = keys_with_status();
  std::vector<std::string> ids = {"p-status", "p-other", "p-late"};
  auto out = bindings_by_collection(keys, ids);
  // p-late comes after p-status in the ids and belongs to the same collection, so it takes the
  // place of p-status under c1.
  EXPECT_EQ(out, (std::map<std::string, std::string, std::less<>>{{"c1", "p-late"}, {"c2", "p-other"}}));
}

TEST(ListOps, MemberTextsAndHex) {
  std::vector<std::pair<std::string, json::Value>> members = {{"a", json::Value(1)}, {"q\"", js(R"({"z":1,"y":2})")}};
  // The pairs keep the order they were given in, while the members inside an object value are
  // sorted. The quote in the second key is escaped.
  EXPECT_EQ(json_member_texts(members), (std::vector<std::string>{R"("a":1)", R"("q\"":{"y":2,"z":1})"}));
  std::string out = "x";
  core::append_hex(out, {});
  EXPECT_EQ(out, "x");
  const uint8_t bytes[] = {10, 255, 0};
  core::append_hex(out, bytes);
  // Each byte adds two lower-case digits, with a leading zero where needed (10 gives 0a), after
  // whatever the string already held.
  EXPECT_EQ(out, "x0aff00");
}

}  // namespace
}  // namespace tw::importer
