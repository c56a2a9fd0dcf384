// Property values from tool arguments turned into write commands: each value checked against
// its property's kind, missing tags created, relation targets found by id, link or title, and
// the members to add or remove worked out against the entry's current ones. Nothing is written
// here; the tool commits the commands as one change, and any failure gives one error and no
// commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/values/value_words.h"

namespace tw::tools {

// The commands that set each (property name or id, value) pair on the entry of `collection`.
// `current` holds the entry's fields when it exists (update_entry), none for a new entry.
Result<std::vector<core::Command>> values_to_commands(ToolContext& ctx, const core::CollectionRow& collection,
                                                      std::string_view entry_id, const ValuePairs& pairs,
                                                      const std::vector<core::FieldValue>* current,
                                                      const std::optional<std::string>& tz);

// set_relation: the targets' ids, then the members to add (and, unless appending, to remove).
Result<std::vector<core::Command>> relation_commands(ToolContext& ctx, const core::EntryView& entry,
                                                     const core::PropertyRow& property, const json::Array& targets,
                                                     bool append);

// Entry ids of relation targets, in item order, repeats kept: ids and links as given (any UUID
// form as the hyphenated lower-case id, unlooked-up; the engine checks the entry when the
// commands apply), titles found in the relation's target collections.
Result<std::vector<std::string>> resolve_relation_targets(ToolContext& ctx, const core::PropertyRow& property,
                                                          const json::Array& items);

// Removals of the current members not among the new ones (unless appending), then additions of
// the new ones not already members (every new one when appending).
std::vector<core::Command> member_commands(std::string_view entry_id, const core::PropertyRow& property,
                                           core::MemberKind kind, const std::vector<std::string>& new_ids,
                                           const std::vector<std::string>& current_ids, bool append);

// The "id" texts of the items of the entry's current value of the property.
std::vector<std::string> current_member_ids(const std::vector<core::FieldValue>* current, std::string_view property_id);

}  // namespace tw::tools
