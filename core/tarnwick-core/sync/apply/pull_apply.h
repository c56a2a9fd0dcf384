// The pull-and-apply transaction: the one change group in which other devices' lines enter the
// data. Not built yet: until the intake and the line apply come, this refuses (internal) so that
// no pull moves the cursor past lines it did not apply.
#pragma once

#include "core/schema/error.h"
#include "core/tarnwick-core/sync/apply/pull_store.h"

namespace tw::core::sync {

Result<PullSummary> sync_pull_apply(Engine& engine, const PullApplyArgs& args);

}  // namespace tw::core::sync
