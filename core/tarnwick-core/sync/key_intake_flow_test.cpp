// Key records travelling between devices, each with its own database and credential store: a
// device adopting another's record and staying locked until it is given a device way, the
// outcomes of the queue, and the renewal that shuts a removed device out.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/schema/main_schema.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

// Drives the key intake against real SQLite files, one database and one credential store per
// device. News goes in through take_in_line_keys or as a hand-written queue row, process() then
// works the queue, and the checks read back the stored record, the end-to-end values, the queue
// and the unit keys. Devices share nothing but record JSON and public keys, so a device can open
// only what its own store or a way in the record lets it open. The device list has to be stored
// before process() runs, because it decides which senders count and whose keys are renewed.
constexpr std::string_view kDevA = "dev-a";
constexpr std::string_view kDevB = "dev-b";
constexpr std::string_view kDevC = "dev-c";

// One device: its main.sqlite with the sync tables and its own credential store.
struct IntakeDevice {
  // Passed as the own device to the intake, so it must match the id in the device list and in the
  // device way made for this device.
  std::string id;
  Connection conn;
  // Holds this device's root and receive key pair. A root stored on one device is therefore
  // unknown to the others until a device way brings it over.
  E2eState state;
};

std::unique_ptr<IntakeDevice> intake_device(const testing::TempDir& dir, std::string_view id) {
  auto device = std::make_unique<IntakeDevice>();
  device->id = std::string(id);
  // SQLite creates a missing database file but not a missing directory, so the directory has to be
  // there before the connection opens.
  std::filesystem::create_directories(dir / std::string(id));
  auto conn = open_connection(dir / std::string(id) / "main.sqlite");
  // ASSERT macros need a function that returns void, so helpers that return a value record the
  // failure with EXPECT and then leave early or hand back a fallback.
  EXPECT_TRUE(conn) << conn.error().text();
  if (!conn) return device;
  device->conn = std::move(*conn);
  EXPECT_TRUE(set_connection_pragmas(device->conn));
  EXPECT_TRUE(device->conn.execute_batch(schema::main_schema_v1_sql()));
  auto made = sync::create_sync_tables(device->conn);
  EXPECT_TRUE(made) << made.error().text();
  return device;
}

// The device list: A, B and C added, then each of `removed` taken off.
void store_intake_devices(Connection& conn, std::vector<std::string_view> removed = {}) {
  // Numbers run on across both loops without a gap: the three additions take 1 to 3 and the first
  // removal takes 4.
  uint64_t i = 0;
  for (std::string_view id : {kDevA, kDevB, kDevC}) {
    sync::DeviceEntry add;
    add.i = ++i;
    add.device = std::string(id);
    add.key = "key-" + std::string(id);
    add.by = std::string(kDevA);
    // A failed ASSERT leaves only this helper. The calling test is marked failed but goes on
    // running.
    ASSERT_TRUE(sync::store_device_entry(conn, add));
  }
  for (std::string_view id : removed) {
    // A removal is a further entry, not a deletion. That keeps a removed device apart from one
    // that was never listed, and the renewal acts only on removed ones.
    sync::DeviceEntry gone;
    gone.i = ++i;
    gone.op = sync::DeviceOp::Remove;
    gone.device = std::string(id);
    gone.upto = 0;
    gone.by = std::string(kDevA);
    ASSERT_TRUE(sync::store_device_entry(conn, gone));
  }
}

// Each call makes a new root whose id the test cannot choose. Records under different roots are
// therefore given different epochs, since within one epoch their order would hang on the ids.
RootKey intake_root() {
  auto root = make_root_key();
  EXPECT_TRUE(root);
  return root ? *root : RootKey{};
}

