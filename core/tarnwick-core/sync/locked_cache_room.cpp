#include "core/tarnwick-core/sync/locked_cache_room.h"

#include <cstdint>
#include <string_view>

#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kLockedCacheSizeRead = "PRAGMA locked.cache_size";
// What the connection settings give main.sqlite.
constexpr std::string_view kRoomyLockedCacheSizeSet = "PRAGMA locked.cache_size = -32000";
constexpr int64_t kRoomyLockedCacheSize = -32000;

}  // namespace

void give_locked_cache_room(Connection& conn) {
  auto side = open_side(conn);
  if (!side || *side != kSideLocked) return;
  auto size = count_rows(conn, kLockedCacheSizeRead);
  if (!size || *size == kRoomyLockedCacheSize) return;
  (void)conn.execute_batch(kRoomyLockedCacheSizeSet);
}

}  // namespace tw::core::sync
