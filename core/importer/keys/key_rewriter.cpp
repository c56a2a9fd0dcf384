/*
 * Turns a binding key into its current target by trying the lookup tables in a fixed order, and
 * records what happened. find_target holds that order and has no side effects; resolve_key adds
 * the note of changed keys, and rewrite_key adds the fallback to the key itself with a count. The
 * list functions build on rewrite_key. find_in_collection is a separate, narrower lookup that also
 * accepts display names and leaves all logging to its caller.
 */
#include "core/importer/keys/key_rewriter.h"

#include <array>
#include <functional>
#include <utility>

#include "core/core-pure/view_filters_fold.h"
#include "core/schema/unicode_text.h"

namespace tw::importer {
namespace {

// Built-in names, compared byte for byte before any table: a v1 property whose binding key is
// one of them can never be reached through that key.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kBuiltinNames = {{
    {"name", "@title"},
    {"__name__", "@title"},
    {"__title__", "@title"},
    {"__date__", "@date"},
    {"event_at", "@date"},
    {"entryDate", "@date"},
    {"__none__", "@none"},
    {"__icon__", "@icon"},
    {"__emoji__", "@icon"},
    {"createdAt", "@createdAt"},
    {"created_at", "@createdAt"},
    {"__created_at__", "@createdAt"},
    {"updatedAt", "@updatedAt"},
    {"updated_at", "@updatedAt"},
    {"__updated_at__", "@updatedAt"},
    {"__parent__", "@parent"},
    {"__summary__", "@childrenSummary"},
    {"__collection__", "@collection"},
}};

std::optional<std::string> builtin_target(std::string_view key) {
  for (const auto& [name, target] : kBuiltinNames) {
    if (name == key) return std::string(target);
  }
  return std::nullopt;
}

// Returns a pointer into the table, or null when the pair is missing; it stays good only while
// that entry is in the table.
const std::string* find_scoped(const std::unordered_map<ScopedKey, std::string, ScopedKeyHash>& table,
                               std::string_view scope, std::string_view key) {
  auto it = table.find(ScopedKey{std::string(scope), std::string(key)});
  return it == table.end() ? nullptr : &it->second;
}

// The first match wins, so the order of the steps is part of the result. Property ids found on the
// way pass through special_target, so even a current id can change, to "@title" for instance.
std::optional<std::string> find_target(const KeyTables& keys, const std::optional<std::string>& collection_id,
                                       std::string_view key) {
  if (auto builtin = builtin_target(key)) return builtin;
  if (keys.property_collection.contains(std::string(key))) return special_target(keys, key);
  if (key.starts_with("binding_")) {
    // The prefix is 8 characters long: "binding_p_status" leaves "p_status", which becomes
    // "p-status". If that is no known property, the steps below go on with the original key.
    std::string rest(key.substr(8));
    for (char& c : rest) {
      if (c == '_') c = '-';
    }
    if (keys.property_collection.contains(rest)) return special_target(keys, rest);
  }
  if (collection_id) {
    if (const std::string* id = find_scoped(keys.binding_by_collection, *collection_id, key))
      return special_target(keys, *id);
    if (const std::string* id = find_scoped(keys.catalog_binding, *collection_id, key))
      return special_target(keys, *id);
    // Within a collection the search ends here; a catalogue id that belongs only to another
    // collection is not borrowed from it.
    return std::nullopt;
  }
  auto it = keys.catalog_properties.find(key);
  // A catalogue id made into two or more properties is ambiguous without a collection, so it
  // counts as not found.
  if (it != keys.catalog_properties.end() && it->second.size() == 1) return special_target(keys, it->second.front());
  return std::nullopt;
}

}  // namespace

// The second hash is mixed with shifted copies of the first, so the result depends on which text
// is the scope and which the key, unlike a plain XOR of the two.
size_t ScopedKeyHash::operator()(const ScopedKey& k) const noexcept {
  const size_t a = std::hash<std::string>{}(k.scope);
  const size_t b = std::hash<std::string>{}(k.key);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

std::optional<std::string> resolve_key(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                       std::string_view key) {
  auto target = find_target(keys, collection_id, key);
  // A key that is already its own target is a success but not a change, so it is not recorded.
  if (target && *target != key) keys.rewritten_keys.emplace(key);
  return target;
}

std::string special_target(const KeyTables& keys, std::string_view property_id) {
  auto it = keys.special_bindings.find(std::string(property_id));
  return it == keys.special_bindings.end() ? std::string(property_id) : it->second;
}

std::string rewrite_key(KeyRewriter& keys, const std::optional<std::string>& collection_id, std::string_view key,
                        std::string_view label) {
  if (auto target = resolve_key(keys, collection_id, key)) return std::move(*target);
  auto it = keys.unmatched.find(label);
  // The label's counter is created at its first miss. The count is of occurrences, so the same
  // missing key met twice adds 2.
  if (it == keys.unmatched.end()) it = keys.unmatched.emplace(std::string(label), 0).first;
  ++it->second;
  return std::string(key);
}

void note_rewrite(KeyLog& log, std::string_view where, std::string_view from, std::string_view to) {
  if (from == to) return;
  log.rewrites.push_back(KeyRewrite{std::string(where), std::string(from), std::string(to)});
}

// Binding keys are compared exactly as written, and only the display-name attempt trims and
// lower-cases: " Status " can match the name "status" but not a binding key "status".
std::optional<std::string> find_in_collection(const KeyTables& keys, std::string_view collection_id,
                                              std::string_view key) {
  if (const std::string* id = find_scoped(keys.binding_by_collection, collection_id, key))
    return special_target(keys, *id);
  const std::string name = pure::lower_text(schema::trim_unicode_space(key));
  if (const std::string* id = find_scoped(keys.property_by_name, collection_id, name))
    return special_target(keys, *id);
  return std::nullopt;
}

void push_column_once(std::unordered_set<std::string>& seen, const KeyTables& keys, std::string_view key,
                      json::Array& out) {
  auto named = keys.property_names.find(std::string(key));
  // A target without a known display name stands for itself, so it is only dropped when the same
  // text comes again, or when another column's display name equals it.
  std::string canonical = named == keys.property_names.end() ? std::string(key) : named->second;
  if (!seen.insert(std::move(canonical)).second) return;
  // The column gets the key, not the display name that was used for the comparison.
  out.emplace_back(std::string(key));
}

// Keeps length and positions: repeated targets are not removed here, and changes are not added to
// `rewrites`.
json::Array rewrite_view_columns(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                 std::span<const json::Value> values) {
  json::Array out;
  out.reserve(values.size());
  for (const auto& v : values) {
    out.push_back(v.is_string() ? json::Value(rewrite_key(keys, collection_id, v.as_string(), "view column"))
                                : v);
  }
  return out;
}

json::Array rewrite_key_list(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                             std::string_view label, std::string_view place, std::span<const json::Value> values) {
  json::Array out;
  out.reserve(values.size());
  for (const auto& v : values) {
    // Non-string items keep their place, so the result lines up with the input one to one.
    if (!v.is_string()) {
      out.push_back(v);
      continue;
    }
    // A key without a target comes back unchanged, so it is counted under `label` but leaves no
    // entry under `place`.
    std::string target = rewrite_key(keys, collection_id, v.as_string(), label);
    if (target != v.as_string()) note_rewrite(keys, place, v.as_string(), target);
    out.emplace_back(std::move(target));
  }
  return out;
}

}  // namespace tw::importer
