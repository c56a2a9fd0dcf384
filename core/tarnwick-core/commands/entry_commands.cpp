/*
 * Hands an EntryDate to the shared JSON writers, for compact text or a json::Value tree.
 */
#include "core/tarnwick-core/commands/entry_commands.h"

#include "core/tarnwick-core/commands/commands_json.h"

namespace tw::core {

std::string entry_date_to_json(const EntryDate& date) { return json::to_json(date); }

json::Value entry_date_to_value(const EntryDate& date) { return json::to_value(date); }

}  // namespace tw::core
