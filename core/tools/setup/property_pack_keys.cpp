/*
 * Turns a collection's properties into slugs and enters the matching "@pack:p:" reference for each
 * under its id. The overload for rows builds a list of pointers and hands it to the overload for
 * pointers, which does the work.
 */
#include "core/tools/setup/property_pack_keys.h"

#include <fmt/format.h>

namespace tw::tools {

std::vector<PackPropertyPair> property_pack_keys(std::span<const core::PropertyRow* const> properties,
                                                 std::string_view collection_slug, std::set<std::string>& taken,
                                                 std::map<std::string, std::string>& pack_keys) {
  std::vector<PackPropertyPair> pairs;
  pairs.reserve(properties.size());
  for (const core::PropertyRow* property : properties) {
    std::string slug = unique_key_with_counter(property->name, taken);
    // The reference is formatted before the slug is moved into the pair; the other way round it
    // would read a moved-from string.
    pack_keys.insert_or_assign(property->id, fmt::format("@pack:p:{}/{}", collection_slug, slug));
    pairs.push_back({property, std::move(slug)});
  }
  return pairs;
}

std::vector<PackPropertyPair> property_pack_keys(std::span<const core::PropertyRow> properties,
                                                 std::string_view collection_slug, std::set<std::string>& taken,
                                                 std::map<std::string, std::string>& pack_keys) {
  std::vector<const core::PropertyRow*> rows;
  rows.reserve(properties.size());
  // The pointers lead to the caller's rows, not to this temporary list, so the pairs returned stay
  // valid after it is gone.
  for (const core::PropertyRow& property : properties) rows.push_back(&property);
  return property_pack_keys(rows, collection_slug, taken, pack_keys);
}

}  // namespace tw::tools
