// The rules the property commands share: a property's name (not blank, not starting with "@",
// unique without case among the live properties of its collection), a configuration that suits
// the kind, the tag options a tags property offers, and the name a property gets back when it
// leaves the Trash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class Writer;

// Nothing, or the invalid / alreadyExists error for `name`; `own_id` is left out of the
// duplicate test.
Result<void> check_property_name(Connection& conn, std::string_view collection_id, std::string_view name,
                                 std::string_view own_id);

// Nothing, or the invalid error of the first configuration key that does not suit `kind`.
Result<void> check_property_config(PropertyKind kind, const PropertyConfig& config);

// The invalid error for a configuration key that does not suit the kind.
EngineError config_key_refusal(PropertyKind kind, std::string_view key);

// Makes `tag_ids`, in that order, the tag options of the property: options no longer listed are
// deleted, every listed one is written again with a fresh order key. A missing tag refuses
// before anything is written.
Result<void> write_tag_options(Writer& writer, std::string_view property_id, const std::vector<std::string>& tag_ids);

// The stored name, or the first of "name 2", "name 3", ... that no other live property of the
// collection has, compared without case.
Result<std::string> restore_name(Connection& conn, std::string_view collection_id, std::string_view name,
                                 std::string_view own_id);

}  // namespace tw::core
