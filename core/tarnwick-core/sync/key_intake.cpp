/*
 * Takes in the key records other devices send in lines and snapshots, and brings the stored key
 * ring and root up to them. Incoming records are first queued in sync_e2e_inrec;
 * process_incoming_key_records then reads them in order, checks the sender against the device list
 * and passes each to adopt_keys_record, which compares epoch and root with the stored record and
 * adopts, merges, moves on, parks or refuses. Only after the queue does drop_removed_devices
 * replace the root for newly removed devices, so that it builds on the newest record. A refused
 * record gives an outcome word, while a storage failure comes back as an error and ends the pass.
 */
#include "core/tarnwick-core/sync/key_intake.h"

#include <algorithm>
#include <utility>

#include "core/json/tree.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/locked_copy.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/e2e/recovery_file.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core {

namespace {

// The retired root ids; a missing or unreadable list counts as empty.
Result<std::vector<std::string>> stored_old_roots(Connection& conn) {
  std::vector<std::string> roots;
  auto text = sync_e2e_get(conn, e2e_key::kOldRoots);
  if (!text) return fail(std::move(text.error()));
  if (!*text) return roots;
  auto tree = json::Tree::parse(**text);
  if (!tree) return roots;
  const json::Value value = tree->to_value(tree->root());
  if (!value.is_array()) return roots;
  for (const json::Value& item : value.as_array()) {
    // Items that are not strings are skipped, and the rest of the list still counts.
    if (item.is_string()) roots.push_back(item.as_string());
  }
  return roots;
}

std::string keys_record_text(const KeysRecord& record) {
  std::string text;
  write_keys_record_json(text, record);
  return text;
}

std::vector<std::string> active_list(const DeviceStanding& devices) {
  return std::vector<std::string>(devices.active.begin(), devices.active.end());
}

// A filled optional carries the word for a refused or waiting record. An empty one means the
// record was dealt with and needs no note.
std::optional<std::string> outcome(std::string_view word) { return std::string(word); }

// The record is kept as JSON text under its sender, with no check of that sender here.
// process_incoming_key_records parses it and looks at the sender's standing when it reads the
// queue.
Result<void> queue_keys_record(Connection& conn, std::string_view device, uint64_t n, const KeysRecord& record) {
  auto done = run_cached(conn, "INSERT INTO main.sync_e2e_inrec (device, n, record) VALUES (?1, ?2, ?3)",
                         {device, static_cast<int64_t>(n), keys_record_text(record)});
  if (!done) return fail(std::move(done.error()));
  return {};
}

// Adopts a record when this device stores none (also without its root: it is then locked).
Result<std::optional<std::string>> adopt_first_record(Connection& conn, E2eState& state, const KeysRecord& incoming,
                                                      const std::optional<RootKey>& found) {
  if (found) {
    // The root must open the ring before either is stored, so a record that does not fit its root
    // leaves no trace.
    if (!open_key_ring(incoming.ring, *found)) return outcome(kKeysOutcomeBad);
    if (auto stored = store_root_key(state, *found); !stored) return fail(std::move(stored.error()));
  }
  if (auto stored = store_keys_record(conn, incoming, false); !stored) return fail(std::move(stored.error()));
  auto ring = load_unit_keys(state, conn);
  if (!ring) return fail(std::move(ring.error()));
  // A record stored without its root may yield no unit keys, and then there are no unit places to
  // record yet.
  if (*ring) {
    if (auto placed = places_from_ring(conn, ring_unit_places(**ring)); !placed) return fail(std::move(placed.error()));
  }
  return std::optional<std::string>();
}

// Merges two records of one epoch and root.
Result<std::optional<std::string>> merge_same_root(Connection& conn, E2eState& state, const DeviceStanding& devices,
                                                   const KeysRecord& stored, const KeysRecord& incoming,
                                                   const RootKey& found, bool root_already_held) {
  // The root can be new here even though the record is not: the stored record may have been locked
  // until this sender's record brought a way in for this device.
  if (!root_already_held) {
    if (auto kept = store_root_key(state, found); !kept) return fail(std::move(kept.error()));
  }
  auto mine = open_key_ring(stored.ring, found);
  auto theirs = open_key_ring(incoming.ring, found);
  if (!mine || !theirs) return outcome(kKeysOutcomeBad);
  KeyRing merged = std::move(*mine);
  // Copied before merge_units changes merged, so that the test below can tell whether the stored
  // units gained anything.
  const std::vector<UnitKey> stored_units = merged.units;
  merge_units(merged, theirs->units);
  MergedWays ways = merge_record_ways(stored, incoming, devices);
  const bool units_differ_from_sender = !same_units(merged.units, theirs->units);
  // The revision rises past both sides only when the sender lacks some of the merged units. With
  // stored revision 4 and incoming 6, the result is 6 if the sender already has all units, and 7
  // if this device adds one.
  const uint64_t revision = std::max(stored.ring.revision, incoming.ring.revision) + (units_differ_from_sender ? 1 : 0);

  KeysRecord next;
  next.v = 1;
  // Reusing the sealed ring when neither units nor revision changed lets the comparison of next
  // with stored below come out equal, and so avoids a needless write.
  if (same_units(merged.units, stored_units) && revision == stored.ring.revision) {
    next.ring = stored.ring;
  } else {
    merged.revision = revision;
    merged.epoch = stored.ring.epoch;
    merged.root_key_id = found.id;
    auto sealed = seal_key_ring(merged, found);
    if (!sealed) return fail(e2e_error_to_engine_error(sealed.error()));
    next.ring = std::move(*sealed);
  }
  next.ways = std::move(ways.ways);
  next.ways_rev = ways.ways_rev;
  next.gone = union_gone(stored.gone, incoming.gone);
  // The union holds all of incoming.gone, so for a list without repeats a different size means
  // that this device knows of a removal the sender does not.
  const bool differs_from_sender =
      units_differ_from_sender || next.ways != incoming.ways || next.gone.size() != incoming.gone.size();
  // When the merge changes nothing here, the record is not written again. The dirty mark is still
  // set if the sender is behind, since its record lacks something this one has.
  if (next != stored) {
    if (auto kept = store_keys_record(conn, next, differs_from_sender); !kept) return fail(std::move(kept.error()));
  } else if (differs_from_sender) {
    if (auto marked = sync_e2e_put(conn, e2e_key::kDirty, "1"); !marked) return fail(std::move(marked.error()));
  }
  if (auto placed = places_from_ring(conn, ring_unit_places(merged)); !placed) return fail(std::move(placed.error()));
  return std::optional<std::string>();
}

// Moves to the root of a record that is ahead of the stored one.
Result<std::optional<std::string>> move_to_new_root(Connection& conn, E2eState& state, std::string_view own_device,
                                                    const DeviceStanding& devices, std::string_view sender,
                                                    const KeysRecord& stored, const KeysRecord& incoming,
                                                    const std::optional<RootKey>& held,
                                                    const std::optional<RootKey>& found) {
  // Without the root the record cannot be opened, so it is parked rather than adopted, and only if
  // it is exactly one epoch ahead. With epoch 5 stored, a record of epoch 6 is parked, while one
  // of epoch 7, or of epoch 5 with a higher root id, is refused.
  if (!found) {
    if (incoming.ring.epoch != stored.ring.epoch + 1) return outcome(kKeysOutcomeBad);
    auto pending = load_pending_record(conn);
    if (!pending) return fail(std::move(pending.error()));
    // One record at most is parked. A parked one with a higher epoch, or the same epoch and a
    // higher revision, stays; on a tie the incoming one replaces it.
    if (*pending && pending_is_ahead((*pending)->ring, incoming.ring)) return std::optional<std::string>();
    if (auto kept = sync_e2e_put(conn, e2e_key::kPendingRecord, keys_record_text(incoming)); !kept) {
      return fail(std::move(kept.error()));
    }
    // The sender is kept beside the record so that drop_removed_devices can discard the parked
    // record once that device is no longer active.
    if (auto kept = sync_e2e_put(conn, e2e_key::kPendingFrom, sender); !kept) return fail(std::move(kept.error()));
    return std::optional<std::string>();
  }
  auto theirs = open_key_ring(incoming.ring, *found);
  if (!theirs) return outcome(kKeysOutcomeBad);
  KeyRing next_ring = std::move(*theirs);
  const std::vector<UnitKey> incoming_units = next_ring.units;
  auto pending = load_pending_record(conn);
  if (!pending) return fail(std::move(pending.error()));
  // A parked record no newer than the one being adopted has served its purpose. When epoch 6 is
  // adopted, a parked 6 goes and a parked 7 stays.
  if (*pending && (*pending)->ring.epoch <= incoming.ring.epoch) {
    if (auto cleared = clear_pending_record(conn); !cleared) return fail(std::move(cleared.error()));
  }
  // The ways start from the sender's. The loop below adds only those the sender did not have.
  WaysIn ways = incoming.ways;
  if (held) {
    // If the old root is not held or does not open the stored ring, nothing is carried over and
    // the sender's ring and ways are taken as they are.
    if (auto mine = open_key_ring(stored.ring, *held)) {
      // What was sealed with the old unit keys must still open under the new ring.
      merge_units(next_ring, mine->units);
      for (const DeviceWay& old_way : stored.ways.devices) {
        const std::string& device = old_way.device_id;
        // A device keeps its access only while it is active here and the sender has not listed it
        // as gone. Otherwise a removed device would be handed the new root.
        if (!devices.is_active(device) || std::ranges::find(incoming.gone, device) != incoming.gone.end()) continue;
        if (std::ranges::any_of(ways.devices, [&](const DeviceWay& w) { return w.device_id == device; })) continue;
        // The old way is sealed for the old root, so only its recipient is reused, and the new
        // root is wrapped for it afresh.
        if (auto given = set_device_way(ways, *found, device, old_way.wrap.recipient); !given) {
          return fail(e2e_error_to_engine_error(given.error()));
        }
      }
    }
  }
  // Added ways count as a change too, so the ring is sealed again with a higher revision even if
  // its units are the same. Incoming revision 3 then becomes 4, which sets this record apart from
  // the sender's.
  const bool ring_changed = !same_units(next_ring.units, incoming_units) || ways != incoming.ways;
  KeysRecord next;
  next.v = 1;
  if (ring_changed) {
    next_ring.revision = incoming.ring.revision + 1;
    next_ring.epoch = incoming.ring.epoch;
    next_ring.root_key_id = found->id;
    auto sealed = seal_key_ring(next_ring, *found);
    if (!sealed) return fail(e2e_error_to_engine_error(sealed.error()));
    next.ring = std::move(*sealed);
  } else {
    next.ring = incoming.ring;
  }
  next.ways = std::move(ways);
  next.ways_rev = std::max(stored.ways_rev, incoming.ways_rev);
  next.gone = union_gone(stored.gone, incoming.gone);
  if (auto kept = store_root_key(state, *found); !kept) return fail(std::move(kept.error()));
  if (auto kept = store_keys_record(conn, next, ring_changed); !kept) return fail(std::move(kept.error()));
  // Retired root ids make take_in_line_keys refuse locked copies that still name them.
  if (held && held->id != found->id) {
    if (auto added = add_old_root(conn, key_id_hex(held->id)); !added) return fail(std::move(added.error()));
  }
  // The stored record may have been locked, with its root never held here, so its root id is
  // retired from the record itself and not only from the held root.
  if (stored.ring.root_key_id != found->id) {
    if (auto added = add_old_root(conn, key_id_hex(stored.ring.root_key_id)); !added) {
      return fail(std::move(added.error()));
    }
  }
  const std::vector<std::string> active = active_list(devices);
  // The old root is passed as null when this device never held it.
  if (auto moved = rewrap_locked_copies(conn, own_device, active, held ? &*held : nullptr, *found); !moved) {
    return fail(std::move(moved.error()));
  }
  if (auto placed = places_from_ring(conn, ring_unit_places(next_ring)); !placed) return fail(std::move(placed.error()));
  return std::optional<std::string>();
}

// Takes in the key news of every line already in the inbox, once per database.
Result<void> take_in_inbox_keys_once(Connection& conn, E2eState& state) {
  // The mark is set only after the whole inbox was walked. A failure midway leaves it unset, and
  // the next call starts again from the first line.
  auto done = sync_e2e_get(conn, e2e_key::kHeldIntake);
  if (!done) return fail(std::move(done.error()));
  if (*done) return {};
  auto tables = sync::sync_tables_exist(conn);
  if (!tables) return fail(std::move(tables.error()));
  // Without sync tables there is nothing to read yet. The mark stays unset, so a later call looks
  // again.
  if (!*tables) return {};
  auto attached = locked_attached(conn);
  if (!attached) return fail(std::move(attached.error()));
  auto st = prepare_cached(conn, *attached ? "SELECT line FROM locked.sync_inbox ORDER BY device, n"
                                           : "SELECT line FROM main.sync_inbox ORDER BY device, n");
  if (!st) return fail(std::move(st.error()));
  // All lines are read into memory before the loop, which writes to the same connection.
  auto texts = mapped(query_rows(*st, {}, column<std::string>(0)));
  if (!texts) return fail(std::move(texts.error()));
  for (const std::string& text : *texts) {
    auto line = sync::parse_line_json(text);
    // A line that does not parse is passed over; failing here would block every later call at the
    // same line.
    if (!line) continue;
    if (auto taken = take_in_line_keys(conn, state, *line); !taken) return taken;
  }
  return sync_e2e_put(conn, e2e_key::kHeldIntake, "1");
}

// One row of sync_e2e_inrec. The id is what deletes the row once its record is settled, and record
// stays unparsed text until then.
struct QueuedRecord {
  int64_t id = 0;
  std::string device;
  std::string record;
};

}  // namespace

