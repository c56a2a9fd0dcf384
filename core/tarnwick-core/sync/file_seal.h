// The seals of attachment files that live end to end. A sealed file is known in the cloud by
// the SHA-256 of its sealed bytes; what another device needs to fetch and open it travels as a
// SealRecord inside the synced attachment row, under the row's "e2e" member.
//
// This device keeps the newest seal it knows per attachment in main.sync_file_seal (newest by
// "at", then by the larger "sha"), and notes in main.sync_file_superseded each sealed object a
// newer seal replaced, so whatever cleans the cloud later knows what may go. Both tables are made
// on first use, not with the other sync tables. Everything runs on the caller's connection inside
// its transaction; a seal that does not read or check is passed over, never an error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/file_opener.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

// The only state this system writes, and the only one passed on to other devices.
inline constexpr std::string_view kFileSealUp = "up";

// One stored seal with its state.
struct StoredFileSeal {
  SealRecord record;
  std::string state;
  bool operator==(const StoredFileSeal&) const = default;
};

// Whether main.sync_file_seal exists yet.
Result<bool> file_seal_table_exists(Connection& conn);

// The stored seal of an attachment; none without the table, without a row, or when the stored
// text no longer reads as a SealRecord.
Result<std::optional<StoredFileSeal>> file_seal_get(Connection& conn, std::string_view attachment_id);

// Inserts or replaces the attachment's seal (making the table when missing).
Result<void> file_seal_put(Connection& conn, std::string_view attachment_id, const SealRecord& record,
                           std::string_view state);

// The seal to send with an attachment whose plain file hashes to `plain_sha`: the stored one
// when it is "up", its "plainSha" equals `plain_sha` ignoring ASCII case and its "sha" is 64
// characters; otherwise none (a changed file must not travel with the old file's seal).
Result<std::optional<SealRecord>> current_file_seal(Connection& conn, std::string_view attachment_id,
                                                    std::string_view plain_sha);

// Keeps the seals that other devices' attachment puts carry: each valid record (version 1,
// hexadecimal hashes, a key, prefix and chunk that would open the file) replaces the stored one
// when it is newer, recording the replaced sealed object. Only storage errors fail.
Result<void> take_in_file_seals(Connection& conn, std::span<const Op> ops);

// Gives each attachment put among `ops` whose row is an object this device's current seal of
// the file as its "e2e" member (replacing what was there); the builders of this device's lines
// and snapshot call it before the ops are written. A seal holds the file's key, so only ops that
// travel sealed may be given one: a file that lives end to end is fetched by its sealed hash, and
// a plain line must never carry the key that opens it.
Result<void> attach_file_seals(Connection& conn, std::span<Op> ops);

}  // namespace tw::core::sync
