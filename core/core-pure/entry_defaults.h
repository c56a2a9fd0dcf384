// The starting values of a new entry: properties' default values (fixed or dynamic) and the
// title, icon and values of a preset.
//
// A fixed default is a JSON value read like any value given for the property; a dynamic default
// ({"expr": text}) is evaluated in the time context of the write, before the entry exists.
// resolve_preset never fails as a whole: it collects its problems in order (the preset's title,
// then its unknown keys in key order, then the properties in property order) and still gives the
// values it could make; the caller decides whether a problem stops the new entry. Pure.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"
#include "core/core-pure/value_input.h"
#include "core/json/value.h"

namespace tw::pure {

// A preset of a collection's settings, as far as new entries use it.
struct Preset {
  std::optional<std::string> icon;
  // Starting values by key: property ids, "@title" and "@icon"; in key byte order.
  std::map<std::string, tw::json::Value, std::less<>> values;
};

// The starting title, icon and values of a new entry.
struct PresetValues {
  std::vector<std::string> problems;
  std::vector<std::pair<std::string, ValueInput>> values;  // by property id, in property order
  std::optional<std::string> title;
  std::optional<std::string> icon;
};

// A default setting (or a preset's value) as the value to store for a property: a dynamic
// default is evaluated for the property's kind, all-day when the property takes no time of day;
// any other value is read by value_input_from_json.
ValueInputResult default_input(const ReadProperty& property, const tw::json::Value& value,
                               const TimeContext& context);

// The property's "default" setting as the value to store; nothing without one.
ValueInputResult property_default_input(const ReadProperty& property, const TimeContext& context);

// The starting values of a new entry of a collection whose properties are given in order. The
// properties in `given` are left to the caller; formula and children properties take no value.
PresetValues resolve_preset(std::span<const ReadProperty* const> properties, const Preset* preset,
                            const std::set<std::string, std::less<>>& given, const TimeContext& context);

}  // namespace tw::pure