// A record of epoch `epoch` under `root` whose ring holds a current key for each collection.
KeysRecord intake_record(const RootKey& root, uint32_t epoch, const std::vector<std::string>& collections,
                         uint64_t revision = 1) {
  KeyRing ring;
  ring.root_key_id = root.id;
  ring.epoch = epoch;
  ring.revision = revision;
  for (const std::string& c : collections) {
    EXPECT_TRUE(add_unit_key(ring, UnitKind::Collection, c));
  }
  auto sealed = seal_key_ring(ring, root);
  EXPECT_TRUE(sealed);
  KeysRecord record;
  if (sealed) record.ring = std::move(*sealed);
  // The root id stands in the record twice, in the ring and in the ways, and both must agree. A
  // record where they differ is refused as badKeys.
  record.ways.root_key_id = root.id;
  return record;
}

// `record` with one more collection key, one revision later.
KeysRecord record_with_added(const KeysRecord& record, const RootKey& root, const std::string& collection) {
  auto ring = open_key_ring(record.ring, root);
  EXPECT_TRUE(ring);
  if (!ring) return record;
  EXPECT_TRUE(add_unit_key(*ring, UnitKind::Collection, collection));
  auto sealed = seal_key_ring(*ring, root);
  EXPECT_TRUE(sealed);
  // Ways, their revision and the gone list are carried over unchanged, so a merge of the two
  // records turns on the ring alone.
  KeysRecord next = record;
  if (sealed) next.ring = std::move(*sealed);
  return next;
}

std::string record_json(const KeysRecord& record) {
  std::string text;
  write_keys_record_json(text, record);
  return text;
}

// Nothing but sender, number and body is filled in. The intake leaves checking the signature and
// sender to its caller, so these lines need no signature.
sync::Line line_with(std::string_view device, uint64_t n, std::string body) {
  sync::Line line;
  line.device = std::string(device);
  line.n = n;
  line.body = std::move(body);
  return line;
}

sync::Line keys_line(std::string_view device, uint64_t n, const KeysRecord& record) {
  return line_with(device, n, "{\"v\":1,\"ops\":[],\"keys\":" + record_json(record) + "}");
}

// The pair stays with the device's state: a later receive_key_pair on the same state must return
// the private half that opens a way made for this public key.
PublicKey32 receive_public(IntakeDevice& device) {
  auto pair = receive_key_pair(device.state);
  EXPECT_TRUE(pair) << pair.error().text();
  return pair ? pair->public_key : PublicKey32{};
}

std::vector<std::string> process(IntakeDevice& device) {
  auto notes = process_incoming_key_records(device.conn, device.state, device.id);
  EXPECT_TRUE(notes) << notes.error().text();
  return notes.value_or(std::vector<std::string>{});
}

// Flattens two layers: the outer result says whether the read worked, the inner optional whether a
// record exists. A failed read also comes back as nothing, but has already failed the test.
std::optional<KeysRecord> stored_record(IntakeDevice& device) {
  auto record = load_keys_record(device.conn);
  EXPECT_TRUE(record) << record.error().text();
  return record ? *record : std::nullopt;
}

std::optional<std::string> e2e_value(IntakeDevice& device, std::string_view key) {
  auto value = sync_e2e_get(device.conn, key);
  EXPECT_TRUE(value) << value.error().text();
  return value ? *value : std::nullopt;
}

// A failed count gives -1, which no real count can equal, so it cannot pass for an empty queue.
int64_t queued_rows(IntakeDevice& device) {
  auto n = sync::count_rows(device.conn, "SELECT count(*) FROM main.sync_e2e_inrec");
  EXPECT_TRUE(n);
  return n.value_or(-1);
}

class KeyIntakeFlowTest : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(KeyIntakeFlowTest, AnAdoptedRecordStaysLockedUntilAWayForThisDeviceComes) {
  auto a = intake_device(dir_, kDevA);
  auto b = intake_device(dir_, kDevB);
  store_intake_devices(a->conn);
  store_intake_devices(b->conn);
  const RootKey root = intake_root();
  KeysRecord record = intake_record(root, 1, {"c1"});
  ASSERT_TRUE(store_root_key(a->state, root));
  ASSERT_TRUE(store_keys_record(a->conn, record, true));

