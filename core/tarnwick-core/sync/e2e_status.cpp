/*
 * Reports the state of end-to-end encryption on this device and keeps the unit keys in step with
 * where an item is synced. The status is read in two stages: the stored keys record gives what is
 * known even while locked, then the opened key ring, device list, pending record and inbox refine
 * it. Changing a place works on an opened ring in memory and stores it only if a key was added or
 * retired. Changes to encryption itself pass a separate check that admits the person alone.
 * Failures are returned as errors, and the first one ends the call.
 */
#include "core/tarnwick-core/sync/e2e_status.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "core/json/value.h"
#include "core/tarnwick-core/cases/collection_cases_checks.h"
#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/commands/setting_commands.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/open_key_ring.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {

namespace {

constexpr std::string_view kE2eChangeLabel = "End-to-end encryption";

// Leaves out retired keys, the account's own unit and units with the plain prefix, so an item
// whose key was replaced counts once, by its current key.
bool counts_as_item(std::string_view name, bool retired) {
  return !retired && name != kAccountUnitName && !name.starts_with(kPlainUnitPrefix);
}

// Retires the unit's current key when it has one; true when it did.
std::expected<bool, E2eError> retire_when_current(KeyRing& ring, UnitKind kind, std::string_view unit) {
  // Having no current key is an ordinary answer, not an error, so a repeated place change does
  // nothing the second time.
  if (!current_unit_key(ring, kind, unit)) return false;
  if (auto retired = retire_unit_key(ring, kind, unit); !retired) return std::unexpected(std::move(retired.error()));
  return true;
}

// Adds a current key when the unit has none; true when it did.
std::expected<bool, E2eError> add_when_missing(KeyRing& ring, UnitKind kind, std::string_view unit) {
  if (current_unit_key(ring, kind, unit)) return false;
  if (auto added = add_unit_key(ring, kind, unit); !added) return std::unexpected(std::move(added.error()));
  return true;
}

Result<bool> snapshot_due(Connection& conn) {
  auto due = sync_e2e_get(conn, e2e_key::kSnapshotDue);
  if (!due) return fail(std::move(due.error()));
  // A key that was never stored compares unequal to "1", so absence means not due.
  return *due == "1";
}

// Other active devices that sent a receive key and have no device way in `ways` yet.
Result<std::vector<std::string>> devices_waiting_for_a_way(Connection& conn, std::string_view own_device,
                                                           const sync::DeviceList& list, const WaysIn& ways) {
  std::vector<std::string> waiting;
  // Preparing a statement on a missing table fails in SQLite, so the table is looked for first;
  // without it no device can be waiting.
  auto exists = main_table_exists(conn, "sync_e2e_recv");
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return waiting;
  auto st = prepare_cached(conn, "SELECT device FROM main.sync_e2e_recv ORDER BY device");
  if (!st) return fail(std::move(st.error()));
  auto senders = mapped(query_rows(*st, {}, column<std::string>(0)));
  if (!senders) return fail(std::move(senders.error()));
  for (std::string& device : *senders) {
    // A receive key alone is not enough: the sender must still be a member of the device list, so
    // a removed device is not offered for approval.
    if (device == own_device || !sync::is_list_member(list.devices, device)) continue;
    if (std::ranges::any_of(ways.devices, [&](const DeviceWay& w) { return w.device_id == device; })) continue;
    waiting.push_back(std::move(device));
  }
  return waiting;
}

Result<uint64_t> inbox_line_count(Connection& conn) {
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  auto n = sync::count_rows(conn, *attached ? "SELECT count(*) FROM locked.sync_inbox"
                                            : "SELECT count(*) FROM main.sync_inbox");
  if (!n) return fail(std::move(n.error()));
  // The count is signed, and casting a negative one would give a huge number: -1 would become
  // 18446744073709551615.
  return static_cast<uint64_t>(std::max<int64_t>(*n, 0));
}

}  // namespace

