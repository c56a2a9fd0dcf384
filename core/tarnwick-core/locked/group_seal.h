// The seal that makes a change group with a part in locked.sqlite all or nothing across the two
// files.
//
// SQLite commits the files of one transaction one after the other, main.sqlite first, and in
// WAL mode each file on its own: a process that ends between the two commits leaves main's
// part of the group without locked's. So a group that wrote to locked.sqlite names itself under
// the same `meta` key in both files, inside its own transaction. When main names a group that
// locked does not, main's part landed alone: that group is unsealed, its other part is lost for
// good, and main's part must be taken back (write/unsealed_group.h). A group that wrote only to
// main.sqlite leaves both marks as they are, so it costs nothing.
//
// Only a connection that holds the write lock of both files (an immediate transaction with the
// locked file attached) can tell a lost part from one still being committed; a reader can only
// hold back what it has not seen whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The key, in the `meta` table of each file, of the newest group that wrote to locked.sqlite.
inline constexpr std::string_view kLockedGroupKey = "locked_group";

// Inside the group's write transaction, with locked.sqlite attached: names the group in both
// files.
Result<void> seal_group(Connection& conn, std::string_view group_id);

// The group that main.sqlite names and locked.sqlite does not; nothing when they agree, when
// main names none, or when locked.sqlite is not attached.
Result<std::optional<std::string>> unsealed_group(Connection& conn);

// Makes main.sqlite's mark agree with locked.sqlite's again, once the unsealed group is dealt
// with. Inside the caller's write transaction.
Result<void> settle_group_seal(Connection& conn);

}  // namespace tw::core