  // B holds no record: it adopts A's, although it cannot open it, and is locked.
  ASSERT_TRUE(take_in_line_keys(b->conn, b->state, keys_line(kDevA, 1, record)));
  // No notes means only that nothing was refused. It does not mean the record could be opened.
  EXPECT_TRUE(process(*b).empty());
  EXPECT_EQ(stored_record(*b), record);
  EXPECT_EQ(e2e_value(*b, e2e_key::kDirty), std::nullopt);
  auto locked = load_unit_keys(b->state, b->conn);
  // Being locked is not an error: the load succeeds and holds no ring.
  ASSERT_TRUE(locked);
  EXPECT_FALSE(locked->has_value());

  // B's receive key reaches A, which lists B as waiting for a way in.
  const PublicKey32 b_public = receive_public(*b);
  ASSERT_TRUE(take_in_line_keys(a->conn, a->state,
                                line_with(kDevB, 4, "{\"v\":1,\"ops\":[],\"recv\":\"" + base64_encode(b_public) + "\"}")));
  auto waiting = load_e2e_status(a->conn, a->state, kDevA);
  ASSERT_TRUE(waiting) << waiting.error().text();
  EXPECT_TRUE(waiting->on && waiting->unlocked);
  // Only a device whose receive key has arrived is listed as waiting. C is active too, but has
  // sent none.
  EXPECT_EQ(waiting->waiting_devices, std::vector<std::string>{std::string(kDevB)});

  // Only the ways change here. The ring keeps its epoch, root and revision, so B will see a record
  // that matches the one it already stores except for its new way.
  ASSERT_TRUE(set_device_way(record.ways, root, kDevB, b_public));
  ASSERT_TRUE(store_keys_record(a->conn, record, true));
  auto let_in = load_e2e_status(a->conn, a->state, kDevA);
  ASSERT_TRUE(let_in);
  EXPECT_TRUE(let_in->waiting_devices.empty());
  EXPECT_EQ(let_in->devices, std::vector<std::string>{std::string(kDevB)});

  // The record with B's way opens on B, and what A sealed opens there.
  ASSERT_TRUE(take_in_line_keys(b->conn, b->state, keys_line(kDevA, 2, record)));
  // B already stores a record of this epoch and root, so this is a merge and not a first adoption.
  // It can go ahead because the new way gives B the root; without it the row would stay queued.
  EXPECT_TRUE(process(*b).empty());
  auto a_ring = load_unit_keys(a->state, a->conn);
  auto b_ring = load_unit_keys(b->state, b->conn);
  ASSERT_TRUE(a_ring && *a_ring);
  ASSERT_TRUE(b_ring && *b_ring) << "B is still locked";
  const std::vector<uint8_t> text{'h', 'i'};
  // Sealing on A and opening on B shows that both hold the same key bytes, which comparing ids
  // alone would not.
  auto sealed = seal_with_random_nonce(**a_ring, UnitKind::Collection, "c1", text, {});
  ASSERT_TRUE(sealed);
  auto opened = open_with_ring(**b_ring, *sealed, {});
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, text);
  auto b_status = load_e2e_status(b->conn, b->state, kDevB);
  ASSERT_TRUE(b_status);
  EXPECT_TRUE(b_status->unlocked);
  EXPECT_EQ(b_status->item_count, 1u);
}