// Splits the list so that each device lands in exactly one of the two sets. A device missing from
// the list is in neither, so it is not active, yet drop_removed_devices does not treat it as
// removed either.
DeviceStanding device_standing_of(const sync::DeviceList& list) {
  DeviceStanding standing;
  for (const auto& [device, entry] : list.devices) {
    (entry.removed ? standing.removed : standing.active).insert(device);
  }
  return standing;
}

Result<DeviceStanding> load_device_standing(Connection& conn) {
  auto list = sync::load_device_list(conn);
  if (!list) return fail(std::move(list.error()));
  return device_standing_of(*list);
}

// Stores the key news of one line and adopts nothing: a keys record is only queued and waits for
// process_incoming_key_records. A body without key news, or one that does not parse, is a success
// with no effect, and the tables are created only once there is something to store.
Result<void> take_in_line_keys(Connection& conn, E2eState&, const sync::Line& line) {
  if (!body_mentions_key_news(line.body)) return {};
  auto ext = parse_keys_envelope_json(line.body);
  if (!ext) return {};
  if (auto made = ensure_e2e_tables(conn); !made) return made;
  if (ext->locked) {
    const LockedCopy& copy = *ext->locked;
    auto old_roots = stored_old_roots(conn);
    if (!old_roots) return fail(std::move(old_roots.error()));
    const bool retired_root = std::ranges::find(*old_roots, copy.root) != old_roots->end();
    // A device can only supply its own locked copy, and the copy must decode and name a root that
    // is still in use. The check on retired roots keeps a late line from putting back a copy
    // sealed under a root already left behind.
    if (copy.v == 1 && copy.device == line.device && base64_decode_lenient(copy.sealed) && !retired_root) {
      std::string text;
      write_locked_copy_json(text, copy);
      auto kept = sync_e2e_put(conn, std::string(e2e_key::kLockedCopyOfPrefix) + line.device, text);
      if (!kept) return kept;
    }
  }
  if (ext->recv) {
    auto decoded = base64_decode_lenient(*ext->recv);
    // Only a value that decodes to 32 bytes is kept as a public key; others are ignored, and the
    // rest of the line still counts.
    if (decoded && decoded->size() == 32) {
      // Lines may be taken in out of order, so the row changes only for a higher n. With n 7
      // stored, a line with n 5 leaves the key alone and one with n 9 replaces it.
      auto kept = run_cached(conn,
                             "INSERT INTO main.sync_e2e_recv (device, public, n) VALUES (?1, ?2, ?3)\n"
                             "ON CONFLICT(device) DO UPDATE SET public = excluded.public, n = excluded.n WHERE "
                             "excluded.n > sync_e2e_recv.n",
                             {line.device, *ext->recv, static_cast<int64_t>(line.n)});
      if (!kept) return fail(std::move(kept.error()));
    }
  }
  if (ext->keys) return queue_keys_record(conn, line.device, line.n, *ext->keys);
  return {};
}

