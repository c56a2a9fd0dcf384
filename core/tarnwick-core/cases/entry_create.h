// Making a new entry: the createEntry operation, and the filling of a new entry the way its
// collection asks (default values, a default title, default sub-entries).
//
// create_entry checks the payload against the data, the rules and the caller before it writes
// any row; then it writes the entry and, for a new entry made by any caller but the importer,
// its defaults. A default that cannot be used never fails the command: it becomes a
// "defaultNotUsed" or "defaultChildSkipped" problem of the write. Default sub-entries are made
// by create_entry itself, with a preset, so they pass exactly the checks of a hand-made entry;
// their ids derive from the parent's id and their place, so every device makes the same ones.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/entry_commands.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::pure {
struct Preset;
}

namespace tw::core {

struct OpenWrite;

// The whole createEntry operation. `preset` is given only when a default sub-entry is made.
Result<void> create_entry(OpenWrite& write, uint32_t index, const CreateEntry& payload, const pure::Preset* preset);

// The title of a new entry that came without one: the collection's titleDefault (a text, or
// {"expr": text} evaluated at the entry's date in the system's zone); the empty text, with a
// "defaultNotUsed" problem, when it gives no usable title.
std::string default_title(OpenWrite& write, uint32_t index, std::string_view entry_id, const CollectionRow& collection,
                          int64_t date_start);

// Makes the default sub-entries that the children properties among `properties` (the
// collection's live properties, in order) ask for, under the new entry `entry_id` with its date.
// A sub-entry's own failure fails the command.
Result<void> make_default_children(OpenWrite& write, uint32_t index, std::string_view entry_id,
                                   const std::vector<PropertyRow>& properties, const EntryDate& date);

}  // namespace tw::core