TEST_F(KeyIntakeFlowTest, EachQueueOutcome) {
  const RootKey root = intake_root();
  const RootKey next_root = intake_root();
  struct Case {
    std::string name;
    // What B holds before the queue runs.
    std::optional<KeysRecord> stored;
    // With a stored record but no root, B is locked: it can compare epochs and root ids but cannot
    // open the ring to merge it.
    bool b_holds_root = false;
    // The queued row.
    std::string sender;
    // Kept as text and not as a record, so that a row that does not parse can be queued as well.
    std::string record_text;
    // What comes out.
    std::vector<std::string> notes;
    // Stays 0 for refused records too, since a refusal takes the row off the queue. Only a record
    // that has to wait leaves its row behind.
    int64_t rows_left = 0;
    std::function<void(IntakeDevice&)> check;
    // B's receive key exists only once its device is made inside the loop, so this record cannot
    // be written into the table beforehand.
    bool way_for_b = false;  // the queued record is `base` with a device way for B
  };
  KeysRecord v2 = intake_record(root, 1, {"c1"});
  // Changed after sealing, so the ring itself is still good and the version is the only ground for
  // refusal.
  v2.v = 2;
  KeysRecord two_roots = intake_record(root, 1, {"c1"});
  two_roots.ways.root_key_id = next_root.id;
  const KeysRecord base = intake_record(root, 1, {"c1"});
  const KeysRecord with_more_units = record_with_added(base, root, "c2");
  const KeysRecord next_epoch = intake_record(next_root, 2, {"c1"});
  const KeysRecord two_ahead = intake_record(next_root, 3, {"c1"});
  // Under the same root as `base` but one epoch later, so `base` is older by its epoch alone.
  const KeysRecord epoch_two = intake_record(root, 2, {"c1"});

  std::vector<Case> cases;
  cases.push_back({"record does not read", std::nullopt, false, "dev-a", "{\"v\":", {"dev-a: badKeys"}, 0,
                   [](IntakeDevice& b) { EXPECT_EQ(stored_record(b), std::nullopt); }});
  cases.push_back({"sender removed from the list", std::nullopt, false, "dev-c", record_json(base),
                   {"dev-c: untrustedKeys"}, 0, [](IntakeDevice& b) { EXPECT_EQ(stored_record(b), std::nullopt); }});
  cases.push_back({"sender never on the list", std::nullopt, false, "dev-z", record_json(base),
                   {"dev-z: untrustedKeys"}, 0, nullptr});
  cases.push_back({"version 2", std::nullopt, false, "dev-a", record_json(v2), {"dev-a: badKeys"}, 0, nullptr});
  cases.push_back({"ring and ways name different roots", std::nullopt, false, "dev-a", record_json(two_roots),
                   {"dev-a: badKeys"}, 0, nullptr});
  cases.push_back({"first record, with a way for this device", std::nullopt, false, "dev-a", "", {}, 0,
                   [&](IntakeDevice& b) {
                     auto held = load_root_key(b.state, b.conn);
                     ASSERT_TRUE(held && *held);
                     EXPECT_EQ((*held)->id, root.id);
                     auto ring = load_unit_keys(b.state, b.conn);
                     EXPECT_TRUE(ring && *ring);
                     EXPECT_EQ(e2e_value(b, e2e_key::kDirty), std::nullopt);
                   },
                   true});
  cases.push_back({"older epoch", epoch_two, false, "dev-a", record_json(base), {"dev-a: olderKeys"}, 0,
                   [&](IntakeDevice& b) { EXPECT_EQ(stored_record(b), epoch_two); }});
  // Merging means opening both rings, which B cannot do without the root. The record waits in the
  // queue, the stored one stays as it was, and waiting produces no note.
  cases.push_back({"same epoch and root, no root here", base, false, "dev-a", record_json(with_more_units), {}, 1,
                   [&](IntakeDevice& b) { EXPECT_EQ(stored_record(b), base); }});
  cases.push_back({"same epoch and root, merged", base, true, "dev-a", record_json(with_more_units), {}, 0,
                   [&](IntakeDevice& b) {
                     auto ring = load_unit_keys(b.state, b.conn);
                     ASSERT_TRUE(ring && *ring);
                     EXPECT_TRUE(current_unit_key(**ring, UnitKind::Collection, "c2"));
                     // The merged ring is the sender's: nothing to send back.
                     EXPECT_EQ(e2e_value(b, e2e_key::kDirty), std::nullopt);
                     auto record = stored_record(b);
                     ASSERT_TRUE(record);
                     EXPECT_EQ(record->ring.revision, with_more_units.ring.revision);
                   }});
  // If `base` is at revision r, the stored record is at r+1 and the merge ends at r+2. The extra
  // step puts it ahead of both inputs, and the dirty mark says there is something to send back.
  cases.push_back({"the sender lacks a unit this device has", with_more_units, true, "dev-a", record_json(base), {},
                   0, [&](IntakeDevice& b) {
                     auto record = stored_record(b);
                     ASSERT_TRUE(record);
                     // The higher revision, one more because the sender's view differs.
                     EXPECT_EQ(record->ring.revision, with_more_units.ring.revision + 1);
                     EXPECT_EQ(e2e_value(b, e2e_key::kDirty), "1");
                   }});
  // Epoch 2 follows directly on the stored epoch 1, so the record is kept as pending along with
  // its sender. It moves out of the queue, which is why no row is left.
  cases.push_back({"one epoch ahead, no root for it", base, true, "dev-a", record_json(next_epoch), {}, 0,
                   [&](IntakeDevice& b) {
                     EXPECT_EQ(stored_record(b), base);
                     EXPECT_EQ(e2e_value(b, e2e_key::kPendingRecord), record_json(next_epoch));
                     EXPECT_EQ(e2e_value(b, e2e_key::kPendingFrom), "dev-a");
                   }});
  // Epoch 3 against a stored epoch 1 skips one. Without a root to open it, such a record is
  // refused and not kept pending.
  cases.push_back({"two epochs ahead, no root for it", base, true, "dev-a", record_json(two_ahead),
                   {"dev-a: badKeys"}, 0, [&](IntakeDevice& b) {
                     EXPECT_EQ(e2e_value(b, e2e_key::kPendingRecord), std::nullopt);
                   }});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case gives B an empty database and store, so nothing carries over from
    // the case before.
    testing::TempDir dir;
    auto b = intake_device(dir, kDevB);
    std::vector<std::string_view> removed;
    // The sender id doubles as a switch: a case sent from C is one where C has been removed.
    if (c.sender == kDevC) removed.push_back(kDevC);
    store_intake_devices(b->conn, removed);
    if (c.stored) {
      ASSERT_TRUE(store_keys_record(b->conn, *c.stored, false));
    }
    if (c.b_holds_root) {
      ASSERT_TRUE(store_root_key(b->state, root));
    }
    // The row is inserted by hand, so the tables must exist first, even in cases that have stored
    // nothing yet.
    ASSERT_TRUE(ensure_e2e_tables(b->conn));
    // Goes around take_in_line_keys, which drops malformed news, so that the unreadable record
    // reaches the queue.
    ASSERT_TRUE(run_cached(b->conn, "INSERT INTO main.sync_e2e_inrec (device, n, record) VALUES (?1, 1, ?2)",
                           {c.sender, c.record_text}));
    if (c.way_for_b) {
      KeysRecord with_way = base;
      ASSERT_TRUE(set_device_way(with_way.ways, root, kDevB, receive_public(*b)));
      ASSERT_TRUE(run_cached(b->conn, "UPDATE main.sync_e2e_inrec SET record = ?1", {record_json(with_way)}));
    }
    EXPECT_EQ(process(*b), c.notes);
    EXPECT_EQ(queued_rows(*b), c.rows_left);
    // An ASSERT that fails inside a check leaves only that check, and the remaining cases still
    // run.
    if (c.check) c.check(*b);
  }
}

