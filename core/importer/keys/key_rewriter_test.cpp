/*
 * Tests how keys resolve to property ids or @-names, against one small set of tables filled by
 * hand. sample_rewriter builds the tables; the tests pass them to the resolver's functions and
 * compare both the returned target and the records kept in the KeyRewriter: rewritten_keys,
 * unmatched and rewrites. Resolving writes into those records, so the tests that check them work
 * on a KeyRewriter of their own, while the lookups inside one collection and the column list take
 * a const one.
 */
#include "core/importer/keys/key_rewriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw::importer {
namespace {

const std::optional<std::string> kBooksScope = "c-books";
const std::optional<std::string> kNoScope;

// Two collections: Books with properties p-status ("status"), p-title (became the title) and
// p-author, Films with p-film-status; the catalogue property cat-1 stands for p-status and
// p-film-status, cat-2 only for p-author.
KeyRewriter sample_rewriter() {
  KeyRewriter k;
  for (const char* id : {"p-status", "p-title", "p-author"}) k.property_collection[id] = "c-books";
  k.property_collection["p-film-status"] = "c-films";
  // Target for the key "binding_0f0e_aa": the prefix falls away and the underscore becomes a
  // hyphen.
  k.property_collection["0f0e-aa"] = "c-books";
  k.special_bindings["p-title"] = "@title";
  k.binding_by_collection[{"c-books", "status"}] = "p-status";
  // Only resolve_key stops at the built-in "name"; find_in_collection has no such step and does
  // return p-author from this entry.
  k.binding_by_collection[{"c-books", "name"}] = "p-author";  // never reached through "name"
  k.binding_by_collection[{"c-books", "Name"}] = "p-author";
  k.binding_by_collection[{"c-books", "headline"}] = "p-title";
  k.binding_by_collection[{"c-films", "status"}] = "p-film-status";
  k.catalog_binding[{"c-books", "cat-1"}] = "p-status";
  k.catalog_binding[{"c-films", "cat-1"}] = "p-film-status";
  k.catalog_binding[{"c-books", "cat-2"}] = "p-author";
  k.catalog_properties["cat-1"] = {"p-status", "p-film-status"};
  // A single property lets cat-2 resolve even without a collection; the two under cat-1 leave it
  // without a target there.
  k.catalog_properties["cat-2"] = {"p-author"};
  k.property_by_name[{"c-books", "status"}] = "p-status";
  k.property_by_name[{"c-books", "author"}] = "p-author";
  k.property_names["p-status"] = "status";
  k.property_names["p-film-status"] = "status";
  k.property_names["p-author"] = "author";
  k.collection_ids = {"c-books", "c-films"};
  return k;
}

// A key is recorded as rewritten only when a target was found and differs from it: "p-author"
// gives itself and leaves no record, and neither does a key without a target.
TEST(BindingKeyResolver, ResolvesInItsOrder) {
  struct Case {
    std::optional<std::string> collection;
    std::string key;
    std::optional<std::string> target;
    bool rewritten;
  };
  const Case cases[] = {
      {kBooksScope, "name", "@title", true},         // built-in before the collection's binding key
      {kBooksScope, "__date__", "@date", true},
      {kNoScope, "event_at", "@date", true},
      {kNoScope, "__summary__", "@childrenSummary", true},
      {kNoScope, "__collection__", "@collection", true},
      {kBooksScope, "Name", "p-author", true},       // no built-in: letter case counts
      {kBooksScope, "p-title", "@title", true},      // a known id that became the title
      {kBooksScope, "p-author", "p-author", false},  // a known id resolves to itself
      {kNoScope, "binding_0f0e_aa", "0f0e-aa", true},
      {kBooksScope, "status", "p-status", true},
      {kBooksScope, "headline", "@title", true},
      {kBooksScope, "cat-2", "p-author", true},
      {kNoScope, "cat-2", "p-author", true},
      {kNoScope, "cat-1", std::nullopt, false},  // two properties: no target
      {kNoScope, "status", std::nullopt, false},
      {kBooksScope, "nope", std::nullopt, false},
      {kBooksScope, "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Each row needs fresh tables because rewritten_keys outlives a call. "status" is rewritten in
    // the Books row, so with shared tables the later row without a collection would still find it
    // recorded and fail.
    KeyRewriter k = sample_rewriter();
    EXPECT_EQ(resolve_key(k, c.collection, c.key), c.target) << c.key;
    EXPECT_EQ(k.rewritten_keys.contains(c.key), c.rewritten) << c.key;
    // Resolving alone counts nothing as unmatched, even for "nope"; that count belongs to
    // rewrite_key.
    EXPECT_TRUE(k.unmatched.empty());
  }
}

TEST(BindingKeyResolver, RewriteKeepsAndCountsAKeyWithoutATarget) {
  KeyRewriter k = sample_rewriter();
  // The count is kept per place, not per key: three calls with "ghost" give {"view sort": 3}, and
  // the key itself appears in no record.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rewrite_key(k, kBooksScope, "ghost", "view sort"), "ghost");
  EXPECT_EQ(rewrite_key(k, kBooksScope, "p-author", "view sort"), "p-author");  // resolves to itself: not counted
  EXPECT_EQ(rewrite_key(k, kBooksScope, "status", "view filter"), "p-status");
  EXPECT_EQ(k.unmatched, (std::map<std::string, uint64_t, std::less<>>{{"view sort", 3}}));
  EXPECT_EQ(k.rewritten_keys, (std::set<std::string, std::less<>>{"status"}));
}

TEST(BindingKeyResolver, LogsOnlyChanges) {
  KeyRewriter k;
  // Equal texts leave no record; the two real changes below stay in the order of their calls.
  note_rewrite(k, "field", "a", "a");
  EXPECT_TRUE(k.rewrites.empty());
  note_rewrite(k, "field", "a", "b");
  note_rewrite(k, "property", "c", "d");
  EXPECT_EQ(k.rewrites, (std::vector<KeyRewrite>{{"field", "a", "b"}, {"property", "c", "d"}}));
}

TEST(BindingKeyResolver, FindsInOneCollectionByBindingKeyThenName) {
  const KeyRewriter k = sample_rewriter();
  EXPECT_EQ(find_in_collection(k, "c-films", "status"), "p-film-status");
  // The spaces are trimmed and the case folded before the name lookup, so "  Author " meets the
  // stored name "author".
  EXPECT_EQ(find_in_collection(k, "c-books", "  Author "), "p-author");
  // The binding key leads to p-title, which special_bindings then turns into @title.
  EXPECT_EQ(find_in_collection(k, "c-books", "headline"), "@title");
  EXPECT_EQ(find_in_collection(k, "c-books", "cat-2"), std::nullopt);  // no catalogue ids here
  EXPECT_EQ(find_in_collection(k, "c-books", "name"), "p-author");      // nor built-in names
}

TEST(BindingKeyResolver, PushesAColumnOncePerDisplayName) {
  const KeyRewriter k = sample_rewriter();
  std::unordered_set<std::string> seen;
  json::Array out;
  push_column_once(seen, k, "p-status", out);
  push_column_once(seen, k, "p-film-status", out);  // same display name
  push_column_once(seen, k, "p-author", out);
  // "loose" has no entry in property_names, yet its second push is still dropped.
  push_column_once(seen, k, "loose", out);
  push_column_once(seen, k, "loose", out);
  EXPECT_EQ(out, (json::Array{"p-status", "p-author", "loose"}));
}

}  // namespace
}  // namespace tw::importer
