// The account's device list as the checks see it, and the pure operations over it: whether one
// incoming entry fits the list held so far, the comparison of a claimed list position, the
// membership test, when a key joined, and the making of the next entry this device signs.
// Nothing here touches a database; device_list.h loads and stores the list. Every hashed and
// signed text starts with the device-list tags of wire_labels.h, which every device shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/sync/device_list_records.h"
#include "core/tarnwick-core/sync/line_hash.h"

namespace tw::core::sync {

// One device of the list. A device is a member from its add entry on and removed for good from
// its remove entry on; `upto` and `upto_hash` mean something only once it is removed.
struct DeviceState {
  bool removed = false;
  uint64_t upto = 0;       // the removed device's last line that still counts
  std::string key;         // base64 public key of its add entry
  std::string upto_hash;   // hash of line `upto` (the device's genesis hash for 0)
  bool operator==(const DeviceState&) const = default;
};

using DeviceMap = std::map<std::string, DeviceState, std::less<>>;

// The accepted entries in order of i (entries[k].i == k + 1) and every device they name.
struct DeviceList {
  std::vector<DeviceEntry> entries;
  DeviceMap devices;
  bool operator==(const DeviceList&) const = default;
};

// Why an entry does not fit the list; the callers turn it into their own messages.
enum class DeviceListFault : uint8_t {
  BadEntry,
  DeviceListGap,
  DeviceListFork,
  BadHash,
  WrongAnchor,
  UntrustedSigner,
  BadSignature,
};
// "badEntry", "deviceListGap", "deviceListFork", "badHash", "wrongAnchor", "untrustedSigner",
// "badSignature".
std::string_view device_list_fault_name(DeviceListFault fault);

// Lower-case hex SHA-256 of the entry tag followed by base, i, prev, op, device, key, upto,
// uptoHash, by and at joined by "|" (absent members as empty fields). hash and sig are not in it.
std::string device_entry_hash(std::string_view base, const DeviceEntry& entry);
// Lower-case hex SHA-256 of the list genesis tag followed by the base: the prev of a root entry.
std::string device_list_genesis(std::string_view base);
// Sets the entry's hash to device_entry_hash and its sig to the standard base64 signature over
// the entry tag followed by that hash; the signer's error unchanged, leaving sig as it was.
Result<void> seal_device_list_entry(std::string_view base, const DeviceSigner& signer, DeviceEntry& entry);

// Checks one entry against the list and, when it is new and fits, appends it and updates the
// device map: true. False when the list already holds exactly this entry (same hash and sig).
// A fault leaves the list unchanged. The first failing check decides, in a fixed order that
// every device shares: position, chain, hash, signer, signature, then the op's own rules.
std::expected<bool, DeviceListFault> verify_device_list(DeviceList& list, std::string_view base,
                                                        std::optional<std::string_view> anchor,
                                                        const DeviceEntry& entry);

// Whether the list's hash at position `i` is `hash`: for 0 the list genesis of `base`, for 1 to
// the list length the hash of entry i. Beyond: the list is shorter than i.
enum class ListHashMatch : uint8_t { Different = 0, Equal = 1, Beyond = 2 };
ListHashMatch device_list_hash_matches(std::span<const DeviceEntry> entries, std::string_view base, uint64_t i,
                                       std::string_view hash);

// True when the device is in the map and not removed.
bool is_list_member(const DeviceMap& devices, std::string_view device);

// The `at` of the first add entry whose key is `key` byte for byte and whose device is still a
// member; an add of a removed device, or of one missing from the map, is passed over.
std::optional<int64_t> find_key_added_at(const DeviceList& list, std::string_view key);

// An entry's time: milliseconds since 1970 in UTC, 0 for a clock that reads before 1970.
int64_t device_entry_time(std::chrono::system_clock::time_point now);

// The entry this device adds next, sealed and signed: i the list length + 1, prev the last hash
// (the list genesis for an empty list), `upto` giving both upto and uptoHash, `at` = now_ms.
// Fails only when the signer fails. It is not checked against the list here.
Result<DeviceEntry> next_device_list_entry(const DeviceList& list, std::string_view base, const DeviceSigner& signer,
                                           DeviceOp op, std::string_view device, std::optional<std::string> key,
                                           std::optional<std::pair<uint64_t, std::string>> upto, std::string_view by,
                                           int64_t now_ms);

}  // namespace tw::core::sync