TEST_F(KeyIntakeFlowTest, ANewRootAheadIsAdoptedAndTheOldOneRetired) {
  auto b = intake_device(dir_, kDevB);
  store_intake_devices(b->conn);
  const RootKey old_root = intake_root();
  const RootKey new_root = intake_root();
  ASSERT_TRUE(store_keys_record(b->conn, intake_record(old_root, 1, {"c1"}), false));
  // B needs the old root as well as the new one: the old ring must be opened for its unit key to
  // be carried over.
  ASSERT_TRUE(store_root_key(b->state, old_root));
  KeysRecord ahead = intake_record(new_root, 2, {"c1"});
  ASSERT_TRUE(set_device_way(ahead.ways, new_root, kDevB, receive_public(*b)));
  ASSERT_TRUE(take_in_line_keys(b->conn, b->state, keys_line(kDevA, 1, ahead)));
  EXPECT_TRUE(process(*b).empty());
  auto record = stored_record(*b);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->ring.root_key_id, new_root.id);
  EXPECT_EQ(record->ring.epoch, 2u);
  auto root = load_root_key(b->state, b->conn);
  ASSERT_TRUE(root && *root);
  EXPECT_EQ((*root)->id, new_root.id);
  // The replaced root is remembered by its id in hex. Locked copies made under a root on this list
  // are turned away later.
  EXPECT_EQ(e2e_value(*b, e2e_key::kOldRoots), "[\"" + key_id_hex(old_root.id) + "\"]");
  // The old unit key stays with the new ring, so what was sealed before still opens.
  auto ring = load_unit_keys(b->state, b->conn);
  ASSERT_TRUE(ring && *ring);
  // One key for c1 from each record. Had the new ring simply replaced the old one, there would be
  // only one.
  EXPECT_EQ((*ring)->units.size(), 2u);
}