// Holds the snapshot's parts under base, seq and maker, queues its keys record as if the maker had
// sent it, and runs the whole queue at once. The returned notes can therefore concern records
// queued earlier by other devices.
Result<std::vector<std::string>> take_in_snapshot_keys(Connection& conn, E2eState& state, std::string_view own_device,
                                                       std::string_view base, uint64_t seq, std::string_view maker,
                                                       const SnapshotE2e& section) {
  if (auto made = ensure_e2e_tables(conn); !made) return fail(std::move(made.error()));
  for (const std::string& part : section.parts) {
    auto held = run_cached(conn, "INSERT INTO main.sync_e2e_held (base, seq, maker, part) VALUES (?1, ?2, ?3, ?4)",
                           {base, static_cast<int64_t>(seq), maker, part});
    if (!held) return fail(std::move(held.error()));
  }
  // A snapshot's record belongs to no line, so it is queued with n 0.
  if (auto queued = queue_keys_record(conn, maker, 0, section.keys); !queued) return fail(std::move(queued.error()));
  return process_incoming_key_records(conn, state, own_device);
}

// Works through the queue and returns one note, "device: word", for each record that was refused.
// Rows are deleted once settled, except those that must wait, which are tried again on the next
// call.
Result<std::vector<std::string>> process_incoming_key_records(Connection& conn, E2eState& state,
                                                              std::string_view own_device) {
  std::vector<std::string> notes;
  auto exists = sync_e2e_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return notes;
  // This must come before the queue is read, because it can add records that belong in the same
  // pass.
  if (auto taken = take_in_inbox_keys_once(conn, state); !taken) return fail(std::move(taken.error()));
  auto devices = load_device_standing(conn);
  if (!devices) return fail(std::move(devices.error()));
  // Ordering by id handles records in the order they were queued. The rows are collected first,
  // since the loop deletes from this table.
  auto st = prepare_cached(conn, "SELECT id, device, record FROM main.sync_e2e_inrec ORDER BY id");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<QueuedRecord> {
    auto id = row.get<int64_t>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto device = row.get<std::string>(1);
    if (!device) return std::unexpected(std::move(device.error()));
    auto record = row.get<std::string>(2);
    if (!record) return std::unexpected(std::move(record.error()));
    return QueuedRecord{*id, std::move(*device), std::move(*record)};
  }));
  if (!rows) return fail(std::move(rows.error()));
  for (const QueuedRecord& row : *rows) {
    std::optional<std::string> word;
    auto record = parse_keys_record_json(row.record);
    if (!record) {
      word = std::string(kKeysOutcomeBad);
    } else if (row.device != own_device && !devices->is_active(row.device)) {
      word = std::string(kKeysOutcomeUntrusted);
    } else {
      auto adopted = adopt_keys_record(conn, state, own_device, *devices, row.device, *record, std::nullopt);
      if (!adopted) return fail(std::move(adopted.error()));
      word = std::move(*adopted);
    }
    // The row stays in the queue with no note, because a later record may bring the root it needs.
    // An empty word does not equal the constant and goes on to the deletion.
    if (word == kKeysOutcomeWait) continue;
    if (word) notes.push_back(row.device + ": " + *word);
    auto deleted = run_cached(conn, "DELETE FROM main.sync_e2e_inrec WHERE id = ?1", {row.id});
    if (!deleted) return fail(std::move(deleted.error()));
  }
  if (auto dropped = drop_removed_devices(conn, state, own_device, *devices); !dropped) {
    return fail(std::move(dropped.error()));
  }
  // Written last, so the files reflect both the adopted records and a root made by
  // drop_removed_devices.
  if (auto written = write_recovery_files(state, conn); !written) return fail(std::move(written.error()));
  return notes;
}

