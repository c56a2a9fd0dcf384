// Key news from the person's other devices: a pulled line's locked copy and receive key are
// stored at once, its key record is queued; the queue is then worked through oldest first and
// each record adopted, merged, kept pending or refused, and devices removed from the account
// lose their keys by a renewal. A refusal comes back as a note "<sender>: <outcome>". Every step
// runs inside the caller's write transaction; on an error the caller rolls back and the queue
// is worked through again next time.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {

class E2eState;

// The outcome words of a refused or deferred record.
inline constexpr std::string_view kKeysOutcomeBad = "badKeys";
inline constexpr std::string_view kKeysOutcomeUntrusted = "untrustedKeys";
inline constexpr std::string_view kKeysOutcomeOlder = "olderKeys";
inline constexpr std::string_view kKeysOutcomeWait = "wait";

// What the intake needs of the account's device list: who is on it and active, and who was
// removed.
struct DeviceStanding {
  std::set<std::string, std::less<>> active;
  std::set<std::string, std::less<>> removed;
  bool is_active(std::string_view device) const { return active.find(device) != active.end(); }
};

// The standing of every device on the stored device list.
Result<DeviceStanding> load_device_standing(Connection& conn);
DeviceStanding device_standing_of(const sync::DeviceList& list);

// How an incoming record with epoch/root id stands against the stored one.
enum class RecordOrder : uint8_t { Older, SameRoot, Ahead };
// Epochs first, then root ids as unsigned 128-bit big-endian numbers.
RecordOrder compare_records(uint32_t incoming_epoch, const KeyId& incoming_root, uint32_t stored_epoch,
                            const KeyId& stored_root);

// The ways of a merge of two records of one epoch and root: the stored ways, plus every device
// way of the incoming ones for an active device that has none yet; the incoming words-key and
// password-key ways (present or absent) and revision replace the stored ones when the incoming
// revision is higher.
struct MergedWays {
  WaysIn ways;
  uint64_t ways_rev = 0;
};
MergedWays merge_record_ways(const KeysRecord& stored, const KeysRecord& incoming, const DeviceStanding& devices);

// Both lists of gone devices, sorted, each id once.
std::vector<std::string> union_gone(std::span<const std::string> a, std::span<const std::string> b);

// Whether a pending record (epoch, revision) is ahead of an incoming one.
bool pending_is_ahead(const SealedKeyRing& pending, const SealedKeyRing& incoming);

// Whether the body text names any of the key news members ("keys", "recv", "locked" in quotes).
bool body_mentions_key_news(std::string_view body);

// Takes in one pulled line's key news (the line's signature and sender were checked by the
// caller). Malformed news is dropped without an error.
Result<void> take_in_line_keys(Connection& conn, E2eState& state, const sync::Line& line);

// Takes in a snapshot's end-to-end section: holds its parts, queues its record, works the queue.
Result<std::vector<std::string>> take_in_snapshot_keys(Connection& conn, E2eState& state, std::string_view own_device,
                                                       std::string_view base, uint64_t seq, std::string_view maker,
                                                       const SnapshotE2e& section);

// Works through the queue of incoming key records, then drops removed devices; the notes in
// queue order.
Result<std::vector<std::string>> process_incoming_key_records(Connection& conn, E2eState& state,
                                                              std::string_view own_device);

// Adopts, merges or keeps pending `record` from `sender`; an outcome word when it is refused or
// has to wait, nothing otherwise. `known_root` is a root the caller already opened.
Result<std::optional<std::string>> adopt_keys_record(Connection& conn, E2eState& state, std::string_view own_device,
                                                     const DeviceStanding& devices, std::string_view sender,
                                                     const KeysRecord& record,
                                                     const std::optional<RootKey>& known_root);

// Drops pending records and locked copies of devices no longer active, and renews the keys in a
// new epoch when devices were removed that the stored record does not yet list as gone.
Result<void> drop_removed_devices(Connection& conn, E2eState& state, std::string_view own_device,
                                  const DeviceStanding& devices);

}  // namespace tw::core
