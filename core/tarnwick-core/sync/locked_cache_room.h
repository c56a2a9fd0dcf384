// Room in the page cache of the attached locked file for the large sync transactions.
//
// When the sync tables live in locked.sqlite, the work of a pull or of a push preparation (every
// outgoing line rewritten with its signature) touches many pages of a file that keeps SQLite's
// small default page cache: its dirty pages would outgrow it part way, be spilled to its log
// before the commit and written again, and pages read once would be read and decrypted again.
// The first such transaction gives the locked file the room the main file has, and the
// connection keeps it: the lines the writes append between two pushes, and the pages the last
// push rewrote, are then still in the cache when the next push signs and reads them, instead of
// being read back and decrypted. SQLite drops cached pages that another connection changed, so
// a kept page is never stale. Nothing happens while the sync tables live in main.sqlite.
#pragma once

#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

// Gives the attached locked file main's page cache size on this connection, when the sync tables
// live there and it has less. A failure leaves the smaller cache: the work is only slower.
void give_locked_cache_room(Connection& conn);

}  // namespace tw::core::sync
