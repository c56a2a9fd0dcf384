// Where an item lives, on a real engine: the person's change of place with its log line and the
// extra op sync sends with it, the refusals that write nothing, the end-to-end consent and key
// bookkeeping, and the read with the device-only past.
#include "core/tarnwick-core/sync/item_place.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"

namespace tw::core::sync {
namespace {

using schema::ActorKind;

Actor place_person() { return Actor::user("dev-a"); }

// Runs each change through a real engine holding collections c1 and c2, entry e1 in c1, entry e2
// in c2 and chat h1. Sync and end-to-end encryption start off; a test that needs them calls
// sync_on() and then e2e_on(). Results are read back from the tables with SQL.
class ItemPlaceTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    CreateCollection books;
    books.id = "c1";
    books.name = "Books";
    CreateCollection vault;
    vault.id = "c2";
    vault.name = "Vault";
    CreateEntry dune;
    dune.id = "e1";
    dune.collection_id = "c1";
    dune.title = "Dune";
    CreateEntry diary;
    diary.id = "e2";
    diary.collection_id = "c2";
    diary.title = "Diary";
    CreateChat talk;
    talk.id = "h1";
    std::vector<Command> commands{Command(books), Command(vault), Command(dune), Command(diary), Command(talk)};
    auto made = apply_commands(engine(), place_person(), std::nullopt, std::move(commands));
    ASSERT_TRUE(made) << made.error().text();
  }

