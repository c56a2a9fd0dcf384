// Device keys and the changes only the person may make. When the person's app on this computer
// has registered its device key under the acting user's name, a batch made in that name must
// carry a fresh signature of the app over the batch's commands, or its person-only changes are
// refused. The same file holds the checks of this device's key, and of a box's claimed new base,
// against the account's device list, made before sync signs anything.
//
// All reads run inside the caller's transaction on its connection; nothing here is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/storage/sqlite.h"

#include "core/tarnwick-core/sync/device_list_records.h"

namespace tw::core {
struct Actor;
struct Command;
}  // namespace tw::core

namespace tw::core::sync {

class DeviceSigner;

// How long either way of now a signature's time may lie and still count as fresh.
inline constexpr int64_t kPersonSignatureWindowMs = 300'000;

// The public key registered under "device_key:" and the actor's name, leniently base64-decoded;
// nothing when the row is missing, empty or does not decode; a storage error is returned.
Result<std::optional<std::vector<uint8_t>>> read_device_key(Connection& conn, std::string_view actor_name);

// Lower-case hex SHA-256 of the commands as one compact JSON array: what the signature covers.
std::string commands_digest(const std::vector<Command>& commands);

// True when the actor's reason carries a signature whose time lies within the window of `now_ms`
// and whose bytes verify, under `key`, over the protected-change text of the actor's name, that
// time and the digest of `commands`.
bool person_signature_valid(std::span<const uint8_t> key, const Actor& actor, const std::vector<Command>& commands,
                            int64_t now_ms);

// The signature state of a batch: NotChecked for a caller that is not the person or without a
// registered key; Signed or Unsigned by person_signature_valid at `now_ms`.
Result<BatchSignatureState> load_device_key_state_at(Connection& conn, const Actor& actor,
                                                     const std::vector<Command>& commands, int64_t now_ms);
// The same at the system clock's now (0 before 1970): what the write path runs once per batch.
Result<BatchSignatureState> load_device_key_state(Connection& conn, const Actor& actor,
                                                  const std::vector<Command>& commands);

// The guard of a person-only change (`what` names it): refused while the calling thread's batch
// is Unsigned. One check with check_person_only_change, under the name sync code uses.
inline Result<void> require_person_signed_change(std::string_view what) { return check_person_only_change(what); }

// Succeeds when the account's device list holds `device_id`, not removed, with the signer's
// public key byte for byte; otherwise notAllowed "The account's device list does not hold this
// device with this key.". A storage error reading the list is returned.
Result<void> require_device_listed_with_key(Connection& conn, std::string_view device_id, const DeviceSigner& signer);

// Whether the box's claim that the account moved to `box_base` is believed: its root entry is a
// valid first entry signed by its own device, which is a current member of this folder's list
// with the same key, made no earlier than that key joined. Refusals are false, not errors.
Result<bool> box_root_is_member(Connection& conn, std::string_view base, const std::optional<std::string>& box_base,
                                const std::optional<DeviceEntry>& box_root);

}  // namespace tw::core::sync
