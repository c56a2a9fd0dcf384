// The change only the person may make from the command line, opening the end-to-end keys, signed
// with the device-signing key the desktop app keeps in the credential store; and the removal of
// this device's end-to-end key items when it leaves the account. A computer with only twk has no
// device-signing key: the unlock then goes unsigned and the engine, holding no registered device
// key either, accepts it from the person.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/clock.h"
#include "core/schema/error.h"
#include "core/sync-client/cloud_api.h"
#include "core/tarnwick-core/e2e/unlock_input.h"

namespace tw::core {
struct Actor;
struct Command;
struct E2eStatus;
class Engine;
namespace sync {
class DeviceSigner;
}
}  // namespace tw::core

namespace tw::sync_client {
class SecretStore;
}

namespace tw::cli {

// The first line of every text a device signs for a person-only change; the engine checks the
// same text.
std::string_view person_change_prefix();

// The unlock as the engine describes it to the signature check: one setSetting of "Device/e2e"
// to {"version":1,"call":"unlock","target":""}.
std::vector<core::Command> unlock_call_list();

// `actor` signed as the person over `calls` at the clock's now: only a user actor is signed, and
// only when "device-signing-key" reads and parses as a PKCS#8 Ed25519 key; otherwise it comes
// back unchanged, with no message. The signature replaces any earlier one; the rest of the
// actor's reason stays. A key that parsed but did not sign is an internal error.
Result<core::Actor> sign_person_change(sync_client::SecretStore& store, core::Actor actor,
                                       const std::vector<core::Command>& calls, const platform::Clock& clock);

// The signing step alone, with a key at hand and the time given: the actor's reason gets the
// signature {at, base64 of the signature over the person-change text}. A signer that fails is an
// internal error (never a stop of the program).
Result<core::Actor> sign_person_change_with(const core::sync::DeviceSigner& signer, core::Actor actor,
                                            const std::vector<core::Command>& calls, int64_t at_ms);

// `twk unlock`'s change: the person named by the engine's device id, signed over the unlock
// call list, handed to Engine::unlock with the secret; the status after, or the engine's error.
Result<core::E2eStatus> unlock_as_person(core::Engine& engine, sync_client::SecretStore& store,
                                         const core::UnlockInput& secret, const platform::Clock& clock);

// Deletes "e2e-root:<device>" and then "e2e-receive:<device>"; absent items and failures are
// ignored.
void forget_e2e_keys(sync_client::SecretStore& store, std::string_view device);

}  // namespace tw::cli
