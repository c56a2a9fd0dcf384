// Schedule clashes: two switched-on scheduled automations that make matching entries in one
// collection on the same days. A createEntry step skips its day when the collection already
// holds a matching entry that day, so only the one that runs first makes its entry and the
// other quietly skips. The listings warn both, naming the other, the kind of entry and the days.
//
// The check mirrors the run: for each createEntry step it works out which tags the entry it
// makes would carry and which tags its day check looks for. It reads and never writes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::automations {

struct Automation;

// Tag ids by tags-property id. A label no tag of the property carries is "label:" and the label
// trimmed and lower-cased, so two steps naming one unknown label compare equal.
using TagMap = std::map<std::string, std::set<std::string>, std::less<>>;

// One createEntry step of an automation.
struct CreationPlan {
  bool guarded = false;  // the day check is on: unlessExists is anything but exactly false
  TagMap conditions;     // what the day check looks for (when guarded)
  TagMap made;           // the tags the entry it makes would carry
  bool operator==(const CreationPlan&) const = default;
};

// Weekdays as a 7-bit set: bit 0 Monday ... bit 6 Sunday.
using DaySet = uint8_t;
inline constexpr DaySet kAllDays = 0x7f;

// One automation that can clash.
struct ClashCandidate {
  std::string key;
  std::string name;
  std::string collection_id;
  std::string collection_name;
  std::string timezone;
  std::vector<CreationPlan> plans;  // in the order the steps are visited
  DaySet days = kAllDays;
  bool operator==(const ClashCandidate&) const = default;
};

// One warning for one automation: the other automation and the sentence.
struct AutomationClash {
  std::string key;
  std::string name;
  std::string message;  // Clashes with "{}": both make {} {}; only one runs.
  bool operator==(const AutomationClash&) const = default;
};

// Clashes by the setting key of the automation they warn; one without clashes has no entry.
using ClashMap = std::map<std::string, std::vector<AutomationClash>, std::less<>>;

// Over the automations of one listing, in their order, inside the caller's read transaction.
// Collections are read once per call. Gives the first read error.
Result<ClashMap> find_automation_clashes(Connection& conn, std::span<const Automation> automations);

// "Mondays", ..., "Sundays" for the set bits, Monday first.
std::vector<std::string> weekday_plurals(DaySet days);

// The id of the property's tag with this label, else "label:" and the label trimmed and
// lower-cased.
Result<std::string> tag_id_for_label(Connection& conn, std::string_view tags_property_id, std::string_view label);

// {"key", "name", "message"}.
json::Value automation_clash_value(const AutomationClash& clash);

}  // namespace tw::core::automations
