// Taking a composite row key apart: the keys of value, document, member and property-tag rows
// join their ids with ':' (model/row_change.h builds them).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/schema/error.h"

namespace tw::core {

// The text before the key's first ':' and everything after it (which may hold further colons;
// either part may be empty). A key without a colon is the internal error "Bad row key {key}.".
Result<std::pair<std::string, std::string>> split_row_key(std::string_view key);

}  // namespace tw::core
