// v1 charts as "twk-chart" blocks. Collection and entry ids pass unchanged (both keep their v1
// ids); binding keys and property ids are resolved within the chart's collections.
#include "core/importer/convert/charts.h"

#include <map>

#include "core/importer/convert/list_ops.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/card_layout.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/json/write.h"

namespace tw::importer {

namespace {

// Walks one or two members down and gives null as soon as a level is missing or is not an object,
// so callers need no checks of their own. The pointer leads into `v` and lives no longer than it
// does.
const json::Value* chart_pointer(const json::Value& v, std::string_view first, std::string_view second = {}) {
  const json::Value* at = v.is_object() ? v.find(first) : nullptr;
  if (at != nullptr && !second.empty()) at = at->is_object() ? at->find(second) : nullptr;
  return at;
}

// For lookups that take a single collection: the first id stands for the chart, and a chart that
// names no collection is looked up without one.
std::optional<std::string> chart_scope(const std::vector<std::string>& collection_ids) {
  if (collection_ids.empty()) return std::nullopt;
  return collection_ids.front();
}

// "propertyId" (and, when the id stands for properties of several collections, "propertyIds")
// for a v1 property id.
void put_property_id(ConversionStep step, const std::vector<std::string>& collection_ids, const std::string& id,
                     json::Value& out) {
  KeyRewriter& keys = step.keys;
  // Ordered by collection id, not by the chart's own order. With collections ["c9","c2"] that both
  // resolve the id, the "propertyId" written below is the one of "c2". A collection named twice
  // takes one slot.
  std::map<std::string, std::string, std::less<>> found;
  if (!collection_ids.empty()) {
    for (const std::string& collection : collection_ids) {
      // A collection that does not know the id is left out, so one match among several collections
      // is enough.
      if (auto ref = resolve_key(keys, collection, id)) found[collection] = std::move(*ref);
    }
  } else if (auto made = step.in.catalogue_bindings.find(id); made != step.in.catalogue_bindings.end()) {
    found = bindings_by_collection(keys, made->second);
  }
  if (found.empty()) {
    // Resolved without a collection, or kept as it was and counted.
    out.set("propertyId", json::Value(rewrite_key(keys, std::nullopt, id, "chart property")));
    return;
  }
  // Copied out before the loop below moves the strings from the map.
  out.set("propertyId", json::Value(found.begin()->second));
  // For example, matches in "c1" and "c2" give "propertyIds" as an object such as
  // {"c1":"p1","c2":"p2"}. A single match is fully told by "propertyId".
  if (found.size() > 1) {
    json::Object ids;
    for (auto& [collection, ref] : found) ids.emplace_back(collection, json::Value(std::move(ref)));
    out.set("propertyIds", json::Value(std::move(ids)));
  }
}

// Each binding is looked up within its own "collectionId", not within the chart's collections. A
// binding without a text "key" is copied as it stands, and names keep their order.
json::Value rewrite_bindings(KeyRewriter& keys, const json::Value& bindings) {
  json::Object out;
  out.reserve(bindings.as_object().size());
  for (const auto& [name, binding] : bindings.as_object()) {
    json::Value copy = binding;
    if (const json::Value* key = binding.is_object() ? binding.find("key") : nullptr; key != nullptr && key->is_string()) {
      const json::Value* scope = binding.find("collectionId");
      // Without a text "collectionId" the key is looked up with no collection.
      const std::optional<std::string> collection =
          scope != nullptr && scope->is_string() ? std::optional<std::string>(scope->as_string()) : std::nullopt;
      copy.set("key", json::Value(rewrite_key(keys, collection, key->as_string(), "chart panel binding")));
    }
    out.emplace_back(name, std::move(copy));
  }
  return json::Value(std::move(out));
}

}  // namespace

// Ids are appended place by place and repeats are kept: a "collectionId" of "a" with
// "collectionIds" ["a","b"] under "source" gives a, a, b. The order matters because chart_scope
// takes the first. A config that is not an object gives an empty list.
std::vector<std::string> chart_collection_ids(const json::Value& config) {
  std::vector<std::string> ids;
  for (const json::Value* v : {chart_pointer(config, "source", "collectionId"), chart_pointer(config, "source", "collection_id"),
                               chart_pointer(config, "collection_id"), chart_pointer(config, "collectionId")}) {
    if (v != nullptr && v->is_string()) ids.push_back(v->as_string());
  }
  if (const json::Value* list = chart_pointer(config, "source", "collectionIds"); list != nullptr && list->is_array()) {
    for (const json::Value& item : list->as_array()) {
      if (item.is_string()) ids.push_back(item.as_string());
    }
  }
  return ids;
}

// Recurses through arrays and objects, so references are found at whatever depth they sit. The
// member name alone decides how a value is treated. "body" and an object under "bindings" go whole
// to their own rewriters, and this recursion does not enter them.
json::Value rewrite_chart_config(ConversionStep step, const json::Value& value,
                                 const std::vector<std::string>& collection_ids) {
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const json::Value& item : value.as_array()) out.push_back(rewrite_chart_config(step, item, collection_ids));
    return json::Value(std::move(out));
  }
  // Plain values have nothing inside to rewrite and end the recursion.
  if (!value.is_object()) return value;
  KeyRewriter& keys = step.keys;
  json::Value out(json::Object{});
  for (const auto& [key, member] : value.as_object()) {
    if (key == "key" && member.is_string()) {
      // Looked up in the chart's first collection alone. Text that does not resolve stays as it
      // was.
      auto ref = resolve_key(keys, chart_scope(collection_ids), member.as_string());
      out.set(key, ref ? json::Value(std::move(*ref)) : member);
    } else if ((key == "propertyId" || key == "property_id") && member.is_string()) {
      put_property_id(step, collection_ids, member.as_string(), out);
    } else if (key == "body") {
      out.set(key, rewrite_card_layout(keys, chart_scope(collection_ids), member, "chart panel layout"));
    } else if (key == "bindings" && member.is_object()) {
      out.set(key, rewrite_bindings(keys, member));
    } else {
      out.set(key, rewrite_chart_config(step, member, collection_ids));
    }
  }
  return out;
}

