// Unlocking this device's end-to-end keys with what the person typed: the recovery words or the
// encryption password open the stored (or a newer pending) key record, the root key goes to the
// credential store, lines held back for want of keys are applied, and an unlock by password
// brings an older, weaker password way up to the current settings. The engine calls are
// Engine::read_e2e_status and Engine::unlock (engine.h); this file holds their texts and steps.
#pragma once

#include <expected>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/unlock_input.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/e2e_status.h"

namespace tw::core {

class E2eState;

// What the person typed to unlock: the words (12 recovery words), the password, or both (then
// only the words are used).
using UnlockSecret = UnlockInput;

inline constexpr std::string_view kUnlockOffMessage = "End-to-end encryption is not on for this account.";
inline constexpr std::string_view kUnlockOffFix = "Turn it on first.";
inline constexpr std::string_view kUnlockNoSecretMessage = "Give the recovery words or the password.";
inline constexpr std::string_view kUnlockNoSecretFix = "Type one of them.";
inline constexpr std::string_view kUnlockBadWordsFix = "Type the 12 recovery words again.";
inline constexpr std::string_view kUnlockWrongSecretMessage = "That does not unlock the keys of this account.";
inline constexpr std::string_view kUnlockWrongSecretFix = "Check the words or the password, and try again.";
// {} is the fault kind the adoption of the newer record answered with.
inline constexpr std::string_view kUnlockNewerKeysMessage = "The newer keys did not open ({}).";
inline constexpr std::string_view kUnlockNewerKeysFix = "Try again, or approve this device on another one.";

// The settings a password way is brought up to after an unlock by password.
inline constexpr PasswordParams kStrongPasswordParams{131'072, 3, 1};

// Whether a password way's settings are below the strong ones (memory or passes).
bool password_way_is_weak(const PasswordParams& params);

// The password way to `root` sealed under `password` with `params` and a fresh salt; NoRandom,
// or password_key's errors for settings out of range.
std::expected<PasswordWay, E2eError> seal_password_way(const RootKey& root, std::string_view password,
                                                       const PasswordParams& params);

// The steps of Engine::unlock that hold the writer: the person check (before any key is read),
// the record, the secret, opening the stored or the pending record and keeping its root key, and
// for a password alone the strengthening of the password way. `own_device` is this device's id.
// Runs on the writer connection without a transaction of its own.
Result<void> unlock_keys(Connection& conn, E2eState& state, std::string_view own_device, const Actor& actor,
                         const UnlockSecret& secret);

// Re-seals the stored record's password way at kStrongPasswordParams with a fresh salt, raises
// `waysRev` by 1 and stores the record marked to be sent. Nothing is done without a record, without
// a password way, when the way is already strong, when this device's root key is not at hand, or
// when the password does not open the way to that root key.
Result<void> strengthen_password_way(Connection& conn, E2eState& state, std::string_view password);

}  // namespace tw::core
