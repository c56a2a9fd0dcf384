// Opening a restored folder's locked collections on a computer that never held their key: the
// locked file's key travels sealed under the account's root key (a locked copy, in the
// database's end-to-end state or in the folder's "e2e-recovery.json"), and the person's recovery
// words or encryption password open the root key. Only reads: neither the copied database nor
// the recovery file is ever written.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/unlock_input.h"
#include "core/tarnwick-core/locked/locked_key.h"

namespace tw::core {

// The root key of `record` opened with the secret. The words are tried first; when they do not
// turn into bits or do not open the record, a password given beside them is tried next (a
// restore has no second chance to ask). Refused "Those words or that password do not open this
// folder's End-to-end keys." when nothing opens; invalid "Give the recovery words or the
// password." when neither is given; words that are not 12 recovery words and no password give
// the words' own error with the fix "Type the 12 recovery words again.".
Result<RootKey> open_folder_keys(const KeysRecord& record, const UnlockInput& secret);

// The first of `copies`, in order, made for `locked_key_id` under `root` (its `root` is the lower
// -case hex of the root key's id) whose seal opens to exactly 32 bytes; nothing when none does.
// Copies that do not decode or open are passed over.
std::optional<LockedKey> find_locked_key(std::span<const LockedCopy> copies, std::string_view locked_key_id,
                                         const RootKey& root);

}  // namespace tw::core
