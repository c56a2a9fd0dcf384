/*
 * Keeps the batch signature state in one variable per thread, which scopes set and put back and
 * the guard reads; only Unsigned makes the guard refuse.
 */
#include "core/tarnwick-core/commands/batch_signature.h"

#include <string>

namespace tw::core {
namespace {

thread_local BatchSignatureState current_state = BatchSignatureState::NotChecked;

}  // namespace

BatchSignatureState current_batch_signature_state() { return current_state; }

// The found state is saved in the initializer, before the body overwrites it; nested scopes rely
// on that order.
BatchSignatureScope::BatchSignatureScope(BatchSignatureState state) : previous_(current_state) {
  current_state = state;
}

BatchSignatureScope::~BatchSignatureScope() { current_state = previous_; }

Result<void> check_person_only_change(std::string_view what) {
  if (current_state != BatchSignatureState::Unsigned) return {};
  return fail(EngineError::make(ErrorCode::Refused,
                                std::string(what) + " is a change only you can make, and this change is not signed by this device.",
                                "Make the change in the Tarnwick app on this computer."));
}

}  // namespace tw::core
