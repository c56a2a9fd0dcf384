// The mark of the built-in fields and keys ("@childrenSummary", ...): names that begin with "@"
// are the system's own and never a property's.
#pragma once

#include <string_view>

namespace tw::schema {

// Whether `text` begins with "@"; the empty text does not.
constexpr bool starts_with_at(std::string_view text) { return text.starts_with('@'); }

}  // namespace tw::schema
