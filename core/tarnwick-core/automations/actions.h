// The two actions behind an automation's value and tag steps on one entry: the set action, which
// makes a property hold a JSON value in the form its kind stores, and the tag action, which adds
// or removes one member of a tags, relation or media property. Both write through the step
// commands and give whether the stored state changed. What a failing action wrote before it
// failed stays until the caller's savepoint rolls it back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/automations/step_commands.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::json {
class Value;
}

namespace tw::core::automations {

// By the property's kind: a document or grid gets the value's text as markdown (empty for null);
// tags get the value's texts resolved to tags of the property, missing ones created; relation and
// media get the texts as member ids; formula and children refuse; every other kind gets its value
// row, converted to the kind (null clears it).
Result<bool> set_property_value(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                                const PropertyRow& property, const json::Value& value);
// Adds (`add`) or removes the member the value's text names. For tags the text is a tag id or
// name (created when adding); for relation and media it is the member id as written. Adding a
// member that is there or removing one that is not changes nothing. The property's single-value
// setting is not looked at.
Result<bool> add_or_remove_member(OpenWrite& write, CommandCounter& counter, std::string_view entry_id,
                                  const PropertyRow& property, const json::Value& value, bool add);

// The texts of a value: none for null, a text itself, one per element of a list that is not null
// (texts as they are, others by their condition text), any other value its condition text.
std::vector<std::string> value_texts(const json::Value& value);

}  // namespace tw::core::automations
