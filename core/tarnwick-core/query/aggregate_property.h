// Which property an aggregate, compare or trend query computes on: resolved by id or name among
// the scope's properties (or a global collection's own field), refused when it is closed to an
// AI reader or holds no numbers, with the unit the answer carries.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/query.h"
#include "core/tarnwick-core/read/read_rows.h"

namespace tw::core {

struct CheckedProperty {
  std::optional<std::string> id;  // none: the function counts entries
  std::optional<std::string> unit;
};

Result<CheckedProperty> check_aggregate_property(const ReadRows& rows, const Actor& caller,
                                                 const std::vector<std::string>& collection_ids, bool global,
                                                 const std::optional<std::string>& property, AggFn fn);

}  // namespace tw::core
