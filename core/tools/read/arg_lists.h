// The element loops of the argument readers: each turns a JSON list, element by element, into
// plain values, and stops at the first element it cannot read. What the loop built so far is
// dropped then, so a reader never goes on with half a list. An empty list gives an empty list.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/settings/view_filter.h"
#include "core/tools/lib/tool_context.h"

namespace tw::tools {

// The allowed values of a schema's enumeration, each as its JSON text (a string keeps its quotes).
std::vector<std::string> enum_value_texts(std::span<const json::Value> items);

// A list-of-texts argument: strings as they stand, numbers as their JSON text; anything else
// fails with '{tool}: "{key}" must be a list of strings.'.
Result<std::vector<std::string>> string_list_items(std::string_view tool, std::string_view key,
                                                   std::span<const json::Value> items);

// The tag ids a tags condition names: by id, else by name without case; the text of a value that
// is not a string is its JSON text. An unknown name fails with the tag-not-found error.
Result<std::vector<std::string>> condition_tag_ids(const ToolCatalogue& cat, std::span<const json::Value> items);

// The rules of an and/or group, each read as a condition of the same collections and zone.
Result<std::vector<core::Filter>> condition_rules(ToolContext& ctx, const std::vector<std::string>& collection_ids,
                                                  std::span<const json::Value> rules,
                                                  const std::optional<std::string>& tz);

// (property reference, value) per item of a values list: the first string under "property",
// "binding_key", "property_id", "name" or "key"; the value under "value", null when none.
Result<std::vector<std::pair<std::string, json::Value>>> value_item_pairs(std::span<const json::Value> items);

// Each element of an array inside a card layout, rewritten by `rewrite` (which gives
// Result<json::Value> for a const json::Value&).
template <class Rewrite>
Result<json::Array> card_layout_items(std::span<const json::Value> items, Rewrite&& rewrite) {
  json::Array out;
  out.reserve(items.size());
  for (const json::Value& item : items) {
    Result<json::Value> r = rewrite(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace tw::tools
