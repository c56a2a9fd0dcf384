// The opening of the transactions that move this device's lines: the push preparation, the pull
// and the snapshot. They begin with the same checks in the same order, so a device whose sync is
// off or stopped is refused alike by each of them, before anything is read or written.
#pragma once

#include <cstdint>
#include <string>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

enum class SyncOpening : uint8_t {
  ChecksOnly,  // sync on and not halted
  WithTables,  // then the sync tables made ready and the locked file given cache room
};

// Inside the caller's write transaction, gives the sync base. Refused with notAllowed "Cloud Sync
// is off on this device." while sync is off, then with notAllowed "Sync stopped on this device:
// {reason}." while halted. With WithTables the sync tables are then created or brought up to date
// (create_sync_tables, refused when the other side holds them) and the locked file's page cache is
// given room (give_locked_cache_room).
Result<std::string> open_sync_transaction(Connection& conn, SyncOpening opening);

}  // namespace tw::core::sync
