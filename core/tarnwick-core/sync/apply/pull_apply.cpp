#include "core/tarnwick-core/sync/apply/pull_apply.h"

namespace tw::core::sync {

Result<PullSummary> sync_pull_apply(Engine&, const PullApplyArgs&) {
  return fail(EngineError::make(ErrorCode::Internal, "Applying pulled lines is not built in this version.",
                                "Nothing was merged. Update the app, then sync again."));
}

}  // namespace tw::core::sync
