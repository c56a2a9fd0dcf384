/*
 * Walks a layout's JSON tree from the top down and returns a rebuilt copy, leaving the input
 * untouched. rewrite_card_layout looks at the key and the JSON type of a member to decide whether
 * it holds binding keys; otherwise it recurses and passes that key down as the parent. Lists of
 * columns and groups of fields go to the two helpers here, which recurse back or resolve keys
 * themselves. The resolver's tables decide each target, and its logs grow in the order the tree is
 * walked.
 */
#include "core/importer/keys/card_layout.h"

#include <unordered_set>
#include <utility>

#include "core/importer/source/v1_columns.h"

namespace tw::importer {
namespace {

// Gives a list as one line for the log, so that a whole column list can be compared and recorded
// as a single change.
std::string joined_texts(std::span<const json::Value> values) {
  std::string out;
  for (const std::string& text : values_as_texts(values)) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

// "wrapColumns" and "subEntryColumns": one key naming a property of several child collections
// becomes one column per child, less those of a display name already placed.
json::Array rewrite_column_keys(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                const json::Array& items, std::string_view where) {
  std::unordered_set<std::string> seen;
  json::Array out;
  for (const json::Value& item : items) {
    if (!item.is_string()) {
      out.push_back(item);
      continue;
    }
    const std::string& key = item.as_string();
    // Tried without a collection first, so built-in names and known property ids win over the
    // children's binding keys and display names.
    if (auto target = resolve_key(keys, std::nullopt, key)) {
      push_column_once(seen, keys, *target, out);
      continue;
    }
    if (collection_id) {
      auto children = keys.child_collections.find(*collection_id);
      if (children != keys.child_collections.end() && !children->second.empty()) {
        std::vector<std::string> found;
        for (const std::string& child : children->second) {
          // A child without the key adds nothing, so one key can give fewer columns than there are
          // children.
          if (auto target = find_in_collection(keys, child, key)) found.push_back(std::move(*target));
        }
        if (!found.empty()) {
          // find_in_collection only reads the tables, so the key has to be recorded here;
          // resolve_key does this itself in the other two attempts.
          keys.rewritten_keys.insert(key);
          for (const std::string& target : found) push_column_once(seen, keys, target, out);
          continue;
        }
      }
    }
    if (auto target = resolve_key(keys, collection_id, key)) {
      push_column_once(seen, keys, *target, out);
    } else {
      // An unresolved key is kept as written. It is not counted in `unmatched`, nor checked
      // against `seen`.
      out.push_back(item);
    }
  }
  // One entry covers the whole list, because a key may become several columns or vanish as a
  // repeat, leaving no one-to-one pairs to log.
  note_rewrite(keys, where, joined_texts(items), joined_texts(out));
  return out;
}

// Here the object's member names are the binding keys, so the names are rewritten as well as the
// values below them. With `system_properties` set, a name without a target is kept but not counted
// as unmatched.
json::Value rewrite_fields(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                           const json::Object& fields, std::string_view label, bool system_properties) {
  json::Object out;
  out.reserve(fields.size());
  for (const auto& [key, value] : fields) {
    std::string target;
    if (system_properties) {
      auto found = resolve_key(keys, collection_id, key);
      target = found ? std::move(*found) : key;
    } else {
      target = rewrite_key(keys, collection_id, key, label);
    }
    // Logged before the value is visited, so a field's own entry comes ahead of the changes nested
    // in it.
    note_rewrite(keys, "field", key, target);
    out.emplace_back(std::move(target), rewrite_card_layout(keys, collection_id, value, label, "field"));
  }
  // Of two keys that got the same target, the later v1 key (in byte order) is kept.
  return json::Value(std::move(out));
}

}  // namespace

json::Value rewrite_card_layout(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                const json::Value& value, std::string_view label,
                                std::optional<std::string_view> parent_key) {
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    // Items inherit the array's own parent key, so an object inside an array is judged as if it
    // sat directly under that key.
    for (const json::Value& item : value.as_array())
      out.push_back(rewrite_card_layout(keys, collection_id, item, label, parent_key));
    return out;
  }
  // A bare string is not taken for a key: "status" in a plain array stays as it is.
  if (!value.is_object()) return value;

  json::Object out;
  out.reserve(value.as_object().size());
  for (const auto& [key, item] : value.as_object()) {
    json::Value rewritten;
    // The type tests matter: {"property":3} falls through to the last branch and is copied.
    if (key == "property" && item.is_string()) {
      std::string target = rewrite_key(keys, collection_id, item.as_string(), label);
      note_rewrite(keys, "property", item.as_string(), target);
      rewritten = std::move(target);
    } else if (key == "fields" && item.is_object()) {
      rewritten = rewrite_fields(keys, collection_id, item.as_object(), label, parent_key == "systemProperties");
    } else if (key == "rules" && item.is_array()) {
      json::Array rules;
      for (const json::Value& rule : item.as_array())
        rules.push_back(rewrite_card_layout(keys, collection_id, rule, label, "rule"));
      rewritten = std::move(rules);
    } else if ((key == "empty" || key == "presets") && item.is_array()) {
      rewritten = rewrite_key_list(keys, collection_id, label, key, item.as_array());
    } else if ((key == "wrapColumns" || key == "subEntryColumns") && item.is_array()) {
      rewritten = rewrite_column_keys(keys, collection_id, item.as_array(), key);
    } else if (key == "elements" && item.is_object() && parent_key == "rule") {
      // Element names inside a rule are copied without being tested, so an element called "fields"
      // or "property" is not mistaken for one of the known places.
      json::Object elements;
      for (const auto& [element_key, element] : item.as_object())
        elements.emplace_back(element_key, rewrite_card_layout(keys, collection_id, element, label, "element"));
      rewritten = json::Value(std::move(elements));
    } else {
      rewritten = rewrite_card_layout(keys, collection_id, item, label, key);
    }
    out.emplace_back(key, std::move(rewritten));
  }
  return json::Value(std::move(out));
}

}  // namespace tw::importer
