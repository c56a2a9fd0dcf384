// A device's end-to-end keys: the root key (credential-store item "e2e-root", 16 bytes of key id
// then 32 of key), its X25519 receive key ("e2e-receive", the 32-byte secret) and the key ring
// sealed in the stored key record. The root and the opened ring are cached in E2eState, looked
// up by the root's id and by the record's exact text. A device with a record but no matching
// root is locked: no unit keys, and sealing the ring is refused. Every operation runs on the
// connection of the caller's transaction; those that write need the writer.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/device_wrap.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/locked/e2e_state.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class KeyStore;

inline constexpr std::string_view kRootKeyItem = "e2e-root";
inline constexpr std::string_view kReceiveKeyItem = "e2e-receive";

// The credential store handle of the engine.
std::shared_ptr<KeyStore> engine_key_store(E2eState& state);

// The root key of the stored record's ring: the cached one when its id matches, else "e2e-root"
// when it is exactly 48 bytes and names the ring's root key id. Nothing without a record or such
// an item (absence is not cached); a credential store that fails the read fails the call.
Result<std::optional<RootKey>> load_root_key(E2eState& state, Connection& conn);

// Writes "e2e-root" and makes it the cached root; the cached ring is opened again next time.
// Internal "The keychain did not keep the key: <store's text>" (fix "Try again.") when refused.
Result<void> store_root_key(E2eState& state, const RootKey& root);

// This device's receive key pair from "e2e-receive". Only a missing item or one that is not 32
// bytes makes and stores a new pair; a read the credential store fails fails the call with its
// error and writes nothing, so device ways made for the old key are never cut off by a hiccup.
Result<ReceiveKeyPair> receive_key_pair(E2eState& state);

// The opened ring of the stored record, or nothing without a record or without the root.
Result<std::optional<KeyRing>> load_unit_keys(E2eState& state, Connection& conn);

// The same ring shared with the key cache instead of copied, or null; a caller sealing or opening
// many lines holds it without copying the keys. Warm, it costs one indexed read of the stored
// record, compared byte for byte with the cached text.
Result<std::shared_ptr<const KeyRing>> shared_unit_keys(E2eState& state, Connection& conn);

// What sealing a line of the unit asks of the key state, in one look at the stored values: the
// ring holding a current key for the unit (one is added and stored when it has none), or null
// while a pending record waits or the keys are not at hand.
Result<std::shared_ptr<const KeyRing>> ring_for_sealing(E2eState& state, Connection& conn, UnitKind kind,
                                                        std::string_view unit);

// Whether unit keys are at hand for sealing: no while a pending record waits.
Result<bool> load_e2e_keys(E2eState& state, Connection& conn);

// Whether the ring now has a current key for the unit, adding and storing one when it has none;
// no while a pending record waits or the keys are not at hand.
Result<bool> ensure_unit_key(E2eState& state, Connection& conn, UnitKind kind, std::string_view unit);

// Seals the changed ring into the stored record (marked dirty) and brings the items' places up
// to date; nothing without a record. NotAllowed "End-to-end encryption is locked on this
// device." on a device without the root.
Result<void> store_key_ring(E2eState& state, Connection& conn, const KeyRing& ring);

}  // namespace tw::core
