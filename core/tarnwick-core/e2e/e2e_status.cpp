/*
 * Keeps the key ring in step with where items are stored, decides who may change the encryption
 * settings, and summarises a stored keys record. Ring updates go through two small helpers that
 * look before they act and report whether anything changed, so repeating an update changes nothing
 * more. The counts for open and sealed rings share one rule for what is an item. Nothing here
 * saves: rings, ways and statuses are changed in place for the caller.
 */
#include "core/tarnwick-core/e2e/e2e_status.h"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "core/json/value.h"
#include "core/tarnwick-core/cases/collection_cases_checks.h"
#include "core/tarnwick-core/commands/batch_signature.h"
#include "core/tarnwick-core/commands/setting_commands.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {

namespace {

constexpr std::string_view kAccountUnitName = "*account";
// An entry can have a second key under this prefix, as in "plain:e1" for e1, always of kind Entry.
constexpr std::string_view kPlainUnitPrefix = "plain:";
constexpr std::string_view kE2eChangeLabel = "End-to-end encryption";

// Of a current "e1", a current "plain:e1", "*account" and a retired "e2", only the first counts.
bool counts_as_item(std::string_view name, bool retired) {
  return !retired && name != kAccountUnitName && !name.starts_with(kPlainUnitPrefix);
}

// Retires the unit's current key when it has one; true when it did.
std::expected<bool, E2eError> retire_when_current(KeyRing& ring, UnitKind kind, std::string_view unit) {
  // Having no current key is a normal answer, not an error, so the lookup comes before the call
  // that could fail.
  if (!current_unit_key(ring, kind, unit)) return false;
  if (auto retired = retire_unit_key(ring, kind, unit); !retired) return std::unexpected(std::move(retired.error()));
  return true;
}

// Adds a current key when the unit has none; true when it did.
std::expected<bool, E2eError> add_when_missing(KeyRing& ring, UnitKind kind, std::string_view unit) {
  // The check keeps a unit that already has a current key from getting another one.
  if (current_unit_key(ring, kind, unit)) return false;
  if (auto added = add_unit_key(ring, kind, unit); !added) return std::unexpected(std::move(added.error()));
  return true;
}

}  // namespace

// Puts an encryption change into the form of a setting command. check_e2e_change uses it to
// describe the change when asking for a verdict; it does not run the command.
Command e2e_setting_command(std::string_view call, std::string_view target) {
  json::Object members;
  members.emplace_back("version", json::Value(uint64_t{1}));
  members.emplace_back("call", json::Value(std::string(call)));
  members.emplace_back("target", json::Value(std::string(target)));
  return Command(SetSetting{.key = "Device/e2e", .json = json::Value(std::move(members))});
}

// The checks go in order: the actor must be the person, then the device key state is loaded, then
// the protected setting check runs under the mode of that verdict. Any other actor is refused
// before the connection is used.
Result<void> check_e2e_change(Connection& conn, WriteServices& services, const Actor& actor, std::string_view call,
                              std::string_view target) {
  if (actor.kind != schema::ActorKind::User) {
    return fail(EngineError::make(
        ErrorCode::Refused,
        fmt::format("End-to-end encryption is a change only the person makes; {} cannot.", actor_kind_name(actor.kind)),
        "The person changes it in the app (Settings → Encryption, or Share & privacy)."));
  }
  const std::vector<Command> described{e2e_setting_command(call, target)};
  auto verdict = services.load_device_key_state(conn, actor, described);
  if (!verdict) return fail(std::move(verdict.error()));
  return run_commands_with_mode(*verdict, [&] {
    // Either of the two automation answers is enough for the change to be treated as made by
    // automation.
    return check_protected_setting_change(actor, services.automation_running() || in_automation(), kE2eChangeLabel);
  });
}

// True when at least one key was retired or added. A failing step returns at once and the steps
// before it are not undone, so after an error the ring may be partly changed.
std::expected<bool, E2eError> renew_ring_for_place(KeyRing& ring, UnitKind kind, std::string_view unit,
                                                   ItemPlace place, bool entry_in_e2e_collection) {
  const std::string plain = std::string(kPlainUnitPrefix) + std::string(unit);
  bool changed = false;
  auto note = [&](std::expected<bool, E2eError> step) -> std::expected<void, E2eError> {
    if (!step) return std::unexpected(std::move(step.error()));
    // Joins the results with "or", so a later step that did nothing does not hide an earlier
    // change.
    changed = changed || *step;
    return {};
  };
  switch (place) {
    // On the device only, neither key stays current: the unit's own key goes, and for an entry its
    // "plain:" key too.
    case ItemPlace::DeviceOnly:
      if (auto r = note(retire_when_current(ring, kind, unit)); !r) return std::unexpected(r.error());
      if (kind == UnitKind::Entry) {
        if (auto r = note(retire_when_current(ring, UnitKind::Entry, plain)); !r) return std::unexpected(r.error());
      }
      break;
    // Entry e1 coming from the cloud with a current "plain:e1" has that key retired and gets one
    // named "e1", so the result is true; a second call finds nothing to do and gives false.
    case ItemPlace::EndToEnd:
      if (auto r = note(retire_when_current(ring, UnitKind::Entry, plain)); !r) return std::unexpected(r.error());
      if (auto r = note(add_when_missing(ring, kind, unit)); !r) return std::unexpected(r.error());
      break;
    // The unit's own key is retired here, and the "plain:" key is added only for an entry inside
    // an end-to-end collection.
    case ItemPlace::Cloud:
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

uint64_t current_item_count(std::span<const SealedUnit> units) {
  return static_cast<uint64_t>(
      std::ranges::count_if(units, [](const SealedUnit& u) { return counts_as_item(u.unit, u.retired); }));
}

// Fills in the status without opening the ring, since names and retired marks can be read from the
// sealed units.
void fill_status_from_record(E2eStatus& status, const KeysRecord& record) {
  status.on = true;
  status.has_words = record.ways.words.has_value() || record.ways.words_key.has_value();
  status.has_password = record.ways.password.has_value() || record.ways.password_key.has_value();
  status.epoch = record.ring.epoch;
  // The caller may pass a status that was filled before; without this the device ids would be
  // listed twice.
  status.devices.clear();
  for (const DeviceWay& way : record.ways.devices) status.devices.push_back(way.device_id);
  // Counts all units, retired and special ones included, so it can be larger than item_count:
  // "*account", "e1" and a retired "e2" give 3 units and 1 item.
  status.unit_count = record.ring.units.size();
  status.item_count = current_item_count(std::span<const SealedUnit>(record.ring.units));
}

// Adds the device's way or replaces the one it had. The root key must be the one the ways were
// made for, or the list would mix wraps of different root keys.
std::expected<void, E2eError> set_device_way(WaysIn& ways, const RootKey& root, std::string_view device_id,
                                             const PublicKey32& receive_public) {
  if (root.id != ways.root_key_id) return std::unexpected(E2eError::another_key(ways.root_key_id, root.id));
  // Made before the old way is erased, so a failure here leaves the list as it was.
  auto way = add_device_way(root, device_id, receive_public);
  if (!way) return std::unexpected(std::move(way.error()));
  // Removes each way with this id, so the device ends up with exactly one, at the end of the list.
  std::erase_if(ways.devices, [&](const DeviceWay& d) { return d.device_id == device_id; });
  ways.devices.push_back(std::move(*way));
  return {};
}

}  // namespace tw::core
