/*
 * Builds the tools' errors through EngineError::make; invalid_error passes its two sentences on to
 * tool_error with the code Invalid.
 */
#include "core/tools/lib/tool_error.h"

namespace tw::tools {

EngineError tool_error(ErrorCode code, std::string message, std::string fix) {
  return EngineError::make(code, std::move(message), std::move(fix));
}

EngineError invalid_error(std::string message, std::string fix) {
  return tool_error(ErrorCode::Invalid, std::move(message), std::move(fix));
}

}  // namespace tw::tools