Result<E2eStatus> load_e2e_status(Connection& conn, E2eState& state, std::string_view own_device) {
  E2eStatus status;
  status.root_in_memory = state.key_cache()->root.has_value();
  auto record = load_keys_record(conn);
  if (!record) return fail(std::move(record.error()));
  // Without a keys record encryption is off, so the status goes back early with just
  // root_in_memory and snapshot_due filled in. Neither depends on the record.
  if (!*record) {
    auto due = snapshot_due(conn);
    if (!due) return fail(std::move(due.error()));
    status.snapshot_due = *due;
    return status;
  }
  auto ring = load_unit_keys(state, conn);
  if (!ring) return fail(std::move(ring.error()));
  auto list = sync::load_device_list(conn);
  if (!list) return fail(std::move(list.error()));
  auto waiting = devices_waiting_for_a_way(conn, own_device, *list, (*record)->ways);
  if (!waiting) return fail(std::move(waiting.error()));
  auto pending = load_pending_record(conn);
  if (!pending) return fail(std::move(pending.error()));
  // This has to run before the opened ring is looked at: it sets item_count from the sealed units,
  // and the line for an unlocked ring then replaces that number with the count from the ring
  // itself. When locked, the first count stands.
  fill_status_from_record(status, **record);
  status.unlocked = ring->has_value();
  if (*ring) status.item_count = current_item_count(std::span<const UnitKey>((*ring)->units));
  status.waiting_devices = std::move(*waiting);
  auto lines = inbox_line_count(conn);
  if (!lines) return fail(std::move(lines.error()));
  status.waiting_lines = *lines;
  auto parts = held_part_count(conn);
  if (!parts) return fail(std::move(parts.error()));
  status.waiting_parts = *parts;
  auto due = snapshot_due(conn);
  if (!due) return fail(std::move(due.error()));
  status.snapshot_due = *due;
  status.keys_changed = pending->has_value();
  // A pending record means the keys were renewed elsewhere and this device cannot use the new ones
  // yet. Its epoch is shown beside the current one, or 0 when nothing is pending.
  status.pending_epoch = *pending ? (*pending)->ring.epoch : 0;
  auto parked = parked_line_count(conn);
  if (!parked) return fail(std::move(parked.error()));
  status.parked_lines = *parked;
  auto past = load_e2e_past(conn, own_device);
  if (!past) return fail(std::move(past.error()));
  status.past = std::move(*past);
  return status;
}

Result<void> renew_keys_for_place(Connection& conn, E2eState& state, UnitKind kind, std::string_view unit,
                                  sync::SyncPlace place) {
  auto record = sync_e2e_get(conn, e2e_key::kRecord);
  if (!record) return fail(std::move(record.error()));
  // With no record encryption was never set up here, and a place change needs no keys. Presence is
  // all that matters, so the record is not parsed.
  if (!*record) return {};
  auto pending = load_pending_record(conn);
  if (!pending) return fail(std::move(pending.error()));
  // Checked before the ring is loaded: a device still holding the old ring could open it, but
  // changing it would build on keys that have already been replaced.
  if (*pending) {
    return fail(EngineError::make(
        ErrorCode::NotAllowed, "The encryption keys were renewed on another device, and this device has no key for the new ones yet.",
        "Approve this device on another one, or unlock it here with the recovery words or the encryption password."));
  }
  auto ring = load_unit_keys(state, conn);
  if (!ring) return fail(std::move(ring.error()));
  if (!*ring) {
    return fail(EngineError::make(
        ErrorCode::NotAllowed, "End-to-end encryption is locked on this device.",
        "Unlock it with the recovery words or the encryption password, or approve this device on another one."));
  }
  bool in_e2e_collection = false;
  // The lookup is limited to the one combination where renew_ring_for_place uses the answer, an
  // entry going to the cloud.
  if (kind == UnitKind::Entry && place == sync::SyncPlace::Cloud) {
    auto in_e2e = entry_in_e2e_collection(conn, unit);
    if (!in_e2e) return fail(std::move(in_e2e.error()));
    in_e2e_collection = *in_e2e;
  }
  KeyRing& opened = **ring;
  auto changed = renew_ring_for_place(opened, kind, unit, place, in_e2e_collection);
  // A step may fail after an earlier one has already changed the ring. Returning here leaves that
  // half-changed ring unstored.
  if (!changed) return fail(e2e_error_to_engine_error(changed.error()));
  if (!*changed) return {};
  return store_key_ring(state, conn, opened);
}

void set_key_provider(E2eState& state, std::shared_ptr<KeyStore> provider) {
  // The old store is let go here, outside every lock.
  std::shared_ptr<KeyStore> old = state.set_key_store(std::move(provider));
}

// Describes a change as the setting Device/e2e with a JSON object, for example
// {"version":1,"call":"...","target":"..."}. In check_e2e_change it serves as a description for
// the key check and is not run.
Command e2e_setting_command(std::string_view call, std::string_view target) {
  json::Object members;
  members.emplace_back("version", json::Value(uint64_t{1}));
  members.emplace_back("call", json::Value(std::string(call)));
  members.emplace_back("target", json::Value(std::string(target)));
  return Command(SetSetting{.key = "Device/e2e", .json = json::Value(std::move(members))});
}

