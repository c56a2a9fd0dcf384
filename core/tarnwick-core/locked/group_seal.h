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
// A line written to locked.sqlite can still change rows that live in main.sqlite (a chat or a
// file record kept there, a tag made for a hidden entry, an entry hidden before it moves). Those
// changes land with main's part while their inverses would be lost with the line, so the seal
// keeps them in main.sqlite too, under a second key: per such line its seq, the main rows it
// wrote and their inverses, and nothing of the line's command or of its rows in locked.sqlite.
// Everything kept there is the content of rows that live in main.sqlite; it is dropped as soon
// as the group is known whole (after its commit, and by any later write), so nothing of a row
// that later moves to locked.sqlite stays behind.
//
// That record is written by every seal, with no lines when there are none, so that main.sqlite
// alone tells whether its newest sealed group is known whole: while the record is there, the
// group may have lost its part in locked.sqlite. A process without the locked key cannot look,
// so it must not write on top of such a group (write/unsealed_group.h).
//
// Only a connection that holds the write lock of both files (an immediate transaction with the
// locked file attached) can tell a lost part from one still being committed; a reader can only
// hold back what it has not seen whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The key, in the `meta` table of each file, of the newest group that wrote to locked.sqlite.
inline constexpr std::string_view kLockedGroupKey = "locked_group";

// The key, in main.sqlite's `meta`, of what the sealed group's locked lines changed in main.
inline constexpr std::string_view kLockedGroupMainRowsKey = "locked_group_main_rows";

// What one line of locked.sqlite changed in main.sqlite: the rows as written (in order) and
// their inverses (newest first), as the line itself holds them.
struct LockedLineMainPart {
  int64_t seq = 0;
  std::vector<RowChange> rows;
  std::vector<RowChange> inverse;
  bool operator==(const LockedLineMainPart&) const = default;
};

// Inside the group's write transaction, with locked.sqlite attached: names the group in both
// files, and keeps `main_parts` (seq order) in main.sqlite, in the record that stays until the
// group is known whole.
Result<void> seal_group(Connection& conn, std::string_view group_id, const std::vector<LockedLineMainPart>& main_parts);

// Whether main.sqlite still holds a seal's record: its group is not yet known whole.
Result<bool> seal_record_kept(Connection& conn);

// The main parts the seal of `group_id` keeps; none when the kept ones belong to another group.
Result<std::vector<LockedLineMainPart>> sealed_main_parts(Connection& conn, std::string_view group_id);

// Drops the kept main parts, once their group is whole or taken back. Runs in the caller's
// transaction, or on its own when none is open.
Result<void> forget_sealed_main_parts(Connection& conn);

// The group that main.sqlite names and locked.sqlite does not; nothing when they agree, when
// main names none, or when locked.sqlite is not attached.
Result<std::optional<std::string>> unsealed_group(Connection& conn);

// Whether a take-back would find nothing to do: main.sqlite keeps no seal record, and its mark
// names no group that locked.sqlite does not. Read in one statement without the write lock, so
// that opening a folder where every group is whole neither waits for nor takes that lock. A
// group whose main part is committing meanwhile shows in main.sqlite (its mark and its record
// land in one commit there) and reads as not settled; only the immediate transaction of the
// take-back can then tell it from a lost one. With locked.sqlite attached.
Result<bool> group_seal_settled(Connection& conn);
// Makes main.sqlite's mark agree with locked.sqlite's again, once the unsealed group is dealt
// with. Inside the caller's write transaction.
Result<void> settle_group_seal(Connection& conn);

}  // namespace tw::core