  // Sync set up and switched on for the account "B1".
  void sync_on() {
    // The tables must exist before the state is set. Both values matter: change_item_place records
    // a follow-up and queues an extra only when sync_enabled_base returns a base.
    auto r = engine().write_txn([](Connection& c) -> Result<void> {
      if (auto t = create_sync_tables(c); !t) return t;
      if (auto e = sync_state_set(c, SyncStateKey::kEnabled, "1"); !e) return e;
      return sync_state_set(c, SyncStateKey::kBase, "B1");
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // End-to-end on: a stored key record, and (unless `locked`) its root key in the engine's store.
  void e2e_on(bool locked = false) {
    auto made = make_root_key();
    ASSERT_TRUE(made);
    const RootKey root = *made;
    // The stored record alone is what makes has_keys_record true, so a locked device still counts
    // as having end-to-end on.
    auto stored = engine().write_txn(
        [&](Connection& c) { return store_keys_record(c, key_test::record_sealed_under(root), false); });
    ASSERT_TRUE(stored) << stored.error().text();
    if (locked) return;
    // The key store item is the root key's 16-byte id followed by its 32-byte key, 48 bytes in
    // all.
    KeyBytes item(48);
    std::memcpy(item.data(), root.id.data(), 16);
    std::memcpy(item.data() + 16, root.key.data(), 32);
    ASSERT_TRUE(engine().key_store()->set(kRootKeyItem, item));
  }

  // First column of the first row as text, or nullopt when there is no row. A failed read also
  // returns nullopt but marks the test failed, so it cannot pass for an absent row.
  std::optional<std::string> text(std::string_view sql) {
    auto r = engine().read([&](Connection& c) -> Result<std::optional<std::string>> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto v = query_row_optional(*st, {}, column<std::string>(0));
      if (!v) return fail(EngineError::make(ErrorCode::Storage, v.error().text, ""));
      return *v;
    });
    EXPECT_TRUE(r) << sql << ": " << r.error().text();
    return r.value_or(std::nullopt);
  }
  // The item's own row only, not the effective place: an entry that merely follows its collection
  // gives nullopt here.
  std::optional<std::string> own_place(std::string_view kind, std::string_view id) {
    return text(fmt::format("SELECT place FROM main.sync_where WHERE kind = '{}' AND id = '{}'", kind, id));
  }
  int64_t log_lines() { return count("SELECT count(*) FROM main.log"); }
  // The extra ops queued, each as "log_seq op", oldest first.
  std::vector<std::string> extras() {
    std::vector<std::string> out;
    const int64_t n = count("SELECT count(*) FROM main.sync_extra");
    for (int64_t i = 0; i < n; ++i) {
      out.push_back(text(fmt::format("SELECT log_seq || ' ' || op FROM main.sync_extra ORDER BY id LIMIT 1 OFFSET {}", i))
                        .value_or(""));
    }
    return out;
  }
  // Kept as text so that it can be put in front of an op's JSON and compared with a line of
  // extras().
  std::string last_seq() { return text("SELECT CAST(max(seq) AS TEXT) FROM main.log").value_or(""); }

  Result<void> place(SyncItemKind kind, std::string_view id, SyncPlace to, const Actor& who = place_person()) {
    return engine().set_item_place(who, kind, id, to);
  }
};

// With no own row the place before counts as cloud, so cloud to cloud gives PlaceFollowUp::None
// and the effective place does not move. Neither source of an extra applies, yet the person's
// choice is still stored and logged.
TEST_F(ItemPlaceTest, PlacingAnItemNeverPlacedInTheCloudWritesItsRowOneLineAndNoExtra) {
  sync_on();
  const int64_t before = log_lines();
  ASSERT_TRUE(place(SyncItemKind::Collection, "c1", SyncPlace::Cloud));
  EXPECT_EQ(own_place("collection", "c1"), "cloud");
  EXPECT_EQ(log_lines(), before + 1);
  // Joins the logged command's members, the number of changed rows, the actor kind and the inverse
  // into one string. The trailing "0 user []" says that the line lists no changed rows, is the
  // person's and has nothing to undo.
  EXPECT_EQ(text("SELECT json_extract(op_json, '$.command.op') || ' ' || json_extract(op_json, '$.command.key') || ' ' || "
                 "json_extract(op_json, '$.command.json.version') || ' ' || json_extract(op_json, '$.command.json.kind') || "
                 "' ' || json_extract(op_json, '$.command.json.id') || ' ' || json_extract(op_json, '$.command.json.place') "
                 "|| ' ' || json_array_length(op_json, '$.rows') || ' ' || actor_kind || ' ' || inverse_json "
                 "FROM main.log ORDER BY seq DESC LIMIT 1"),
            "setSetting Device/where 1 collection c1 cloud 0 user []");
  EXPECT_TRUE(extras().empty());
}

// Follows e1 and then c2 onto this device and back. Each change commits its place, its log line
// and its queued extra together, so every extra must carry the seq of its own line.
TEST_F(ItemPlaceTest, LeavingOrEnteringThisDeviceQueuesResendOrForgetWithTheLine) {
  sync_on();
  ASSERT_TRUE(place(SyncItemKind::Entry, "e1", SyncPlace::Device));
  // Read before the next change, which adds a line of its own and would move max(seq).
  const std::string forget_seq = last_seq();
  EXPECT_EQ(own_place("entry", "e1"), "device");
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_device_past WHERE kind = 'entry' AND id = 'e1' AND upto IS NULL"), 1);
  EXPECT_EQ(extras(), (std::vector<std::string>{forget_seq + R"( {"x":"forget","table":"entry","key":"e1"})"}));

  // The document of e1 was sent up to some version; coming back it must go whole.
  exec("INSERT INTO main.sync_doc (entry_id, property_id, inc, vv) VALUES ('e1', 'p1', 'h1', x'01'), "
       "('e2', 'p1', 'h1', x'02')");
  ASSERT_TRUE(place(SyncItemKind::Entry, "e1", SyncPlace::Cloud));
  EXPECT_EQ(own_place("entry", "e1"), "cloud") << "the person's change moves an item off this device";
  // The next write took the first line up, and its "forget" with it: it went out as a delete.
  EXPECT_EQ(extras(), (std::vector<std::string>{last_seq() + R"( {"x":"resend","table":"entry","key":"e1"})"}));
  // Lists every op in the newest outgoing body, joined by "|", so a second op beside the delete
  // would show up in the text.
  EXPECT_EQ(text("SELECT group_concat(json_extract(value, '$.t') || ' ' || json_extract(value, '$.table') || ' ' || "
                 "json_extract(value, '$.key'), '|') FROM (SELECT body FROM locked.sync_out ORDER BY n DESC LIMIT 1), "
                 "json_each(json_extract(body, '$.ops'))"),
            "del entry e1");
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_device_past"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_doc WHERE vv IS NULL"), 1) << "only e1's document is sent whole";