TEST_F(KeyIntakeFlowTest, RemovingADeviceStartsANewEpochWithoutIt) {
  auto a = intake_device(dir_, kDevA);
  auto b = intake_device(dir_, kDevB);
  auto c = intake_device(dir_, kDevC);
  // Only A gets a device list. B and C are here just to supply receive keys.
  store_intake_devices(a->conn, {kDevC});
  const RootKey root = intake_root();
  KeysRecord record = intake_record(root, 1, {"c1"});
  ASSERT_TRUE(set_device_way(record.ways, root, kDevB, receive_public(*b)));
  ASSERT_TRUE(set_device_way(record.ways, root, kDevC, receive_public(*c)));
  ASSERT_TRUE(store_root_key(a->state, root));
  ASSERT_TRUE(store_keys_record(a->conn, record, false));
  // Locked copies are dropped by the device in their key, so the content does not matter here.
  ASSERT_TRUE(sync_e2e_put(a->conn, std::string(e2e_key::kLockedCopyOfPrefix) + std::string(kDevC), "{}"));
  ASSERT_TRUE(sync_e2e_put(a->conn, e2e_key::kPendingRecord, record_json(intake_record(intake_root(), 2, {}))));
  // The pending record goes because its sender is no longer active. Its epoch 2 would otherwise
  // put it ahead of the stored epoch 1.
  ASSERT_TRUE(sync_e2e_put(a->conn, e2e_key::kPendingFrom, kDevC));

  // The queue is empty. The renewal still happens, because dropping removed devices follows the
  // queue whether or not it held rows.
  EXPECT_TRUE(process(*a).empty());
  auto renewed = stored_record(*a);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->ring.epoch, 2u);
  // C could open the old root through its way, so a new epoch under that same root would not shut
  // it out.
  EXPECT_NE(renewed->ring.root_key_id, root.id);
  EXPECT_EQ(renewed->gone, std::vector<std::string>{std::string(kDevC)});
  EXPECT_EQ(renewed->ways_rev, record.ways_rev + 1);
  // Only B is left. A had no way in the record to begin with and opens it with the root in its own
  // store.
  ASSERT_EQ(renewed->ways.devices.size(), 1u);
  EXPECT_EQ(renewed->ways.devices[0].device_id, kDevB);
  EXPECT_EQ(e2e_value(*a, std::string(e2e_key::kLockedCopyOfPrefix) + std::string(kDevC)), std::nullopt);
  EXPECT_EQ(e2e_value(*a, e2e_key::kPendingRecord), std::nullopt);
  EXPECT_EQ(e2e_value(*a, e2e_key::kDirty), "1");

  // B's way opens the new root; the unit has a new generation under it.
  auto pair = receive_key_pair(b->state);
  ASSERT_TRUE(pair);
  auto opened = open_device_way(renewed->ways, kDevB, *pair);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->id, renewed->ring.root_key_id);
  auto ring = load_unit_keys(a->state, a->conn);
  ASSERT_TRUE(ring && *ring);
  auto current = current_unit_key(**ring, UnitKind::Collection, "c1");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->generation, 2u);

  // A second run finds C already gone and changes nothing.
  EXPECT_TRUE(process(*a).empty());
  // The gone list is what stops a second renewal, which would otherwise move on to epoch 3 with
  // yet another root.
  EXPECT_EQ(stored_record(*a), renewed);
}

