#include "core/tarnwick-core/sync/unlock.h"

#include <fmt/format.h>

#include <string>

#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/kdf.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/open_with_secret.h"
#include "core/tarnwick-core/e2e/password_key.h"
#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/apply/inbox_apply.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core {
namespace {

EngineError unlock_error(ErrorCode code, std::string_view message, std::string_view fix) {
  return EngineError::make(code, std::string(message), std::string(fix));
}

bool words_given(const UnlockSecret& secret) {
  return secret.words && secret.words->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

bool password_given(const UnlockSecret& secret) { return secret.password && !secret.password->empty(); }

// Opening the keys is the person's act only: an assistant or an automation never gets to try a
// secret, so this runs before any key or record is read.
Result<void> require_person_to_unlock(const Actor& actor) {
  if (actor.kind == schema::ActorKind::User) return {};
  return fail(EngineError::make(
      ErrorCode::Refused,
      fmt::format("End-to-end encryption is a change only the person makes; {} cannot.", actor_kind_name(actor.kind)),
      "The person changes it in the app (Settings → Encryption, or Share & privacy)."));
}

// The stored record opened with the secret: its root kept in the credential store and the ring
// opened in memory. A root that does not open the record's ring opens nothing, so it is not kept.
Result<void> adopt_opened_root(Connection& conn, E2eState& state, const KeysRecord& record, const RootKey& root) {
  if (!open_key_ring(record.ring, root)) {
    return fail(unlock_error(ErrorCode::Refused, kUnlockWrongSecretMessage, kUnlockWrongSecretFix));
  }
  if (auto kept = store_root_key(state, root); !kept) return kept;
  auto ring = load_unit_keys(state, conn);
  if (!ring) return fail(std::move(ring.error()));
  return {};
}

// The newer record another device sent, opened with the secret, taken in as that device's.
Result<void> adopt_opened_pending(Connection& conn, E2eState& state, std::string_view own_device,
                                  const KeysRecord& pending, const RootKey& root) {
  auto devices = load_device_standing(conn);
  if (!devices) return fail(std::move(devices.error()));
  auto from = sync_e2e_get(conn, e2e_key::kPendingFrom);
  if (!from) return fail(std::move(from.error()));
  auto refused =
      adopt_keys_record(conn, state, own_device, *devices, from->value_or(std::string()), pending, root);
  if (!refused) return fail(std::move(refused.error()));
  if (*refused) {
    return fail(EngineError::make(ErrorCode::Refused, fmt::format(fmt::runtime(kUnlockNewerKeysMessage), **refused),
                                  std::string(kUnlockNewerKeysFix)));
  }
  return {};
}

}  // namespace

std::expected<PasswordWay, E2eError> seal_password_way(const RootKey& root, std::string_view password,
                                                       const PasswordParams& params) {
  PasswordWay way;
  way.params = params;
  if (auto salted = fill_random(way.salt); !salted) return std::unexpected(salted.error());
  auto key = password_key(password, way.salt, params);
  if (!key) return std::unexpected(key.error());
  SecretBytes<kWayPayloadSize> payload;
  std::copy(root.id.begin(), root.id.end(), payload.bytes.begin());
  std::copy(root.key.begin(), root.key.end(), payload.bytes.begin() + root.id.size());
  auto sealed =
      seal_blob(key->span(), key_id(key->span()), payload.bytes, password_way_aad(root.id, way.salt, params));
  wipe_bytes(payload.bytes);
  if (!sealed) return std::unexpected(sealed.error());
  way.sealed = std::move(*sealed);
  return way;
}

bool password_way_is_weak(const PasswordParams& params) {
  return params.memory_kib < kStrongPasswordParams.memory_kib || params.iterations < kStrongPasswordParams.iterations;
}

Result<void> unlock_keys(Connection& conn, E2eState& state, std::string_view own_device, const Actor& actor,
                         const UnlockSecret& secret) {
  if (auto person = require_person_to_unlock(actor); !person) return person;
  auto record = load_keys_record(conn);
  if (!record) return fail(std::move(record.error()));
  if (!*record) return fail(unlock_error(ErrorCode::NotAllowed, kUnlockOffMessage, kUnlockOffFix));

  const bool by_words = words_given(secret);
  if (!by_words && !password_given(secret)) {
    return fail(unlock_error(ErrorCode::Invalid, kUnlockNoSecretMessage, kUnlockNoSecretFix));
  }
  // The words decide when both are given: the password is then never tried, so a wrong set of
  // words cannot be covered by a right password or the other way round.
  RootSecret typed;
  if (by_words) {
    auto bits = recovery_words_to_bits(*secret.words);
    if (!bits) return fail(EngineError::make(ErrorCode::Invalid, bits.error().text(), std::string(kUnlockBadWordsFix)));
    typed.words = std::move(*bits);
  } else {
    typed.password = *secret.password;
  }

  auto pending = load_pending_record(conn);
  if (!pending) return fail(std::move(pending.error()));
  std::optional<RootKey> pending_root;
  if (*pending) pending_root = open_root_with_secret(typed, (*pending)->ways);
  if (pending_root) {
    if (auto adopted = adopt_opened_pending(conn, state, own_device, **pending, *pending_root); !adopted) return adopted;
  } else {
    auto root = open_root_with_secret(typed, (*record)->ways);
    if (!root) return fail(unlock_error(ErrorCode::Refused, kUnlockWrongSecretMessage, kUnlockWrongSecretFix));
    if (auto adopted = adopt_opened_root(conn, state, **record, *root); !adopted) return adopted;
  }
  if (!by_words) return strengthen_password_way(conn, state, *secret.password);
  return {};
}

Result<void> strengthen_password_way(Connection& conn, E2eState& state, std::string_view password) {
  auto record = load_keys_record(conn);
  if (!record) return fail(std::move(record.error()));
  if (!*record) return {};
  KeysRecord& stored = **record;
  if (!stored.ways.password || !password_way_is_weak(stored.ways.password->params)) return {};
  auto held = load_root_key(state, conn);
  if (!held) return fail(std::move(held.error()));
  if (!*held) return {};
  // Only a password that opens the way to the very root this device holds may replace it: a
  // stale or foreign way is left for the device that knows its password.
  auto opened = open_password_way(stored.ways, password);
  if (!opened || opened->id != (*held)->id || opened->key != (*held)->key) return {};
  auto way = seal_password_way(**held, password, kStrongPasswordParams);
  if (!way) return fail(e2e_error_to_engine_error(way.error()));
  stored.ways.password = std::move(*way);
  stored.ways_rev += 1;
  return store_keys_record(conn, stored, true);
}

Result<E2eStatus> Engine::read_e2e_status() {
  return read_txn([&](Connection& conn) -> Result<E2eStatus> {
    auto exists = sync::sync_tables_exist(conn);
    if (!exists) return fail(std::move(exists.error()));
    if (!*exists) {
      E2eStatus status;
      status.root_in_memory = shared_->e2e.key_cache()->root.has_value();
      return status;
    }
    return load_e2e_status(conn, shared_->e2e, device_id());
  });
}

Result<E2eStatus> Engine::unlock(const Actor& actor, const UnlockInput& secret) {
  // Refused before the writer is even taken: nothing of the keys is touched for another caller.
  if (auto person = require_person_to_unlock(actor); !person) return fail(std::move(person.error()));
  // One write transaction, so that a step that fails after another wrote (a pending record
  // adopted, then its password way not re-sealed) leaves the stored record as it was.
  auto opened = write([&](Connection& conn) { return unlock_keys(conn, shared_->e2e, device_id(), actor, secret); });
  if (!opened) return fail(std::move(opened.error()));
  auto enabled = read_txn([](Connection& conn) { return sync::sync_enabled_base(conn); });
  if (!enabled) return fail(std::move(enabled.error()));
  if (*enabled) {
    // Lines parked for want of keys apply now; the cursor stays, nothing new was pulled.
    auto applied = sync::apply_parked_lines(*this);
    if (!applied) return fail(std::move(applied.error()));
  }
  return read_e2e_status();
}

}  // namespace tw::core