// Finds the root for the record, then chooses by its order against the stored one. An empty result
// means it was adopted, merged or parked; otherwise the result is the outcome word.
Result<std::optional<std::string>> adopt_keys_record(Connection& conn, E2eState& state, std::string_view own_device,
                                                     const DeviceStanding& devices, std::string_view sender,
                                                     const KeysRecord& record,
                                                     const std::optional<RootKey>& known_root) {
  // Ring and ways must name the same root, or the ways would lead to a key that cannot open the
  // ring.
  if (record.v != 1 || record.ring.root_key_id != record.ways.root_key_id) return outcome(kKeysOutcomeBad);
  auto pair = receive_key_pair(state);
  if (!pair) return fail(std::move(pair.error()));
  auto stored = load_keys_record(conn);
  if (!stored) return fail(std::move(stored.error()));
  auto held = load_root_key(state, conn);
  if (!held) return fail(std::move(held.error()));

  const KeyId& incoming_root = record.ring.root_key_id;
  std::optional<RootKey> found;
  // The root is looked for in the caller's known_root, then the held root, and last by opening
  // this device's own way in. Each is accepted only if its id is the one the ring names, and found
  // stays empty if none fits.
  if (known_root && known_root->id == incoming_root) {
    found = known_root;
  } else if (*held && (*held)->id == incoming_root) {
    found = *held;
  } else if (auto opened = open_device_way(record.ways, own_device, *pair); opened && opened->id == incoming_root) {
    found = std::move(*opened);
  }

  if (!*stored) return adopt_first_record(conn, state, record, found);
  const KeysRecord& mine = **stored;
  switch (compare_records(record.ring.epoch, incoming_root, mine.ring.epoch, mine.ring.root_key_id)) {
    case RecordOrder::Older:
      return outcome(kKeysOutcomeOlder);
    case RecordOrder::SameRoot:
      // The same root is stored here only in locked form and this record brings no way in for this
      // device, so it waits for one that does.
      if (!found) return outcome(kKeysOutcomeWait);
      return merge_same_root(conn, state, devices, mine, record, *found, held->has_value());
    case RecordOrder::Ahead:
      break;
  }
  return move_to_new_root(conn, state, own_device, devices, sender, mine, record, *held, found);
}

