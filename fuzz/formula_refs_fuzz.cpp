// The v1 formula rewriter over any expression text: the property and child-collection names in
// its quoted prop(...) and children(...) arguments are rewritten to ids over a resolver of two
// collections, and nothing else changes. It never crashes; an expression without "prop" or
// "children" comes back as it was, with every reference resolved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/importer/keys/formula_refs.h"
#include "core/importer/keys/key_rewriter.h"

namespace {

using namespace tw::importer;

// Books (c-books) with p-status ("Status", binding keys "status" and "state") and p-title (which
// became the entry title); Films (c-films) with p-film-status; Books' entries have children in
// Films.
KeyRewriter formula_rewriter() {
  KeyRewriter k;
  for (const char* id : {"p-status", "p-state", "p-title"}) k.property_collection[id] = "c-books";
  k.property_collection["p-film-status"] = "c-films";
  k.special_bindings["p-title"] = "@title";
  k.binding_by_collection[{"c-books", "status"}] = "p-status";
  k.binding_by_collection[{"c-books", "state"}] = "p-state";
  k.binding_by_collection[{"c-books", "headline"}] = "p-title";
  k.binding_by_collection[{"c-films", "status"}] = "p-film-status";
  k.property_by_name[{"c-books", "status"}] = "p-status";
  k.property_by_name[{"c-films", "status"}] = "p-film-status";
  k.property_names = {{"p-status", "status"}, {"p-state", "status"}, {"p-film-status", "status"}, {"p-title", "headline"}};
  k.collection_ids = {"c-books", "c-films"};
  k.child_collections["c-books"] = {"c-films"};
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  KeyRewriter keys = formula_rewriter();
  const std::string_view collection = (data[0] & 1) != 0 ? "c-books" : "c-films";
  const std::string_view expression(reinterpret_cast<const char*>(data + 1), size - 1);
  const FormulaRewrite rewrite = rewrite_formula_refs(keys, collection, expression);
  if (expression.find("prop") == std::string_view::npos && expression.find("children") == std::string_view::npos) {
    if (rewrite.expression != expression || !rewrite.all_resolved) std::abort();
  }
  (void)resolve_formula_name(keys, collection, expression);
  return 0;
}
