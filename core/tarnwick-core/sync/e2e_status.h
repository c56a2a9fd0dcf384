// What end-to-end encryption looks like on this device outside the flow of lines: the status
// that the status, login, logout and unlock screens show; the rule that only the person, with a
// change signed on this device, turns it on or off for an item; the renewal of unit keys when an
// item moves between the cloud, end-to-end encryption and this device alone; and letting another
// device in by giving it a device way. Everything runs inside the caller's transaction and
// changes the database only where said.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core {

class E2eState;
class KeyStore;
class WriteServices;

// One read of the end-to-end state. Without a stored key record only `on` (false),
// `root_in_memory` and `snapshot_due` are filled.
struct E2eStatus {
  bool on = false;              // a key record is stored
  bool root_in_memory = false;  // the key cache already held the root key
  bool unlocked = false;        // the key ring opened
  bool has_words = false;       // the words way or the words-key way is stored
  bool has_password = false;    // the password way or the password-key way is stored
  bool keys_changed = false;    // a pending key record waits for a key this device lacks
  uint32_t epoch = 0;
  uint32_t pending_epoch = 0;
  bool snapshot_due = false;
  std::vector<std::string> devices;          // devices with a device way, in the record's order
  std::vector<std::string> waiting_devices;  // active devices that sent a receive key and have no way yet
  uint64_t item_count = 0;   // current unit keys, leaving out "*account" and "plain:" units
  uint64_t unit_count = 0;   // sealed units of the stored ring, retired ones too
  uint64_t waiting_lines = 0;
  uint64_t waiting_parts = 0;
  uint64_t parked_lines = 0;
  E2ePast past;
  bool operator==(const E2eStatus&) const = default;
};

// The calls the person's consent names.
inline constexpr std::string_view kE2eCallSetPlace = "setPlace";
inline constexpr std::string_view kE2eCallUnlock = "unlock";

// The status, read in one go; any error ends the read (no partial status).
Result<E2eStatus> load_e2e_status(Connection& conn, E2eState& state, std::string_view own_device);

// The change described to the signature check: setSetting "Device/e2e" with
// {"version":1,"call":call,"target":target}.
Command e2e_setting_command(std::string_view call, std::string_view target);

// Whether `actor` may make this end-to-end change: only the person, and with a stored device
// key only in a batch signed by this device (the verdict comes from `services`); refused
// otherwise, with nothing changed.
Result<void> check_e2e_change(Connection& conn, WriteServices& services, const Actor& actor, std::string_view call,
                              std::string_view target);

// Renews the unit keys an item's move to `place` (Cloud, EndToEnd or Device) calls for and stores the ring when anything
// changed. Nothing to do without a key record; refused with a pending record or a locked ring.
Result<void> renew_keys_for_place(Connection& conn, E2eState& state, UnitKind kind, std::string_view unit,
                                  sync::SyncPlace place);

// Gives `device_id` one device way (replacing any it had) wrapping `root` for its receive key;
// AnotherKey when `root` is not the root the ways are for.
std::expected<void, E2eError> set_device_way(WaysIn& ways, const RootKey& root, std::string_view device_id,
                                             const PublicKey32& receive_public);

// Hands the engine another credential store and forgets every cached key (wiped), so nothing
// opened through the old store outlives it.
void set_key_provider(E2eState& state, std::shared_ptr<KeyStore> provider);

// ---- the pure steps the operations above are made of ----

// The ring change a move to `place` calls for; true when the ring changed (and must be
// stored). `entry_in_e2e_collection` matters only for an entry moved to the cloud: its
// collection lives end to end, so the entry keeps a plain unit of its own.
std::expected<bool, E2eError> renew_ring_for_place(KeyRing& ring, UnitKind kind, std::string_view unit,
                                                   sync::SyncPlace place, bool entry_in_e2e_collection);

// Items with a current unit key: units not retired, leaving out "*account" and "plain:" units.
uint64_t current_item_count(std::span<const UnitKey> units);
uint64_t current_item_count(std::span<const SealedUnit> units);

// The status fields a stored record gives by itself: on, has_words, has_password, epoch,
// devices, unit_count and (from the sealed ring) item_count.
void fill_status_from_record(E2eStatus& status, const KeysRecord& record);

}  // namespace tw::core
