// The one-line summary of a batch that a question for the person shows: how many entries are
// added to or changed in which collection, what goes to the Trash and what else changes, at most
// three sentences and then a count of the rest. Names are looked up inside the open write; a
// lookup that fails only makes the summary vaguer, never the write fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The summary; "Undo an earlier change" for an empty batch.
std::string batch_summary(Connection& conn, const std::vector<Command>& commands);
// The sentence for a setting write (`removal`: the setting is deleted).
std::string setting_change_summary(std::string_view key, bool removal);
// The collection's name, or none when it cannot be read.
std::optional<std::string> collection_name(Connection& conn, std::string_view collection_id);

}  // namespace tw::core
