/*
 * Converts the JSON lists found in tool arguments into typed vectors, keeping the order of the
 * items. The functions share no state and walk their list once. Those that can fail stop at the
 * first bad item and return its error, so a caller never receives a partly read list.
 */
#include "core/tools/read/arg_lists.h"

#include "core/json/message_text.h"
#include "core/json/write.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/values/conditions.h"

namespace tw::tools {

// Items become JSON text, so a string keeps its quotes and "3" stays distinct from the number 3.
std::vector<std::string> enum_value_texts(std::span<const json::Value> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const json::Value& item : items) out.push_back(json::to_text(item));
  return out;
}

Result<std::vector<std::string>> string_list_items(std::string_view tool, std::string_view key,
                                                   std::span<const json::Value> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const json::Value& item : items) {
    if (item.is_string()) {
      out.push_back(item.as_string());
    } else if (item.is_number()) {
      // A number is accepted as its JSON text, so 3 reads as "3"; a boolean, null, list or object
      // is refused.
      out.push_back(json::to_text(item));
    } else {
      return std::unexpected(arg_must_be_error(tool, key, "a list of strings"));
    }
  }
  return out;
}

Result<std::vector<std::string>> condition_tag_ids(const ToolCatalogue& cat, std::span<const json::Value> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const json::Value& item : items) {
    // Unlike string_list_items, this refuses no type outright: a non-string is looked up by its
    // JSON text and fails only if no tag matches.
    std::string text = item.is_string() ? item.as_string() : json::to_text(item);
    const core::TagRow* tag = find_tag(cat, text);
    if (tag == nullptr) return std::unexpected(tag_not_found_error(cat, text));
    out.push_back(tag->id);
  }
  return out;
}

Result<std::vector<core::Filter>> condition_rules(ToolContext& ctx, const std::vector<std::string>& collection_ids,
                                                  std::span<const json::Value> rules,
                                                  const std::optional<std::string>& tz) {
  std::vector<core::Filter> out;
  out.reserve(rules.size());
  for (const json::Value& rule : rules) {
    auto read = parse_condition(ctx, collection_ids, rule, tz);
    if (!read) return std::unexpected(std::move(read.error()));
    out.push_back(std::move(*read));
  }
  return out;
}

Result<std::vector<std::pair<std::string, json::Value>>> value_item_pairs(std::span<const json::Value> items) {
  std::vector<std::pair<std::string, json::Value>> out;
  out.reserve(items.size());
  for (const json::Value& item : items) {
    const json::Value* name = nullptr;
    if (item.is_object()) {
      // The order of the keys is their priority, and a key whose value is not a string is passed
      // over: {"property": 3, "name": "A"} yields "A".
      for (std::string_view key : {"property", "binding_key", "property_id", "name", "key"}) {
        const json::Value* v = item.find(key);
        if (v != nullptr && v->is_string()) {
          name = v;
          break;
        }
      }
    }
    if (name == nullptr) {
      return std::unexpected(EngineError::make(
          ErrorCode::Invalid, "A value item has no property: " + json::shown_json_in_message(item) + ".",
          "Pass values as {\"Property name\": value}, or items as {\"property\": name, \"value\": "
          "value}."));
    }
    // A name was found, so the item is known to be an object here. A missing "value" becomes null
    // and cannot be told from an explicit null afterwards.
    const json::Value* v = item.find("value");
    out.emplace_back(name->as_string(), v != nullptr ? *v : json::Value());
  }
  return out;
}

}  // namespace tw::tools
