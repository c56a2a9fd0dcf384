// The stored copy of the account's device list (main.sync_devlist, one entry as compact JSON per
// row): loading it, taking in the entries the box hands over, with what a removal means for this
// device, and building the entry this device signs. Every operation runs on the caller's
// connection inside the caller's transaction; the transaction decides what stays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/device_list_check.h"

namespace tw::core::sync {

inline constexpr std::string_view kUnlistedKeyMessage = "This device signs with a key the account does not list for it.";
inline constexpr std::string_view kUnlistedKeyFix = "Use the key this device was added with.";
inline constexpr std::string_view kListRefusedFix = "Sync first, then try again.";
inline constexpr std::string_view kOnlyRootKeptMessage = "Only the root entry of a device list is kept at once.";

// The "halted" values a removal writes into main.sync_state.
inline constexpr std::string_view kHaltedRemoved = "removed";
inline constexpr std::string_view kHaltedRemovedAhead = "removedAhead";

// The stored entries in order of i and their device map. Nothing is checked: the entries were
// checked when they were taken. A stored entry that does not read is the stored-JSON error.
Result<DeviceList> load_device_list(Connection& conn);

// Inserts one entry under its i (a second entry at the same i is a storage error).
Result<void> store_device_entry(Connection& conn, const DeviceEntry& entry);

// An entry the list did not take: its i and the fault's name.
struct DeviceListRefusal {
  uint64_t i = 0;
  std::string problem;
  bool operator==(const DeviceListRefusal&) const = default;
};

// Takes pulled entries in order of i (the given order among equal i), each checked against the
// stored list and the "anchor" state; each one taken is stored at once. The first refusal ends
// the call: entries before it stay stored, later ones are not looked at. A removal drops the
// removed device's waiting lines beyond its upto and, when it concerns this device or lines this
// device holds beyond the removal, sets "halted" ("removed", "removedAhead"). An empty list reads
// nothing.
Result<std::optional<DeviceListRefusal>> take_in_device_entries(Connection& conn, std::string_view base,
                                                                std::string_view this_device,
                                                                std::span<const DeviceEntry> entries);

// The next entry of the stored list, signed by this device. A non-empty list must hold this
// device as a member with the signer's key (notAllowed kUnlistedKeyMessage otherwise). A removal
// takes upto and uptoHash from what this device holds of the removed device. The entry must fit
// the list (refused "The device list did not take the change: {}."). Without `keep` nothing is
// written; with it the entry must be the root, which is stored and becomes the "anchor".
// `now_ms` is the entry's time (device_entry_time).
Result<DeviceEntry> build_device_list_entry(Connection& conn, std::string_view base, std::string_view this_device,
                                            const DeviceSigner& signer, DeviceOp op, std::string_view device,
                                            std::optional<std::string> key, bool keep, int64_t now_ms);

}  // namespace tw::core::sync
