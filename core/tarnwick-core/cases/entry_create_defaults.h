// The starting values of a new entry as the engine writes them: the zone a new entry's dates and
// dynamic defaults are read in, the bridge from stored property rows to the pure library that
// computes defaults, and the writing of those defaults (value rows, members, documents) with a
// problem noted, instead of a failure, for each default that cannot be used.
//
// The defaults themselves (fixed values, {"expr": text} formulas, a preset's values, title and
// icon) are computed by the pure library (entry_defaults.h); this file only feeds it and stores
// what it gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/entry_defaults.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/entry_commands.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::core {

struct OpenWrite;

// The problem code and fix of a default that was not used.
inline constexpr std::string_view kDefaultNotUsed = "defaultNotUsed";

// The zone this computer runs in: TZ when it names a zone (an IANA name, or a POSIX rule), else
// the zone /etc/localtime links to, else the name in /etc/timezone; UTC when none is known.
pure::TimeZone system_time_zone();
// The same zone, read once per write: a batch of a thousand entries dates them all in one zone
// without asking the system a thousand times.
const pure::TimeZone& system_time_zone(OpenWrite& write);
// The named IANA zone when it is known, else the system's zone.
pure::TimeZone zone_or_system(const std::optional<std::string>& zone_name);
pure::TimeZone zone_or_system(OpenWrite& write, const std::optional<std::string>& zone_name);

// A stored property row as the pure library reads it (kind, name and the settings its defaults
// and formulas use).
pure::ReadProperty pure_property_of(const PropertyRow& property);
ValueData value_data_from_pure(pure::ValueData value);

// Notes a "defaultNotUsed" problem of the new entry: "A default value was not used. {text}".
void note_default_not_used(OpenWrite& write, uint32_t index, std::string_view entry_id, std::string_view text,
                           std::string_view fix);

// Writes the default values of a new entry: its collection's live properties in order, with
// the preset when a default sub-entry is made, evaluated at the entry's date in its zone. A value
// that cannot be stored (or that links a file the write's privacy actor may not read) is left
// out and noted as a "defaultNotUsed" problem; only storage errors end the command.
Result<void> write_default_values(OpenWrite& write, uint32_t index, std::string_view entry_id,
                                  const std::vector<PropertyRow>& properties, const pure::Preset* preset,
                                  const EntryDate& date);

}  // namespace tw::core
