/*
 * Lets the engine prepare a push and take in its answer by passing itself to the matching sync
 * functions.
 */
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/sync/push.h"

namespace tw::core {

Result<sync::PushBatch> Engine::sync_push_prepare(const sync::DeviceSigner& signer, uint64_t limit) {
  return sync::sync_push_prepare(*this, signer, limit);
}

Result<sync::SyncStatus> Engine::sync_push_answer(const sync::PushResponse& answer) {
  return sync::sync_push_answer(*this, answer);
}

}  // namespace tw::core
