/*
 * Signs changes made as the person with the device key from the secret store, and unlocks
 * end-to-end encryption that way. unlock_as_person builds the person's actor, sign_person_change
 * looks up the key and signs the call list, and the engine gets the resulting actor. The signature
 * covers the actor's program, the time and a digest of the calls, so it holds for that list only.
 * Stored end-to-end keys are removed here too, one device at a time.
 */
#include "core/twk/cloudsync/device_items.h"

#include <string>
#include <utility>

#include "core/platform/bytes.h"
#include "core/platform/clock.h"
#include "core/sync-client/credential_items.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/person_signed.h"
#include "core/tarnwick-core/sync/signer.h"

namespace tw::cli {

namespace {

// The result points into text, so the string behind it must outlive it. Text of blanks only gives
// an empty view; otherwise last is sure to be found, because first was.
std::string_view trim_key_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// The device-signing key the desktop app stored, when it reads and parses; none otherwise (the
// engine then refuses the change as unsigned, in its own words).
std::optional<core::Ed25519Signer> stored_device_signing_key(sync_client::SecretStore& store) {
  // The read can fail, or succeed with nothing stored; both mean no key, hence the two checks and
  // the double dereference below.
  auto read = store.get(sync_client::kDeviceSigningKeyItem);
  if (!read || !*read) return std::nullopt;
  auto bytes = core::base64_decode_lenient(trim_key_blanks(**read));
  if (!bytes) return std::nullopt;
  auto signer = core::Ed25519Signer::from_pkcs8(*bytes);
  if (!signer) return std::nullopt;
  return std::move(*signer);
}

}  // namespace

std::string_view person_change_prefix() {
  // The engine owns the text; its first line is the prefix.
  static const std::string prefix = [] {
    // The arguments do not matter, as only the first line is kept. Being static, the string is
    // built once and the returned view stays valid after the call.
    std::string text = core::protected_change_text("", 0, "");
    return text.substr(0, text.find('\n'));
  }();
  return prefix;
}

// This list goes only into the signature: engine.unlock gets the actor and the secret, not the
// calls.
std::vector<core::Command> unlock_call_list() {
  return {core::e2e_setting_command(core::kE2eCallUnlock, "")};
}

Result<core::Actor> sign_person_change_with(const core::sync::DeviceSigner& signer, core::Actor actor,
                                            const std::vector<core::Command>& calls, int64_t at_ms) {
  // at_ms goes into the signed text and again into the signature record, because the same text can
  // only be rebuilt for checking with the same time.
  const std::string text = core::protected_change_text(actor.program, at_ms, core::sync::commands_digest(calls));
  auto sig = signer.sign(platform::as_bytes(text));
  if (!sig) {
    return fail(EngineError::make(ErrorCode::Internal, "ED25519 signing failed",
                                  "Try again; if it keeps failing, report it."));
  }
  // A reason already given is kept and only its signature is set; an empty one is made when there
  // is none.
  if (!actor.reason) actor.reason.emplace();
  actor.reason->signature = core::DeviceSignature{.at = at_ms, .sig = core::base64_encode(*sig)};
  return actor;
}

// Success does not mean signed: an actor that is not the person, or a store without a usable key,
// gives the actor back as it came. Only a failed signing is an error.
Result<core::Actor> sign_person_change(sync_client::SecretStore& store, core::Actor actor,
                                       const std::vector<core::Command>& calls, const platform::Clock& clock) {
  if (actor.kind != schema::ActorKind::User) return actor;
  auto signer = stored_device_signing_key(store);
  if (!signer) return actor;
  return sign_person_change_with(*signer, std::move(actor), calls, clock.now_ms());
}

Result<core::E2eStatus> unlock_as_person(core::Engine& engine, sync_client::SecretStore& store,
                                         const core::UnlockInput& secret, const platform::Clock& clock) {
  // The engine reads the person's registered device key under the actor's name, which is this
  // device's id.
  core::Actor person = core::Actor::make(schema::ActorKind::User, engine.device_id(), engine.device_id());
  auto signed_actor = sign_person_change(store, std::move(person), unlock_call_list(), clock);
  if (!signed_actor) return fail(std::move(signed_actor.error()));
  return engine.unlock(*signed_actor, secret);
}

// Both items are named by key and device, as in "<item>:dev-a", so the keys of other devices in
// the same store stay.
void forget_e2e_keys(sync_client::SecretStore& store, std::string_view device) {
  store.remove(std::string(core::kRootKeyItem) + ":" + std::string(device));
  store.remove(std::string(core::kReceiveKeyItem) + ":" + std::string(device));
}

}  // namespace tw::cli
