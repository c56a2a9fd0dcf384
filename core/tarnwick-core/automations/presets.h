// The two ways a createEntry step of a scheduled or manual run makes its entry: from a preset of
// the collection (its values, document blocks, behaviour and sub-items) or from plain values.
// Both build an EntrySpec for create_entry; the preset creation also makes the preset's sub-items
// as child entries and teaches the preset the category tag its first use created. With a seed
// the ids come out the same on every device. Callers go through the stamped forms
// (stable_entries.h), which add the stable clocks and times.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/automations/create_entry.h"
#include "core/tarnwick-core/automations/stable_entries.h"
#include "core/tarnwick-core/automations/step_commands.h"
#include "core/tarnwick-core/commands/entry_commands.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/settings/preset.h"

namespace tw::core::automations {

// A copy of the first preset whose id is exactly `id`.
std::optional<Preset> find_preset(const std::vector<Preset>& presets, std::string_view id);

// Makes the entry from the preset with the step's values over the preset's, then its sub-items
// (at most 20 per child). Gives the ids of sub-item collections that are missing or in the Trash,
// each once, in the order first met.
Result<std::vector<std::string>> create_from_preset(OpenWrite& write, CommandCounter& counter,
                                                    const CollectionRow& collection, const Preset& preset,
                                                    const EntryDate& date, const pure::TimeZone& zone,
                                                    const ValueMap& values, const std::optional<std::string>& title,
                                                    const EntrySeed* seed);
// Makes the entry from the step's values alone; gives its id.
Result<std::string> create_from_values(OpenWrite& write, CommandCounter& counter, const CollectionRow& collection,
                                       const ValueMap& values, const EntryDate& date, const pure::TimeZone& zone,
                                       const std::optional<std::string>& title, const EntrySeed* seed);

// The order key of the n-th sub-item of a creation (from 1): six digits with leading zeros.
std::string sub_item_order_key(size_t n);

}  // namespace tw::core::automations
