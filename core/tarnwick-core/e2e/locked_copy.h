// Locked copies: this computer's locked-file key sealed under the account's root key, so that
// whoever holds the root key (another device of the account, or the person with the recovery
// words or the password) can open a locked database made here, say after its folder was restored
// elsewhere. Each device keeps its own copy under `locked_copy` with the tag it was made under
// (`locked_tag`), and the copies of the other devices under "locked_copy:<device>".
//
// Every operation runs inside the caller's transaction on the engine's connection; the locked
// info and the recovery folders of E2eState are only copied under their mutex, never held across
// SQL or the credential store.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/locked/e2e_state.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The name a locked key is kept under: the fixed locked-key label, then the locked key id. A copy
// opens only under the name it was sealed with.
std::string locked_copy_name(std::string_view locked_key_id);

// The locked key id, ":", and the root key id in lower-case hex: what a locked copy was made
// under. Nothing when this device keeps no locked info or finds no root key (it is locked).
Result<std::optional<std::string>> current_locked_tag(E2eState& state, Connection& conn);

// This device's locked copy under the current tag: the stored one while the tag is unchanged and
// it reads, else a fresh seal that replaces `locked_copy` and `locked_tag`. Nothing without a
// tag. Sealing failures (no random numbers) are errors.
Result<std::optional<LockedCopy>> ensure_locked_copy(E2eState& state, Connection& conn);

// Moves the other devices' stored copies to `new_root`: a copy already under it stays; one under
// `old_root` is opened and sealed again; every other copy, one that does not read, decode or open,
// one of this device, or one of a device not in `active_devices` is deleted. A sealing failure
// fails the whole step.
Result<void> rewrap_locked_copies(Connection& conn, std::string_view own_device,
                                  std::span<const std::string> active_devices, const RootKey* old_root,
                                  const RootKey& new_root);

}  // namespace tw::core
