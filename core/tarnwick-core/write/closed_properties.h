// Properties closed to AI: a property whose stored configuration has `noAi` set. Callers that act
// for an AI must not learn what such a property holds; the write path strips the values,
// members, property tags and documents of closed properties from what it hands back to them,
// and the read side finds closed properties and the tags only they use.
//
// The reads run on the connection they are given, inside the caller's transaction or in
// autocommit, and see both files through the joined views.
#pragma once

#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

struct PropertyConfig;

// The ids of every closed property, in row order.
Result<std::vector<std::string>> closed_property_ids(Connection& conn);

// Whether at least one closed property exists.
Result<bool> has_closed_properties(Connection& conn);

// The tags that closed properties use (as property tags or tag values) and no open property
// uses the same ways, leaving out every tag a collection lists.
Result<std::vector<std::string>> closed_only_tags(Connection& conn);

// Every field back to its default but `version`; `noAi` true. Kept keys go too.
void redact_closed_property_config(PropertyConfig& config);

// Drops the value, member, property-tag and document changes of the closed properties, keeping
// the order of the rest, and redacts the configuration of every closed property a Property
// change carries.
void strip_closed_from_changes(std::vector<RowChange>& changes, const std::vector<std::string>& closed_ids);

}  // namespace tw::core