// Clears what inactive devices left behind, then replaces the root and the unit keys in use if a
// device was newly removed. The clean-up needs only a stored record, while the new root also needs
// the held one.
Result<void> drop_removed_devices(Connection& conn, E2eState& state, std::string_view own_device,
                                  const DeviceStanding& devices) {
  auto stored = load_keys_record(conn);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return {};
  const KeysRecord& mine = **stored;

  auto pending_from = sync_e2e_get(conn, e2e_key::kPendingFrom);
  if (!pending_from) return fail(std::move(pending_from.error()));
  if (*pending_from && **pending_from != own_device && !devices.is_active(**pending_from)) {
    if (auto cleared = clear_pending_record(conn); !cleared) return cleared;
  }

  auto st = prepare_cached(conn, "SELECT key FROM main.sync_e2e WHERE key LIKE 'locked_copy:%'");
  if (!st) return fail(std::move(st.error()));
  auto copy_keys = mapped(query_rows(*st, {}, column<std::string>(0)));
  if (!copy_keys) return fail(std::move(copy_keys.error()));
  for (const std::string& key : *copy_keys) {
    const std::string_view device = std::string_view(key).substr(e2e_key::kLockedCopyOfPrefix.size());
    // The device id is the part of the key after the prefix. Copies of devices that are unknown,
    // and not only of removed ones, are deleted as well.
    if (devices.is_active(device)) continue;
    if (auto deleted = sync_e2e_delete(conn, key); !deleted) return deleted;
  }

  auto held = load_root_key(state, conn);
  if (!held) return fail(std::move(held.error()));
  if (!*held) return {};
  const RootKey& old_root = **held;

  std::vector<std::string> removed;
  for (const std::string& device : devices.removed) {
    // Devices already in gone were handled by an earlier root, here or at another device. Skipping
    // them keeps each call from making yet another root for the same removal.
    if (device == own_device || std::ranges::find(mine.gone, device) != mine.gone.end()) continue;
    removed.push_back(device);
  }
  if (removed.empty()) return {};

  auto opened = open_key_ring(mine.ring, old_root);
  if (!opened) return fail(e2e_error_to_engine_error(opened.error()));
  KeyRing ring = std::move(*opened);
  auto new_root = new_root_key(ring);
  if (!new_root) return fail(e2e_error_to_engine_error(new_root.error()));
  // The units are listed first because renewing a key works on the ring itself, which must not
  // change while its units are being walked. Retired units are left as they are.
  std::vector<UnitRef> current;
  for (const UnitKey& u : ring.units) {
    if (!u.retired) current.push_back({u.kind, u.name});
  }
  for (const UnitRef& u : current) {
    if (auto renewed = renew_unit_key(ring, u.kind, u.unit); !renewed) {
      return fail(e2e_error_to_engine_error(renewed.error()));
    }
  }
  auto ways = make_key_ways(mine.ways, *new_root);
  if (!ways) return fail(e2e_error_to_engine_error(ways.error()));
  // A removed device gets no way to the new root. The others are wrapped again for the recipient
  // taken from their old way.
  for (const DeviceWay& way : mine.ways.devices) {
    if (!devices.is_active(way.device_id) || std::ranges::find(removed, way.device_id) != removed.end()) continue;
    if (auto given = set_device_way(*ways, *new_root, way.device_id, way.wrap.recipient); !given) {
      return fail(e2e_error_to_engine_error(given.error()));
    }
  }
  auto sealed = seal_key_ring(ring, *new_root);
  if (!sealed) return fail(e2e_error_to_engine_error(sealed.error()));
  KeysRecord next;
  next.v = 1;
  next.ring = std::move(*sealed);
  next.ways = std::move(*ways);
  // The higher ways_rev makes this record's words_key and password_key win in merge_record_ways
  // over those of an earlier revision.
  next.ways_rev = mine.ways_rev + 1;
  next.gone = mine.gone;
  // The removed devices are recorded as gone in the same record as the new root, so the next call
  // finds none left to handle. The filter above keeps this from adding repeats.
  next.gone.insert(next.gone.end(), removed.begin(), removed.end());

  if (auto kept = store_root_key(state, *new_root); !kept) return kept;
  if (auto kept = store_keys_record(conn, next, true); !kept) return kept;
  if (auto added = add_old_root(conn, key_id_hex(old_root.id)); !added) return added;
  const std::vector<std::string> active = active_list(devices);
  if (auto moved = rewrap_locked_copies(conn, own_device, active, &old_root, *new_root); !moved) return moved;
  auto pending = load_pending_record(conn);
  if (!pending) return fail(std::move(pending.error()));
  // A parked record survives only if it is still ahead of the new root. With the ring now at epoch
  // 6, one of epoch 5 is cleared and one of epoch 7 stays.
  if (*pending && compare_records((*pending)->ring.epoch, (*pending)->ring.root_key_id, ring.epoch, new_root->id) !=
                      RecordOrder::Ahead) {
    if (auto cleared = clear_pending_record(conn); !cleared) return cleared;
  }
  return places_from_ring(conn, ring_unit_places(ring));
}


