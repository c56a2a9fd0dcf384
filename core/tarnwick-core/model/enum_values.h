// The two enumerations that a command turned into a parsed document carries as values: an AI
// access ("ai" of the collection and entry commands) and an AI working mode ("mode" of
// updateChat). Each is the JSON string of its name; an empty optional is JSON null.
#pragma once

#include <optional>

#include "core/json/value.h"
#include "core/schema/actor_kind.h"
#include "core/tarnwick-core/model/enums.h"

namespace tw::core {

json::Value ai_access_to_value(AiAccess access);
json::Value optional_ai_access_to_value(std::optional<AiAccess> access);
json::Value optional_ai_mode_to_value(std::optional<schema::AiMode> mode);

}  // namespace tw::core
