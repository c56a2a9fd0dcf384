// Where the aiSetup query gets its answer. The answer's builder belongs with the privacy
// services; until it is part of the build, the query answers an internal error that says so.
#pragma once

#include <optional>
#include <string>

#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

Result<AiSetupAnswer> ai_setup_answer(Connection& conn, const Actor& caller, const std::optional<std::string>& ai);

}  // namespace tw::core