// Orders records by epoch first and by root id on a tie, so two devices that made different roots
// in the same epoch agree on which one leads. If the ids begin with 3a and 91, the second is Ahead
// for a device storing the first, and the first is Older for a device storing the second.
RecordOrder compare_records(uint32_t incoming_epoch, const KeyId& incoming_root, uint32_t stored_epoch,
                            const KeyId& stored_root) {
  if (incoming_epoch != stored_epoch) return incoming_epoch < stored_epoch ? RecordOrder::Older : RecordOrder::Ahead;
  // std::array compares byte by byte from the first: the big-endian order of 128-bit numbers.
  if (incoming_root == stored_root) return RecordOrder::SameRoot;
  return incoming_root < stored_root ? RecordOrder::Older : RecordOrder::Ahead;
}

// Starts from the stored ways and adds the sender's ways for active devices that have none, so a
// stored device way is never replaced. The words and password keys move together with ways_rev,
// and on equal revisions the stored ones stay.
MergedWays merge_record_ways(const KeysRecord& stored, const KeysRecord& incoming, const DeviceStanding& devices) {
  MergedWays merged{stored.ways, stored.ways_rev};
  for (const DeviceWay& way : incoming.ways.devices) {
    const bool has_way = std::ranges::any_of(merged.ways.devices,
                                             [&](const DeviceWay& d) { return d.device_id == way.device_id; });
    if (!has_way && devices.is_active(way.device_id)) merged.ways.devices.push_back(way);
  }
  if (incoming.ways_rev > stored.ways_rev) {
    merged.ways.words_key = incoming.ways.words_key;
    merged.ways.password_key = incoming.ways.password_key;
    merged.ways_rev = incoming.ways_rev;
  }
  return merged;
}

// Sorting brings repeats side by side, which std::unique needs, and gives the same list whichever
// side comes first: {b, a} and {c, b} become {a, b, c}.
std::vector<std::string> union_gone(std::span<const std::string> a, std::span<const std::string> b) {
  std::vector<std::string> all(a.begin(), a.end());
  all.insert(all.end(), b.begin(), b.end());
  std::ranges::sort(all);
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

// Strictly ahead: for epoch 6, a pending revision 3 beats an incoming 2, but equal epoch and
// revision give false.
bool pending_is_ahead(const SealedKeyRing& pending, const SealedKeyRing& incoming) {
  return pending.epoch > incoming.epoch || (pending.epoch == incoming.epoch && pending.revision > incoming.revision);
}

// A cheap text search that spares most bodies a JSON parse. A match inside some other value does
// no harm, because the caller still parses the envelope and uses only the fields it finds.
bool body_mentions_key_news(std::string_view body) {
  return body.find("\"keys\"") != std::string_view::npos || body.find("\"recv\"") != std::string_view::npos ||
         body.find("\"locked\"") != std::string_view::npos;
}

}  // namespace tw::core
