/*
 * Fails with an Internal error whatever the arguments; the parameters stay unnamed because nothing
 * here reads them.
 */
#include "core/tarnwick-core/query/ai_setup_seam.h"

namespace tw::core {

Result<AiSetupAnswer> ai_setup_answer(Connection&, const Actor&, const std::optional<std::string>&) {
  return fail(EngineError::make(ErrorCode::Internal, "The AI setup answer is not part of this build.",
                                "Ask again with a build that includes the AI setup."));
}

}  // namespace tw::core
