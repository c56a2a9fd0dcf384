// Room in the page cache of the attached locked file for one large sync transaction.
//
// When the sync tables live in locked.sqlite, the work of a pull or of a push preparation (every
// outgoing line rewritten with its signature) touches many pages of a file that keeps SQLite's
// small default page cache: its dirty pages outgrow it part way, are spilled to its log before
// the commit and written again, and pages read once are read and decrypted again. For the span of
// one such transaction the locked file gets the room the main file has; its own size comes back
// when the room is let go (dirty pages stay until the commit either way, so nothing is spilled by
// the return). Nothing happens while the sync tables live in main.sqlite.
#pragma once

#include <cstdint>
#include <optional>

#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::sync {

class LockedCacheRoom {
 public:
  explicit LockedCacheRoom(Connection& conn);
  ~LockedCacheRoom();
  LockedCacheRoom(const LockedCacheRoom&) = delete;
  LockedCacheRoom& operator=(const LockedCacheRoom&) = delete;

 private:
  bool set_size(int64_t size);

  Connection& conn_;
  std::optional<int64_t> usual_;
};

}  // namespace tw::core::sync
