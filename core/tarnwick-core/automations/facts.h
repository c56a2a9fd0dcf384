// The facts of one entry that automation rules judge: a flat map of its title (under "@title")
// and its property values keyed by property id, each value in one JSON form per property kind.
// Properties without a value have no fact. While an automation the person did not make runs on
// this thread (the AI-limits mark, privacy/privacy_gate.h `in_automation`), properties closed to
// AI are left out, so such an automation cannot see them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::automations {

inline constexpr std::string_view kTitleFactKey = "@title";

using EntryFacts = std::map<std::string, json::Value, std::less<>>;

// The facts of an entry from its rows. `properties` in their order; `values` and `members` of the
// entry in any order (members are ordered by their order_key here). `ai_limits` leaves out the
// properties closed to AI.
EntryFacts build_entry_facts(std::string_view title, std::span<const PropertyRow> properties,
                             std::span<const ValueRow> values, std::span<const ValueMemberRow> members,
                             bool ai_limits);

// The same read from storage in the caller's transaction, with the thread's AI-limits mark.
Result<EntryFacts> read_entry_facts(Connection& conn, const EntryRow& entry, std::span<const PropertyRow> properties);

// The live properties of a collection (not in the Trash), in order_key order.
Result<std::vector<PropertyRow>> list_collection_properties(Connection& conn, std::string_view collection_id);

// The text of an instant as facts and step values hold it: RFC 3339 in UTC,
// "2025-03-07T12:34:56.789Z". Steps that write "now" use the same form.
std::string fact_time_text(int64_t instant_ms);

}  // namespace tw::core::automations
