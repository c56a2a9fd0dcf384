// When a connection's view of the stored key values (main.sync_e2e) can be trusted unchanged
// without reading them again.
//
// Each connection carries a mark of its own: the number of writes of main.sync_e2e made on it
// through the state store's two writers (sync_e2e_put, sync_e2e_delete; no other code writes that
// table), and main.sqlite's data version when the last of them was made. A stamp taken after a
// read describes what that read saw. An equal stamp taken later, inside a transaction that has
// its snapshot, means nothing can have changed the table since:
//   - a write on this connection moves the write count;
//   - a commit by any other connection or process moves the data version of the next snapshot;
//   - a rollback (whole, or to a savepoint) moves no counter, so no stamp is given at all while a
//     write of this connection may still be rolled back: from the write until main.sqlite's data
//     version moves, which happens only once its transaction has ended.
// Outside a transaction no stamp is given either: the data version then describes the last
// snapshot, not the file as it is now.
#pragma once

#include <cstdint>
#include <optional>

namespace tw::core {

class Connection;

struct KeyTablesStamp {
  uint64_t connection = 0;    // the connection's mark, never shared by two connections
  uint64_t writes = 0;        // writes of main.sync_e2e made on it so far
  uint32_t data_version = 0;  // main.sqlite's data version of the snapshot read
  bool operator==(const KeyTablesStamp&) const = default;
};

// Counts a write of main.sync_e2e on `conn`. Called by the state store's writers after each
// statement that changed the table (or may have).
void note_key_tables_write(Connection& conn);

// The stamp of what `conn` sees now, or nothing when it cannot be trusted: no read transaction
// open on main, a write of main.sync_e2e on it that may still be rolled back, or a data version
// SQLite does not give.
std::optional<KeyTablesStamp> key_tables_stamp(Connection& conn);

}  // namespace tw::core
