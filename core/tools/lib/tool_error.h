// The error of a tool call is the engine's own EngineError: a code, a sentence on what went wrong
// and a sentence on what to pass instead. Tools add no kind of their own, so a front end shows an
// argument fault, a missing name and an engine refusal the same way. These helpers only keep the
// many refusals of the tools short to write.
#pragma once

#include <string>

#include "core/json/value.h"
#include "core/schema/error.h"

namespace tw::tools {

using ToolError = EngineError;
// What a tool answers: one JSON value (an object whose keys are written in byte order) or an
// error.
using ToolAnswer = Result<json::Value>;

// An error with no approval ask, no permission record and no command index.
EngineError tool_error(ErrorCode code, std::string message, std::string fix);
// The argument faults: code invalid.
EngineError invalid_error(std::string message, std::string fix);

}  // namespace tw::tools
