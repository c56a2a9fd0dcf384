// Stable entries of scheduled runs. One scheduled slot may run on several of the person's
// devices, whose work meets later through sync; so that a createEntry step of a slot makes the
// same rows everywhere, its entries get ids, a clock and times derived from the automation, the
// day and the step alone. The seed carries that identity; the stamped creations open this
// thread's created-tags list, run the creation with the seed and then restamp every row it made.
// Without a seed they only run the creation (random ids, the clocks the commands wrote).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/time_context.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/automations/create_entry.h"
#include "core/tarnwick-core/automations/step_commands.h"
#include "core/tarnwick-core/commands/entry_commands.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/settings/preset.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::automations {

struct EntrySeed {
  std::string key_text;  // "automation:{automation id}:{day}:{step path}"
  std::string clock;     // the day start as an HLC, counter 0, device "automation"
  int64_t day_start = 0;      // first millisecond of the day in the automation's zone
  int64_t scheduled_for = 0;  // the slot's time: the rows' created and updated times
  bool operator==(const EntrySeed&) const = default;
};

// The seed of one createEntry step of a slot.
EntrySeed stable_entry_id(std::string_view automation_id, std::string_view day_text, std::string_view step_path,
                          pure::CivilDate day, const pure::TimeZone& zone, int64_t scheduled_for);
// The id the seed gives its entry, and its n-th sub-item (from 0).
std::string seeded_entry_id(const EntrySeed& seed);
std::string seeded_child_id(const EntrySeed& seed, size_t n);

// create_from_preset and create_from_values (presets.h), stamped when a seed is given.
Result<std::vector<std::string>> create_from_preset_stamped(OpenWrite& write, CommandCounter& counter,
                                                            const CollectionRow& collection, const Preset& preset,
                                                            const EntryDate& date, const pure::TimeZone& zone,
                                                            const ValueMap& values,
                                                            const std::optional<std::string>& title,
                                                            const std::optional<EntrySeed>& seed);
Result<std::string> create_from_values_stamped(OpenWrite& write, CommandCounter& counter,
                                               const CollectionRow& collection, const ValueMap& values,
                                               const EntryDate& date, const pure::TimeZone& zone,
                                               const std::optional<std::string>& title,
                                               const std::optional<EntrySeed>& seed);

// Rewrites the clock columns and times of the entries the write created from position `from` of
// its list of created entries on (with their values and members), and of the tags in
// `created_tags` (with their property links), to the seed's clock and scheduled time.
Result<void> restamp_created_rows(OpenWrite& write, size_t from, const std::vector<std::string>& created_tags,
                                  const EntrySeed& seed);

// Members an entry must hold in one property (all of them); no ids always holds.
struct MemberCondition {
  std::string property_id;
  std::vector<std::string> member_ids;
};
// The title of the first live entry of the collection dated within [from, to] (both inclusive,
// UTC ms), in date order, that meets every condition; none when there is none.
Result<std::optional<std::string>> find_entry_on_day(Connection& conn, std::string_view collection_id, int64_t from,
                                                     int64_t to, const std::vector<MemberCondition>& conditions);

}  // namespace tw::core::automations
