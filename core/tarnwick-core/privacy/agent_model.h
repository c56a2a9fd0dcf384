// The chat model an agent entry runs with, and the host read that shows it to a caller: an agent
// entry names its own model in its Model property, and one that leaves it blank runs with the
// person's default chat model. Entries outside the agents collection have no model.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class Engine;
class WriteServices;

struct AgentModel {
  std::string model;
  bool own = false;  // the entry names this model itself, rather than taking the default
  bool operator==(const AgentModel&) const = default;
};

// The model of a live entry of the agents collection (as `services` finds that collection): the
// entry's own Model text, trimmed, when it is not blank, else the default chat model. None for a
// missing entry, one in the Trash or one of another collection; storage errors pass through.
Result<std::optional<AgentModel>> agent_model_of(Connection& conn, WriteServices& services, std::string_view entry_id);

// {"line": "Model: {model} (its own)" or "(the default)", "model", "own"}.
json::Value agent_model_json(const AgentModel& model);

// The host read of an entry's agent model, for the caller: none when the entry or its collection
// is missing, when the caller may not read the entry (nothing is asked or filed), or when the
// entry is no agent; else agent_model_json. Storage errors are the answer's error.
Result<std::optional<json::Value>> host_agent_model(Engine& engine, const Actor& caller, std::string_view entry_id);

}  // namespace tw::core
