/*
 * Forwards the engine's two pull steps, building the request and storing the box's answer, to the
 * sync functions.
 */
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync/apply/pull_store.h"

namespace tw::core {

Result<sync::PullRequest> Engine::sync_pull_request(uint64_t limit) { return sync::sync_pull_request(*this, limit); }

Result<sync::PullSummary> Engine::sync_pull_store(const sync::PullResponse& answer) {
  return sync::sync_pull_store(*this, answer);
}

}  // namespace tw::core
