// Joining an account: a data folder that never synced takes the snapshot another device of the
// account made, after that device approved this one. Everything handed over (the device list,
// this device's place in it, the snapshot's cover and body) is checked before anything is
// written; the join itself is one change group that either lands whole or leaves the folder as
// it was, the clearing of first-start data included. Also the counts that tell whether a folder
// is empty enough to join.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/apply/pull_records.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/pairing.h"
#include "core/tarnwick-core/sync/snapshot_make.h"

namespace tw::core {
class Engine;
}

namespace tw::core::sync {

inline constexpr std::string_view kJoinPairAgainFix = "Nothing was changed. Pair again from a device you trust.";
inline constexpr std::string_view kJoinListOlderMessage =
    "The device list from the box is older than the one the other device showed.";
inline constexpr std::string_view kJoinListOlderFix =
    "Nothing was changed. Try again; if it repeats, the box is holding entries back.";
inline constexpr std::string_view kJoinListForkMessage =
    "The device list from the box is not the one the other device showed (a fork).";
inline constexpr std::string_view kJoinNotListedMessage = "This device is not on the account's device list yet.";
inline constexpr std::string_view kJoinNotListedFix = "Approve it on a device you already have, then try again.";
inline constexpr std::string_view kJoinNoAnchorMessage = "The other device showed no anchor of its device list.";
inline constexpr std::string_view kJoinCopiedDeviceMessage = "This device id already has lines in the account's history.";
inline constexpr std::string_view kJoinCopiedDeviceFix = "A copied device must start with a new device id.";
inline constexpr std::string_view kJoinSameBaseMessage = "This device already syncs this account.";
inline constexpr std::string_view kJoinOtherBaseMessage =
    "This device already syncs another account: there is no common base, so nothing was merged.";
inline constexpr std::string_view kJoinNothingChangedFix = "Nothing was changed.";

// Whether a folder is empty enough to join: its counts, and what it holds besides.
struct LocalDataCounts {
  int64_t collections = 0;
  int64_t entries = 0;
  bool empty = false;             // no collection, no entry and no sync base
  bool synced = false;            // a sync base is stored
  bool first_start_only = false;  // data but no base, and that data is only what a first start makes
  bool operator==(const LocalDataCounts&) const = default;
};

// The number of collections plus the number of entries, in one read on the caller's connection.
Result<int64_t> count_collections_and_entries(Connection& conn);

// The join, with the approving device's hello, the device list from the box in any order and the
// newest snapshot. Checks, writing nothing: the list verified entry by entry in order of i
// against the hello's base and anchor (a hello without an anchor is refused), at least the
// hello's head long with the hello's head hash at that position, this device a member under the
// signer's key, the snapshot's cover and body (check_snapshot, the join way), and no cursor of
// the body for this device above 0. Then one change group of the person (origin "sync"): no sync
// base stored, no data of the folder's own (first-start data is cleared in the same group), the
// side tables emptied, "base", "anchor", "enabled", "pulled" set, the list, cursors, own chain
// start, tombstones, answered peers and rows taken in, the end-to-end section taken in and its
// parts that open applied, and "log_cursor" raised past every log line, so nothing held before
// is ever sent as a new line. Gives what the snapshot's rows filled in.
Result<PullSummary> sync_join(Engine& engine, const DeviceSigner& signer, const PairHello& hello,
                              std::span<const DeviceEntry> entries, const SnapshotUpload& snapshot);

// The counts in one read transaction: `empty` only with no row and no base, `first_start_only`
// only with rows, no base and nothing but first-start data.
Result<LocalDataCounts> local_data_counts(Engine& engine);

}  // namespace tw::core::sync
