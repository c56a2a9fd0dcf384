// The device-signature state under which a batch of commands runs. Some changes only the person
// may make, in the app on one of their devices; the engine tells a batch apart by its device
// signature and runs the batch under one of three states, kept per thread for the length of the
// run so that every guard of a person-only change the commands reach can see it without having
// it handed down.
//
// A run sets the state and always puts the previous one back when it ends, by error or by an
// exception too; runs nest. A run on one thread never changes what another thread sees.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/schema/error.h"

namespace tw::core {

enum class BatchSignatureState : uint8_t {
  NotChecked = 0,  // no check applies: not the person, or no device key stored here
  Signed = 1,      // the batch carries a valid signature of this device
  Unsigned = 2,    // no signature of this device, or one that does not verify
};

// The calling thread's state: NotChecked until a run sets it.
BatchSignatureState current_batch_signature_state();

// Holds a state on the calling thread while it lives, then restores the one it found.
class BatchSignatureScope {
 public:
  explicit BatchSignatureScope(BatchSignatureState state);
  ~BatchSignatureScope();
  BatchSignatureScope(const BatchSignatureScope&) = delete;
  BatchSignatureScope& operator=(const BatchSignatureScope&) = delete;

 private:
  BatchSignatureState previous_;
};

// Runs `run` (the batch's commands) under `state` and returns what it returned.
template <class Run>
decltype(auto) run_commands_with_mode(BatchSignatureState state, Run&& run) {
  BatchSignatureScope scope(state);
  return std::forward<Run>(run)();
}

// The guard of a change only the person may make: refused while the state is Unsigned, with
// "<what> is a change only you can make, and this change is not signed by this device."
// (`what` names the change); passes in the other two states.
Result<void> check_person_only_change(std::string_view what);

}  // namespace tw::core
