// The guards of an agent's Model and Effort: the person's choice alone. Only the person and the
// importer change them, and never while an automation runs; no grant and no permission opens
// them to an AI. The refusals carry the place in the app where the person sets them.
#pragma once

#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"

namespace tw::core {

// The refusal of both guards: "An agent's Model and Effort are the person's choice; {who}
// cannot change {what}.", with a PermissionAsk "agent-model:{id}" pointing at
// "tarnwick://{link_kind}/{id}". `who` is "an automation" while one runs, else the kind's name.
EngineError agent_model_refusal(const Actor& caller, bool automation_running, std::string_view what,
                                std::string_view label, std::string_view place, std::string_view link_kind,
                                std::string_view id);

// A change of the Model or Effort value (`property_name`) of one agent entry.
Result<void> check_agent_entry_model_change(const Actor& caller, bool automation_running, const EntryRow& entry,
                                            std::string_view property_name);

// A change of which collection holds the agents, or a rename of its Model or Effort property;
// `what` names the change.
Result<void> check_agents_collection_model_change(const Actor& caller, bool automation_running,
                                                  const CollectionRow& collection, std::string_view what);

}  // namespace tw::core
