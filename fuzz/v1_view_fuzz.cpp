// Any bytes as JSON, rewritten as an older app's view and card layout: the rewriters never crash,
// and a card layout that holds no object comes back as it was. The resolver knows a few keys so
// that both the found and the unknown paths run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/importer/keys/card_layout.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/keys/view_refs.h"
#include "core/json/tree.h"

namespace {

bool holds_object(const tw::json::Value& v) {
  if (v.is_object()) return true;
  if (!v.is_array()) return false;
  for (const auto& item : v.as_array()) {
    if (holds_object(item)) return true;
  }
  return false;
}

tw::importer::KeyRewriter fuzz_rewriter() {
  tw::importer::KeyRewriter k;
  k.property_collection = {{"p1", "c1"}, {"p2", "c2"}};
  k.special_bindings["p2"] = "@date";
  k.binding_by_collection[{"c1", "status"}] = "p1";
  k.binding_by_collection[{"c2", "status"}] = "p2";
  k.property_by_name[{"c2", "status"}] = "p2";
  k.property_names = {{"p1", "status"}, {"p2", "status"}};
  k.collection_ids = {"c1", "c2"};
  k.child_collections["c1"] = {"c2"};
  k.catalog_properties["cat"] = {"p1"};
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto tree = tw::json::Tree::parse(text);
  if (!tree) return 0;
  const tw::json::Value value = tree->to_value(tree->root());
  tw::importer::KeyRewriter keys = fuzz_rewriter();
  const std::optional<std::string> collection = size % 2 ? std::optional<std::string>("c1") : std::nullopt;
  (void)tw::importer::rewrite_view_refs(keys, collection, value, "view-0");
  const tw::json::Value layout = tw::importer::rewrite_card_layout(keys, collection, value, "card layout");
  if (!holds_object(value) && layout != value) std::abort();
  return 0;
}
