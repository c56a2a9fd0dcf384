/*
 * Starts from the default object and lays the stored members over it, so text that cannot be used
 * simply leaves the default standing.
 */
#include "core/schema/settings/settings_version.h"

#include "core/json/tree.h"

namespace tw::schema {

json::Value settings_object_with_version(std::string_view stored) {
  json::Value out(json::Object{});
  out.set("version", json::Value(uint64_t{1}));
  if (stored.empty()) return out;
  auto tree = json::Tree::parse(stored);
  if (!tree) return out;
  const json::Value value = tree->to_value(tree->root());
  if (!value.is_object()) return out;
  // This has to follow the default so that a stored version of 3 replaces the 1.
  for (const auto& [k, v] : value.as_object()) out.set(k, v);
  return out;
}

}  // namespace tw::schema