  // A collection back from this device clears the documents of its entries.
  exec("INSERT INTO main.sync_doc (entry_id, property_id, inc, vv) VALUES ('e2', 'p2', 'h1', x'03')");
  ASSERT_TRUE(place(SyncItemKind::Collection, "c2", SyncPlace::Device));
  ASSERT_TRUE(place(SyncItemKind::Collection, "c2", SyncPlace::Cloud));
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_doc WHERE entry_id = 'e2' AND vv IS NOT NULL"), 0);
  EXPECT_EQ(extras().back(), last_seq() + R"( {"x":"resend","table":"collection","key":"c2"})");
}

TEST_F(ItemPlaceTest, NoExtraWithoutARowOrWithoutSyncOn) {
  struct Case {
    std::string_view name;
    bool synced;
    std::string_view id;
  };
  // The order matters: the first case switches sync on, and the end of the loop sets enabled to
  // '0', so the second runs with the sync tables and the base in place but sync off.
  const Case cases[] = {
      {"a removed item still logs its change", true, "gone"},
      {"sync set up but off", false, "e1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    if (c.synced) sync_on();
    const int64_t before = log_lines();
    // Both cases ask for this device only, which for a present item in a synced account would
    // queue a forget and begin a device past. Here "gone" has no row to load and e1 has no enabled
    // base, so just the place and the log line are written.
    ASSERT_TRUE(place(SyncItemKind::Entry, c.id, SyncPlace::Device));
    EXPECT_EQ(own_place("entry", c.id), "device");
    EXPECT_EQ(log_lines(), before + 1);
    EXPECT_TRUE(extras().empty());
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_device_past"), 0);
    exec("UPDATE main.sync_state SET value = '0' WHERE key = 'enabled'");
  }
}

TEST_F(ItemPlaceTest, OnlyThePersonChangesAPlaceAndARefusalWritesNothing) {
  const ActorKind kinds[] = {ActorKind::Ai,     ActorKind::Twk,    ActorKind::Mcp,
                             ActorKind::Folder, ActorKind::Import, ActorKind::Automation};
  const int64_t before = log_lines();
  for (ActorKind kind : kinds) {
    const std::string name(actor_kind_name(kind));
    SCOPED_TRACE(name);
    // Engine::set_item_place turns the caller away before it opens a write group, so nothing has
    // to be rolled back.
    auto r = place(SyncItemKind::Collection, "c1", SyncPlace::Device, Actor::make(kind, "client", "dev-a"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, "Where an item lives is a change only the person makes; " + name + " cannot.");
    EXPECT_EQ(r.error().fix, "The person changes it in the app (Share & privacy).");
  }
  EXPECT_EQ(log_lines(), before);
  // change_item_place creates the sync tables as its first step, so their absence shows that it
  // was never entered. This holds only while the test does not call sync_on(), which would create
  // them too.
  EXPECT_EQ(count("SELECT count(*) FROM main.sqlite_master WHERE name = 'sync_where'"), 0);
}

TEST_F(ItemPlaceTest, EndToEndNeedsEncryptionOnWhileThisDeviceOnlyDoesNot) {
  sync_on();
  const int64_t before = log_lines();
  // Without a key record the change does not concern end-to-end, and change_item_place then
  // refuses EndToEnd as a target before it writes the place.
  auto r = place(SyncItemKind::Entry, "e1", SyncPlace::EndToEnd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(r.error().message, "End-to-end encryption is not on for this account.");
  EXPECT_EQ(r.error().fix, "Turn it on first (Settings → Encryption), then set the item to End-to-end.");
  EXPECT_EQ(own_place("entry", "e1"), std::nullopt);
  EXPECT_EQ(log_lines(), before);
  EXPECT_TRUE(extras().empty());

  ASSERT_TRUE(place(SyncItemKind::Entry, "e1", SyncPlace::Device));
  EXPECT_EQ(own_place("entry", "e1"), "device");
}

// A change into end-to-end and the one back out each queue a resend, but they treat the past
// differently: IntoE2e records it and ResendFromE2e removes it.
TEST_F(ItemPlaceTest, IntoAndOutOfEndToEndKeepsThePastAndResendsInTheClear) {
  sync_on();
  e2e_on();
  ASSERT_TRUE(place(SyncItemKind::Collection, "c1", SyncPlace::EndToEnd));
  EXPECT_EQ(own_place("collection", "c1"), "e2e");
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_past WHERE kind = 'collection' AND id = 'c1'"), 1);
  // Its new incarnation goes out whole, sealed, with the move.
  EXPECT_EQ(extras(), (std::vector<std::string>{last_seq() + R"( {"x":"resend","table":"collection","key":"c1"})"}));

  ASSERT_TRUE(place(SyncItemKind::Collection, "c1", SyncPlace::Cloud));
  EXPECT_EQ(own_place("collection", "c1"), "cloud");
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_past"), 0);
  // One extra, not two: the resend queued by the first move is no longer waiting once the second
  // write is done.
  EXPECT_EQ(extras(), (std::vector<std::string>{last_seq() + R"( {"x":"resend","table":"collection","key":"c1"})"}));
}

TEST_F(ItemPlaceTest, AnEndToEndChangeIsRefusedWholeWhenTheKeysAreLockedOrUnsigned) {
  sync_on();
  e2e_on(/*locked=*/true);
  const int64_t before = log_lines();
  // The key record exists but the root key is not in the store. The whole change is one write
  // group, so an error at any step takes the place row with it.
  auto locked = place(SyncItemKind::Collection, "c1", SyncPlace::EndToEnd);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(locked.error().message, "End-to-end encryption is locked on this device.");
  EXPECT_EQ(own_place("collection", "c1"), std::nullopt) << "the upsert goes with the refusal";

  // A device key is registered for the person's app and the change is not signed by it.
  exec("INSERT OR REPLACE INTO main.meta (key, value) VALUES ('device_key:app', 'key')");
  // Program "app" matches the device key just registered, and the actor carries no reason, which
  // is where a signature would travel. The keys are still locked, yet the answer is about the
  // signature, so consent is checked before the keys are needed.
  auto unsigned_change = place(SyncItemKind::Collection, "c1", SyncPlace::EndToEnd, Actor::make(ActorKind::User, "app", "x"));
  ASSERT_FALSE(unsigned_change);
  EXPECT_EQ(unsigned_change.error().code, ErrorCode::Refused);
  EXPECT_EQ(unsigned_change.error().message,
            "End-to-end encryption is a change only you can make, and this change is not signed by this device.");
  // Compared with the count from before both attempts, so neither refusal may leave a line behind.
  EXPECT_EQ(log_lines(), before);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_where"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_past"), 0);
}

TEST_F(ItemPlaceTest, TheReadFollowsTheCollectionAndShowsTheDevicePast) {
  // Before sync was ever set up every item is in the cloud.
  auto early = engine().item_place(SyncItemKind::Entry, "e2");
  ASSERT_TRUE(early) << early.error().text();
  EXPECT_EQ(*early, ItemPlace{});

  sync_on();
  // Gives e2 an own cloud row first, so that the read below shows the collection's device place
  // winning over it.
  ASSERT_TRUE(place(SyncItemKind::Entry, "e2", SyncPlace::Cloud));
  ASSERT_TRUE(place(SyncItemKind::Collection, "c2", SyncPlace::Device));
  auto entry = engine().item_place(SyncItemKind::Entry, "e2");
  ASSERT_TRUE(entry) << entry.error().text();
  EXPECT_EQ(entry->info,
            (PlaceInfo{.effective = SyncPlace::Device, .own = SyncPlace::Cloud, .collection = SyncPlace::Device}));
  // Placing e2 in the cloud recorded no device past for it. read_item_place finds none under the
  // entry, reads the entry's row for its collection_id and returns the past of c2.
  ASSERT_TRUE(entry->device_past) << "an entry without a past of its own shows its collection's";
  EXPECT_TRUE(entry->device_past->held);
  EXPECT_FALSE(entry->device_past->covered);

  // e1 belongs to c1, which was never placed. Its effective place is not Device, so
  // read_item_place returns before it looks for a past.
  auto elsewhere = engine().item_place(SyncItemKind::Entry, "e1");
  ASSERT_TRUE(elsewhere) << elsewhere.error().text();
  EXPECT_EQ(elsewhere->info.effective, SyncPlace::Cloud);
  EXPECT_EQ(elsewhere->device_past, std::nullopt);
}

// Tests the two decision functions on plain values, with no engine or database. They answer
// separate questions, so each case states both results.
TEST(ItemPlaceDecisions, WhatAChangeOfPlaceAsksOfSync) {
  constexpr SyncPlace cloud = SyncPlace::Cloud, e2e = SyncPlace::EndToEnd, device = SyncPlace::Device;
  struct Case {
    std::string_view name;
    SyncItemKind kind;
    // Filled in the order effective, own, collection: {cloud, cloud, e2e} is an entry with its own
    // cloud row inside an end-to-end collection.
    PlaceInfo before;
    SyncPlace to;
    bool e2e_on;
    bool concerns;
    PlaceFollowUp follow_up;
  };
  // The order of checks in place_follow_up shows here. From own device to e2e the first rule
  // matches, so it is ResendFromDevice and not IntoE2e. An entry that is on this device only
  // through its collection, with an own cloud row, still gives Forget, because that rule looks at
  // the own place. An entry {cloud, cloud, e2e} going to cloud concerns end-to-end through its
  // collection, yet asks for no follow-up, since it was not effectively end to end.
  const Case cases[] = {
      {"never placed, to cloud", SyncItemKind::Collection, {}, cloud, true, false, PlaceFollowUp::None},
      {"own device back to cloud", SyncItemKind::Chat, {device, device, {}}, cloud, false, false,
       PlaceFollowUp::ResendFromDevice},
      {"own device to e2e", SyncItemKind::Entry, {device, device, {}}, e2e, true, true, PlaceFollowUp::ResendFromDevice},
      {"cloud to device", SyncItemKind::Entry, {}, device, false, false, PlaceFollowUp::Forget},
      {"e2e to device", SyncItemKind::Collection, {e2e, e2e, {}}, device, true, true, PlaceFollowUp::Forget},
      {"inherited device, own cloud, to device", SyncItemKind::Entry, {device, cloud, device}, device, false, false,
       PlaceFollowUp::Forget},
      {"e2e out into the cloud", SyncItemKind::Collection, {e2e, e2e, {}}, cloud, true, true,
       PlaceFollowUp::ResendFromE2e},
      {"e2e out while encryption went off", SyncItemKind::Collection, {e2e, e2e, {}}, cloud, false, false,
       PlaceFollowUp::None},
      {"into e2e", SyncItemKind::Collection, {}, e2e, true, true, PlaceFollowUp::IntoE2e},
      {"entry of an e2e collection out into the cloud", SyncItemKind::Entry, {e2e, {}, e2e}, cloud, true, true,
       PlaceFollowUp::ResendFromE2e},
      {"entry of an e2e collection with its own cloud row, to cloud", SyncItemKind::Entry, {cloud, cloud, e2e}, cloud,
       true, true, PlaceFollowUp::None},
      {"a collection whose entry sits in e2e: only the entry is e2e", SyncItemKind::Collection, {}, cloud, true, false,
       PlaceFollowUp::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const PlaceChangeFacts facts{.kind = c.kind, .before = c.before, .new_place = c.to, .e2e_on = c.e2e_on};
    EXPECT_EQ(place_change_concerns_e2e(facts), c.concerns);
    EXPECT_EQ(place_follow_up(facts), c.follow_up);
  }
  EXPECT_EQ(place_item_key(SyncItemKind::Chat, "h1"), "chat:h1");
  EXPECT_EQ(place_extra_kind(PlaceFollowUp::IntoE2e), ExtraKind::Resend);
  EXPECT_EQ(place_extra_kind(PlaceFollowUp::None), std::nullopt);
  EXPECT_EQ(place_extra_kind(PlaceFollowUp::Forget), ExtraKind::Forget);
}

}  // namespace
}  // namespace tw::core::sync
