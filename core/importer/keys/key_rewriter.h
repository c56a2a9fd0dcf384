// The resolver of the older app's binding keys. v1 documents (views, card layouts, rules,
// formulas, presets, chart panels, automations) name a property by a binding key, a catalogue
// property id, a current property id, a "binding_" form of an id or a built-in name such as
// "name"; the current model names it by property id, or a built-in field by an @-name
// ("@title", "@date", ...). One KeyRewriter is built per import (or per repair) from the lookup
// tables of the conversion's passes (KeyTables) and is then only read, but for its three logs
// (KeyLog): the changes made, the keys left without a target per label, and the keys that got a
// target.
//
// Single-threaded, like the whole conversion: callers hold it by a mutable reference while they
// rewrite and read its logs afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json/value.h"

namespace tw::importer {

// A key within one collection: (collection id, binding key, property id or lower-cased name).
struct ScopedKey {
  std::string scope;
  std::string key;
  bool operator==(const ScopedKey&) const = default;
};
struct ScopedKeyHash {
  size_t operator()(const ScopedKey& k) const noexcept;
};

// One change made to a document: where (the field or list), the old text and the new one.
struct KeyRewrite {
  std::string where;
  std::string from;
  std::string to;
  bool operator==(const KeyRewrite&) const = default;
};

// The lookups, filled while the resolver is built and only read once rewriting starts.
struct KeyTables {
  // Every property the import creates -> its collection; the keys are the known property ids.
  std::unordered_map<std::string, std::string> property_collection;
  // v1 properties that became an entry's title or date: property id -> "@title" or "@date".
  std::unordered_map<std::string, std::string> special_bindings;
  // (collection id, binding key) -> property id.
  std::unordered_map<ScopedKey, std::string, ScopedKeyHash> binding_by_collection;
  // (collection id, v1 catalogue property id) -> the property standing for it there.
  std::unordered_map<ScopedKey, std::string, ScopedKeyHash> catalog_binding;
  // (collection id, lower-cased display name) -> property id.
  std::unordered_map<ScopedKey, std::string, ScopedKeyHash> property_by_name;
  // Lower-cased collection name -> collection id.
  std::unordered_map<std::string, std::string> collection_by_name;
  std::unordered_set<std::string> collection_ids;
  // Collection id -> the collections holding its entries' children, in the conversion's order.
  std::unordered_map<std::string, std::vector<std::string>> child_collections;
  // Property id -> lower-cased display name.
  std::unordered_map<std::string, std::string> property_names;
  // v1 catalogue property id -> every property made from it.
  std::map<std::string, std::vector<std::string>, std::less<>> catalog_properties;
};

// What rewriting leaves behind.
struct KeyLog {
  std::vector<KeyRewrite> rewrites;                     // in the order the changes were made
  std::map<std::string, uint64_t, std::less<>> unmatched;  // label -> keys kept for want of a target
  std::set<std::string, std::less<>> rewritten_keys;    // v1 keys that got a target other than themselves
};

// A function that takes the whole resolver reads its tables and appends to its log; one that
// only looks up takes `const KeyTables&`, one that only logs takes `KeyLog&`.
struct KeyRewriter : KeyTables, KeyLog {};

// The target of a key within a collection (none: a document of no collection): a built-in
// name's @-name first, then a known property id, its "binding_" form, the collection's binding
// keys and catalogue ids, or (without a collection) a catalogue id made into exactly one
// property. A found target other than the key is added to `rewritten_keys`.
std::optional<std::string> resolve_key(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                       std::string_view key);
// "@title"/"@date" for a property that became the title or date, else the id itself.
std::string special_target(const KeyTables& keys, std::string_view property_id);
// The target, or the key itself when it has none, counted under `label` in `unmatched`.
std::string rewrite_key(KeyRewriter& keys, const std::optional<std::string>& collection_id, std::string_view key,
                        std::string_view label);
// Logs a change; equal texts log nothing.
void note_rewrite(KeyLog& log, std::string_view where, std::string_view from, std::string_view to);
// The key among one collection's binding keys, else its display names (trimmed, lower case).
std::optional<std::string> find_in_collection(const KeyTables& keys, std::string_view collection_id,
                                              std::string_view key);
// Appends `key` to `out` unless a column of the same display name (or, without one, the same
// key) is in `seen` already.
void push_column_once(std::unordered_set<std::string>& seen, const KeyTables& keys, std::string_view key,
                      json::Array& out);
// Each string element resolved within the collection (label "view column"); other elements kept.
json::Array rewrite_view_columns(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                 std::span<const json::Value> values);
// As rewrite_view_columns with the caller's label; every changed string is logged under `place`.
json::Array rewrite_key_list(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                             std::string_view label, std::string_view place, std::span<const json::Value> values);

}  // namespace tw::importer
