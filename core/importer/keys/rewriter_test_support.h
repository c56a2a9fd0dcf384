// A binding-key resolver over two small collections, for the tests of the document rewriters:
// Books (c-books) with p-status ("Status", binding key "status"), p-state ("status" too, by
// another binding key "state") and p-title (which became the entry title); Films (c-films) with
// p-film-status ("Status", binding key "status"); Books' entries have children in Films.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/importer/keys/key_rewriter.h"
#include "core/json/tree.h"

namespace tw::importer::test_support {

inline const std::optional<std::string> kBooks = "c-books";

// The document of a JSON text the test writes.
inline json::Value json_doc(std::string_view text) {
  auto tree = json::Tree::parse(text);
  EXPECT_TRUE(tree) << text;
  return tree ? tree->to_value(tree->root()) : json::Value();
}

inline KeyRewriter two_collection_rewriter() {
  KeyRewriter k;
  for (const char* id : {"p-status", "p-state", "p-title"}) k.property_collection[id] = "c-books";
  k.property_collection["p-film-status"] = "c-films";
  k.special_bindings["p-title"] = "@title";
  k.binding_by_collection[{"c-books", "status"}] = "p-status";
  k.binding_by_collection[{"c-books", "state"}] = "p-state";
  k.binding_by_collection[{"c-books", "headline"}] = "p-title";
  k.binding_by_collection[{"c-films", "status"}] = "p-film-status";
  k.binding_by_collection[{"c-films", "reel"}] = "p-film-status";
  k.property_by_name[{"c-books", "status"}] = "p-status";
  k.property_by_name[{"c-films", "status"}] = "p-film-status";
  k.property_names = {{"p-status", "status"}, {"p-state", "status"}, {"p-film-status", "status"}, {"p-title", "headline"}};
  k.collection_ids = {"c-books", "c-films"};
  k.child_collections["c-books"] = {"c-films"};
  return k;
}

}  // namespace tw::importer::test_support
