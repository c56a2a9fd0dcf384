#include "core/tarnwick-core/sync/locked_cache_room.h"

#include <fmt/format.h>

#include <string_view>

#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kLockedCacheSizeRead = "PRAGMA locked.cache_size";
// What the connection settings give main.sqlite.
constexpr int64_t kRoomyLockedCacheSize = -32000;

}  // namespace

LockedCacheRoom::LockedCacheRoom(Connection& conn) : conn_(conn) {
  auto side = open_side(conn_);
  if (!side || *side != kSideLocked) return;
  auto size = count_rows(conn_, kLockedCacheSizeRead);
  if (!size || *size == kRoomyLockedCacheSize) return;
  if (!set_size(kRoomyLockedCacheSize)) return;
  usual_ = *size;
}

LockedCacheRoom::~LockedCacheRoom() {
  if (usual_) (void)set_size(*usual_);
}

bool LockedCacheRoom::set_size(int64_t size) {
  return conn_.execute_batch(fmt::format("PRAGMA locked.cache_size = {}", size)).has_value();
}

}  // namespace tw::core::sync