Result<void> check_e2e_change(Connection& conn, WriteServices& services, const Actor& actor, std::string_view call,
                              std::string_view target) {
  // Comes first so that an actor other than the person is refused before the database or the
  // device key state is consulted.
  if (actor.kind != schema::ActorKind::User) {
    return fail(EngineError::make(
        ErrorCode::Refused,
        fmt::format("End-to-end encryption is a change only the person makes; {} cannot.", actor_kind_name(actor.kind)),
        "The person changes it in the app (Settings → Encryption, or Share & privacy)."));
  }
  const std::vector<Command> described{e2e_setting_command(call, target)};
  // The verdict on the described command sets the mode in which the protected-setting check then
  // runs, so it has to be loaded before that check. Automation, running or being inside one, is
  // passed on as a further condition.
  auto verdict = services.load_device_key_state(conn, actor, described);
  if (!verdict) return fail(std::move(verdict.error()));
  return run_commands_with_mode(*verdict, [&] {
    return check_protected_setting_change(actor, services.automation_running() || in_automation(), kE2eChangeLabel);
  });
}

// An entry can have two keys, one under its own name and one under the plain prefix. Moving an
// entry "x" from end-to-end to the cloud inside an end-to-end collection retires "x" and adds the
// plain key; moving it back retires the plain key and adds "x". Both return true, and repeating
// either move returns false.
std::expected<bool, E2eError> renew_ring_for_place(KeyRing& ring, UnitKind kind, std::string_view unit,
                                                   sync::SyncPlace place, bool entry_in_e2e_collection) {
  const std::string plain = std::string(kPlainUnitPrefix) + std::string(unit);
  bool changed = false;
  // Adds up the steps: changed stays true once any step changed something, and an error is passed
  // out at once. Steps already made are not undone, so after an error the caller must discard the
  // ring.
  auto note = [&](std::expected<bool, E2eError> step) -> std::expected<void, E2eError> {
    if (!step) return std::unexpected(std::move(step.error()));
    changed = changed || *step;
    return {};
  };
  switch (place) {
    case sync::SyncPlace::Device:
      if (auto r = note(retire_when_current(ring, kind, unit)); !r) return std::unexpected(r.error());
      if (kind == UnitKind::Entry) {
        if (auto r = note(retire_when_current(ring, UnitKind::Entry, plain)); !r) return std::unexpected(r.error());
      }
      break;
    case sync::SyncPlace::EndToEnd:
      if (auto r = note(retire_when_current(ring, UnitKind::Entry, plain)); !r) return std::unexpected(r.error());
      if (auto r = note(add_when_missing(ring, kind, unit)); !r) return std::unexpected(r.error());
      break;
    case sync::SyncPlace::Cloud:
      if (auto r = note(retire_when_current(ring, kind, unit)); !r) return std::unexpected(r.error());
      if (kind == UnitKind::Entry && entry_in_e2e_collection) {
        if (auto r = note(add_when_missing(ring, UnitKind::Entry, plain)); !r) return std::unexpected(r.error());
      }
      break;
  }
  return changed;
}

uint64_t current_item_count(std::span<const UnitKey> units) {
  return static_cast<uint64_t>(
      std::ranges::count_if(units, [](const UnitKey& u) { return counts_as_item(u.name, u.retired); }));
}

// The same count over sealed units, whose names and retired marks can be read without opening a
// key, so it works while the device is locked.
uint64_t current_item_count(std::span<const SealedUnit> units) {
  return static_cast<uint64_t>(
      std::ranges::count_if(units, [](const SealedUnit& u) { return counts_as_item(u.unit, u.retired); }));
}

void fill_status_from_record(E2eStatus& status, const KeysRecord& record) {
  status.on = true;
  // A way counts as present if either of its two members is set.
  status.has_words = record.ways.words.has_value() || record.ways.words_key.has_value();
  status.has_password = record.ways.password.has_value() || record.ways.password_key.has_value();
  status.epoch = record.ring.epoch;
  // Cleared first so that filling the same status twice does not list each device twice.
  status.devices.clear();
  for (const DeviceWay& way : record.ways.devices) status.devices.push_back(way.device_id);
  // Counts every unit, unlike item_count. A record with the account unit, a retired and a current
  // key for one item, and a plain unit has unit_count 4 and item_count 1.
  status.unit_count = record.ring.units.size();
  status.item_count = current_item_count(std::span<const SealedUnit>(record.ring.units));
}

std::expected<void, E2eError> set_device_way(WaysIn& ways, const RootKey& root, std::string_view device_id,
                                             const PublicKey32& receive_public) {
  // A way made with another root key would not open this record, so the ids must match before
  // anything is made.
  if (root.id != ways.root_key_id) return std::unexpected(E2eError::another_key(ways.root_key_id, root.id));
  auto way = add_device_way(root, device_id, receive_public);
  if (!way) return std::unexpected(std::move(way.error()));
  // The old way is removed only after the new one was made, so a failure leaves the device with
  // the way it had. Erasing before adding keeps one way per device.
  std::erase_if(ways.devices, [&](const DeviceWay& d) { return d.device_id == device_id; });
  ways.devices.push_back(std::move(*way));
  return {};
}

}  // namespace tw::core