// The closing fence stands on its own line and the block ends with a newline, so more text can
// follow directly.
std::string fenced_json_block(std::string_view info, const json::Value& value) {
  std::string out = "```";
  out += info;
  out += '\n';
  out += json::indent_json(json::to_text(value));
  out += "\n```\n";
  return out;
}

std::string chart_block_text(ConversionStep step, const json::Value& chart, const json::Value* tile,
                             const json::Value& tile_options) {
  // A chart without a readable config goes on with a null value. That gives no collection ids and,
  // further down, an empty object, so the block is still written.
  const json::Value config = chart.is_object() ? json_column(chart, "config").value_or(json::Value()) : json::Value();
  // Points into `config`, not into the rewritten copy, so erasing "kind" from that copy leaves
  // this pointer valid.
  const json::Value* kind = config.is_object() ? config.find("kind") : nullptr;
  const std::vector<std::string> collection_ids = chart_collection_ids(config);
  json::Value rewritten = camel_case_json(rewrite_chart_config(step, config, collection_ids));
  if (!rewritten.is_object()) rewritten = json::Value(json::Object{});
  // The block sets its own "kind" first. If the config's stayed in, the loop that copies members
  // would put a kind that is not text back over the "bar" fallback.
  rewritten.erase("v");
  rewritten.erase("kind");

  json::Value block(json::Object{});
  block.set("version", json::Value(1));
  block.set("kind", kind != nullptr && kind->is_string() ? *kind : json::Value("bar"));
  const json::Value* id = chart.is_object() ? chart.find("id") : nullptr;
  block.set("id", id != nullptr ? *id : json::Value());
  if (const std::string* title = chart.is_object() ? non_empty_text_member(chart, "title") : nullptr)
    block.set("title", json::Value(*title));
  // From here on the order of the calls is the order of precedence: config members replace the
  // fields set above, and the deletion time, tile fields and tile options replace config members
  // of the same name.
  for (const auto& [k, v] : rewritten.as_object()) block.set(k, v);
  if (auto deleted = chart.is_object() ? time_column_ms(chart, "deleted_at") : std::nullopt)
    block.set("deletedAt", json::Value(*deleted));
  // No tile leaves "tileId" out. A tile that is not an object, or one without an id, writes it as
  // null.
  if (tile != nullptr && tile->is_object()) {
    if (const json::Value* phone = tile->find("phone"); phone != nullptr && !phone->is_null()) block.set("phone", *phone);
    const json::Value* tile_id = tile->find("id");
    block.set("tileId", tile_id != nullptr ? *tile_id : json::Value());
    if (auto deleted = time_column_ms(*tile, "deleted_at")) block.set("tileDeletedAt", json::Value(*deleted));
  } else if (tile != nullptr) {
    block.set("tileId", json::Value());
  }
  // Merged last, so an option wins over whatever the chart or tile set under the same name.
  if (tile_options.is_object()) {
    for (const auto& [k, v] : tile_options.as_object()) block.set(k, v);
  }
  return fenced_json_block("twk-chart", block);
}

}  // namespace tw::importer