TEST_F(KeyIntakeFlowTest, LineNewsIsStoredOnlyWhenItHoldsUp) {
  auto b = intake_device(dir_, kDevB);
  // Puts the root on the retired list before any line arrives, so that the third row below has
  // something to be refused by.
  ASSERT_TRUE(add_old_root(b->conn, "retired"));
  const std::string key32 = base64_encode(std::vector<uint8_t>(32, 7));
  const std::string later32 = base64_encode(std::vector<uint8_t>(32, 9));
  // `device` is the maker named inside the copy. The line itself always comes from A, so naming C
  // makes the two disagree.
  auto copy = [](std::string_view device, int v, std::string_view root) {
    return "{\"v\":1,\"ops\":[],\"locked\":{\"v\":" + std::to_string(v) + ",\"device\":\"" + std::string(device) +
           "\",\"keyId\":\"k\",\"root\":\"" + std::string(root) + "\",\"sealed\":\"AAAA\"}}";
  };
  auto recv = [](const std::string& key) { return "{\"v\":1,\"ops\":[],\"recv\":\"" + key + "\"}"; };
  struct Case {
    std::string name;
    uint64_t n;
    std::string body;
    // The state after the row has run, not what the row did: once the good copy is in, it stays
    // true for the rows that follow.
    bool copy_stored;
    std::optional<std::string> recv_after;
  };
  // Run in order against one database: later rows see what earlier ones stored.
  const std::vector<Case> cases = {
      {"a copy made by another device", 1, copy(kDevC, 1, "r1"), false, std::nullopt},
      {"a copy of version 2", 1, copy(kDevA, 2, "r1"), false, std::nullopt},
      {"a copy under a retired root", 1, copy(kDevA, 1, "retired"), false, std::nullopt},
      {"the member names only inside a text", 1, R"({"v":1,"ops":[],"note":"\"locked\" \"recv\""})", false,
       std::nullopt},
      {"a receive key of 31 bytes", 1, recv(base64_encode(std::vector<uint8_t>(31, 1))), false, std::nullopt},
      {"a receive key of 33 bytes", 1, recv(base64_encode(std::vector<uint8_t>(33, 1))), false, std::nullopt},
      {"a good copy", 2, copy(kDevA, 1, "r1"), true, std::nullopt},
      {"a receive key from line 9", 9, recv(later32), true, later32},
      {"an older line's receive key", 7, recv(key32), true, later32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Succeeds for the malformed rows as well, because bad news is dropped without an error. Only
    // the stored values tell the rows apart.
    ASSERT_TRUE(take_in_line_keys(b->conn, b->state, line_with(kDevA, c.n, c.body)));
    EXPECT_EQ(e2e_value(*b, "locked_copy:dev-a").has_value(), c.copy_stored);
    EXPECT_FALSE(e2e_value(*b, "locked_copy:dev-c").has_value());
    auto st = prepare_cached(b->conn, "SELECT public FROM main.sync_e2e_recv WHERE device = 'dev-a'");
    ASSERT_TRUE(st);
    auto stored = mapped(query_row_optional(*st, {}, column<std::string>(0)));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c.recv_after);
  }
}

TEST_F(KeyIntakeFlowTest, ANewCredentialStoreForgetsTheCachedRoot) {
  auto a = intake_device(dir_, kDevA);
  const RootKey root = intake_root();
  ASSERT_TRUE(store_keys_record(a->conn, intake_record(root, 1, {"c1"}), false));
  ASSERT_TRUE(store_root_key(a->state, root));
  // Loading the keys first brings the root into memory. Without this step there would be no cached
  // root for the new store to clear.
  auto cached = load_unit_keys(a->state, a->conn);
  ASSERT_TRUE(cached && *cached);
  set_key_provider(a->state, std::make_shared<MemoryKeyStore>());
  auto status = load_e2e_status(a->conn, a->state, kDevA);
  ASSERT_TRUE(status) << status.error().text();
  // The record is still in the database, so a root left in memory would keep the device unlocked
  // although its store no longer holds one.
  EXPECT_FALSE(status->root_in_memory);
  EXPECT_FALSE(status->unlocked);  // the new store holds no root
}

}  // namespace
}  // namespace tw::core
