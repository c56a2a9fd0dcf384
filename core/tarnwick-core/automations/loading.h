// Loading automations from their setting rows, with `made_by_you` from the authorship check, in
// the caller's transaction and on the caller's connection. Loading never writes.
#pragma once

#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/automations/document.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::automations {

// Every automation in ascending key order; rows that are no automation (no object, deleted) are
// passed over. A storage error gives no partial list.
Result<std::vector<Automation>> read_setting_range(Connection& conn);

// The automation of one setting key: notFound ("No automation with id {key}.") when no row has the
// key; invalid ("Settings document \"{key}\" is not an automation.") when its document is none.
Result<Automation> load_automation(Connection& conn, std::string_view key);

}  // namespace tw::core::automations
