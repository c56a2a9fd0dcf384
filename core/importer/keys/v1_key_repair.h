// Mending the v1 binding keys an import left in the card layouts of the current data, at any
// time after the import. The resolver is rebuilt from the current collections, properties and
// entries and from the copies of the v1 property tables the import stored as the settings
// "Import/propertyBindings" and "Import/propertyCatalog"; every card layout of every collection
// not in the Trash (its own, each view's cards and "layout" option, its child columns) goes
// through the rewriting and the layout checks again. Global collections are only reported: a v1
// key there names a property in each of their collections. Reads only the given account and
// never fails; the caller applies the updates, when asked to, as one change group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/query/account_snapshot.h"
#include "core/tarnwick-core/settings/collection_settings.h"

namespace tw::importer {

inline constexpr std::string_view kGlobalCollectionKeyLeft =
    "a global collection's v1 key names a property in each of its collections: left as it is";

// One change. `place` is "cardLayout", "view " + the view's name, or "childColumns"; `what` is
// the field or list the key stood in.
struct RepairFix {
  std::string collection_id;
  std::string collection;
  std::string place;
  std::string what;
  std::string from;
  std::string to;
  bool operator==(const RepairFix&) const = default;
};

// One key that stays. A global collection's is named "global " + its name.
struct RepairLeft {
  std::string collection;
  std::string place;
  std::string key;
  std::string why;
  bool operator==(const RepairLeft&) const = default;
};

// The whole new settings of a collection that received at least one fix.
struct CollectionUpdate {
  std::string collection_id;
  core::CollectionSettings settings;
  bool operator==(const CollectionUpdate&) const = default;
};

struct RepairResult {
  std::vector<RepairFix> fixes;            // collection by collection
  std::vector<CollectionUpdate> updates;   // in the order of the fixes
  std::vector<RepairLeft> left;            // collections first, then global collections
  bool v1_record = false;                  // "Import/propertyBindings" holds at least one row
  bool operator==(const RepairResult&) const = default;
};

RepairResult repair_v1_keys(const core::AccountSnapshot& account);

}  // namespace tw::importer
