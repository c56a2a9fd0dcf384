// A v1 row's loose banner columns (of a collection, global view, folder or entry) gathered
// into one Banner settings document.
#pragma once

#include <optional>

#include "core/json/value.h"
#include "core/tarnwick-core/settings/banner.h"

namespace tw::importer {

// Version 1 with the members the row sets; none when it sets none of them.
std::optional<core::Banner> banner_from_v1_row(const json::Value& document);

}  // namespace tw::importer
