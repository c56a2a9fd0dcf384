// The checks around each command of a write: execute_checked_command is the one entry through
// which a single command runs inside an open write, for the batches of the write path and for
// the commands an automation issues.
//
// Around the command's case it checks, in order: the settings documents, banners, property
// configuration and message meta the command carries (a caller other than the person and the
// importer, or a setup batch, may not add or change a field this version does not know); which
// collection holds the agents, noted before the case runs; after the case, the properties closed
// to AI and their values, members and documents; and the agents' Model and Effort. A failure
// ends the command; the checks write no rows. They read inside the open write, so they see the
// rows earlier commands of the batch and the command itself wrote.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {

// Runs the command's case (execute_command) between the checks.
Result<void> execute_checked_command(OpenWrite& write, uint32_t index, const Command& command);

// A Model or Effort property of the agents: by its fixed id, or by its name, trimmed, in any case.
bool is_model_or_effort_property(const PropertyRow& property);
// The same for the Model property alone.
bool is_agent_model_property(const PropertyRow& property);
// The fixed id of the agents' Model property.
inline constexpr std::string_view kAgentModelPropertyId = "4e3ea970-aa18-800f-8c70-7160cc05153a";

// The refusal of a property closed to AI: `who` is the caller's kind name or "an automation",
// `verb` what it tried ("read", "change"); it carries the person's setting that opens it.
EngineError noai_property_refusal(std::string_view who, const PropertyRow& property, std::string_view collection_name,
                                  std::string_view verb);

// Every property of the collection, in the Trash or not, in order.
Result<std::vector<PropertyRow>> read_collection_properties(Connection& conn, std::string_view collection_id);

}  // namespace tw::core
