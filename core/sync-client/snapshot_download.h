// Fetching the snapshot the box holds for an account, and the pure layout rules that check the
// box's description of it and every run of parts that arrives. The download checks size, layout
// and UTF-8 only; hash, signer, cover and version are the engine's to check when the caller
// installs the copy (Engine::adopt_snapshot or Engine::sync_join).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/sync-client/cloud_api.h"
#include "core/sync-client/cloud_error.h"
#include "core/tarnwick-core/sync/snapshot_make.h"

namespace tw::sync_client {

inline constexpr uint64_t kMaxSnapshotBytes = 256'000'000;
inline constexpr uint64_t kMaxSnapshotPartBytes = 16'000'000;
inline constexpr uint64_t kMaxSnapshotCallParts = 64;

// The refusal codes of a download, each carried by CloudError::Refused.
inline constexpr std::string_view kCodeSnapshotTooBig = "snapshotTooBig";
inline constexpr std::string_view kCodeBadSnapshotParts = "badSnapshotParts";
inline constexpr std::string_view kCodeBadSnapshotPart = "badSnapshotPart";
inline constexpr std::string_view kCodeDamagedSnapshot = "damagedSnapshot";

// The box's description of its stored snapshot, as snapshot_layout accepted it.
struct SnapshotInfo {
  uint64_t bytes = 0;       // 1 to 256,000,000
  uint64_t part = 0;        // 1 to 16,000,000; every part but the last is this long
  uint64_t parts = 0;       // bytes / part rounded up
  uint64_t call_parts = 1;  // 1 to 64: the most parts one part call asks for
  std::optional<uint64_t> gen;  // handed back with every part call (0 when none)
  bool operator==(const SnapshotInfo&) const = default;
};

enum class LayoutError : uint8_t { TooBig, BadParts };

// Reads "bytes", "part", "parts", "callParts" and "gen" from the "/snapshot/info" answer; a
// member counts only as a non-negative integer. TooBig when bytes is absent, 0 or above the
// cap; BadParts when any other rule fails.
std::expected<SnapshotInfo, LayoutError> snapshot_layout(const json::Value& answer);

// An empty buffer with room for min(bytes, part) bytes.
std::string snapshot_buffer(const SnapshotInfo& info);

// The next run to ask for, from the bytes received so far.
struct NextParts {
  enum class Kind : uint8_t { Done, Next, Bad };
  Kind kind = Kind::Bad;
  uint64_t first = 0;  // Next: the first part index
  uint64_t count = 0;  // Next: min(parts - first, call_parts)
  bool operator==(const NextParts&) const = default;
};
NextParts next_snapshot_parts(const SnapshotInfo& info, uint64_t received);

// Appends `data` when it is exactly the run (first, count) that must follow the buffer; false,
// with the buffer unchanged, otherwise (an empty run included).
bool append_snapshot_parts(const SnapshotInfo& info, std::string& buffer, uint64_t first, uint64_t count,
                           std::string_view data);

// A fetched snapshot with the cover its maker sent: the record the engine installs.
using SnapshotCopy = core::sync::SnapshotUpload;

// "/snapshot/info", then its parts in runs through CloudApi::fetch "/snapshot/part/get"; when
// the description is neither a description nor "noSnapshot", "/snapshot/get" in one answer.
// None when the box holds no snapshot or turned a step down; the codes above as Refused; the
// transport's and box_call's errors unchanged. Nothing is retried and nothing is stored.
CloudResult<std::optional<SnapshotCopy>> download_snapshot(CloudApi& api, std::string_view base,
                                                           std::string_view device);

}  // namespace tw::sync_client
