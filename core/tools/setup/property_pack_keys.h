// The slugs and pack keys that make_setup gives a collection's properties while it packs them.
// A pack names everything by key, never by id: a collection by "@pack:c:<slug>", a property by
// "@pack:p:<collection slug>/<property slug>". Slugs are unique within their scope (collections
// among the pack's collections, properties within their collection); a clash takes "-2", "-3",
// and so on (unique_key_with_counter of pack_refs.h). None of these can fail.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/model/rows.h"
#include "core/tools/setup/pack_refs.h"

namespace tw::tools {

// What property_pack_keys gives for one property: the row packed (borrowed from the caller's
// list) and its slug within the collection.
struct PackPropertyPair {
  const core::PropertyRow* property = nullptr;
  std::string slug;
};

// For each property in order: its slug, unique_key_with_counter of its name among `taken` (the
// slugs already given in this collection: a new, empty set for each collection), and its key
// "@pack:p:<collection_slug>/<slug>" entered into `pack_keys` under the property's id (a later
// entry under the same id replaces the earlier one). One pair per property, in the same order.
std::vector<PackPropertyPair> property_pack_keys(std::span<const core::PropertyRow* const> properties,
                                                 std::string_view collection_slug, std::set<std::string>& taken,
                                                 std::map<std::string, std::string>& pack_keys);
std::vector<PackPropertyPair> property_pack_keys(std::span<const core::PropertyRow> properties,
                                                 std::string_view collection_slug, std::set<std::string>& taken,
                                                 std::map<std::string, std::string>& pack_keys);

}  // namespace tw::tools
