// The content of a snapshot: the whole synced data of the account as one device holds it at one
// box position, with the chain positions, tombstones and peer ids another device needs to start
// from it. Written compact with "v", "base", "seq", "at", "device", "cursors", "ops", "tombs" and
// "peers" only when some device has peers; a version-2 body gets its "e2e" member appended by
// the sync engine afterwards, and the reader skips it like any unknown member.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.h"
#include "core/json/value.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {

struct SnapshotBody {
  uint32_t v = 1;  // 1 plain, 2 with an "e2e" member; not judged by the reader
  std::string base;
  uint64_t seq = 0;
  int64_t at = 0;
  std::string device;
  std::map<std::string, Cursor, std::less<>> cursors;  // device id -> how far its chain is held
  std::vector<Op> ops;
  std::vector<Tomb> tombs;
  std::map<std::string, std::vector<std::string>, std::less<>> peers;  // device id -> peer ids
  bool operator==(const SnapshotBody&) const = default;
};

// From JSON bytes: every string must be valid UTF-8; the whole input is the one value.
json::JsonResult<SnapshotBody> read_snapshot_body(std::span<const uint8_t> bytes);
json::JsonResult<SnapshotBody> read_snapshot_body(std::string_view text);
json::JsonResult<SnapshotBody> snapshot_body_from_value(const json::Value& value);
std::string write_snapshot_body(const SnapshotBody& body);
json::Value snapshot_body_to_value(const SnapshotBody& body);

}  // namespace tw::core::sync
