/*
 * Checks the sync status and the guards around it against a real engine on a sandboxed folder. A
 * test opens the folder, makes the sync tables if its case needs them, plants rows and state keys
 * directly, and compares what the loaders read back. Since the state is planted rather than
 * reached by a real sync, a case can hold combinations such as an acknowledged number above the
 * own one. The order of calls matters: state keys can be set only after the tables are made, and
 * reopening the folder keeps what was stored while changing whether the locked file is attached.
 */
#include "core/tarnwick-core/sync/status.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/sync/sync_engine_test_support.h"

namespace tw::core::sync {
namespace {

class SyncStatusTest : public sync_test::SyncEngineTest {
 protected:
  // A fatal assertion here leaves only this helper, not the test that called it, so a failure is
  // recorded and the test runs on.
  void make_tables() {
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
  }
  void set(SyncStateKey key, std::string_view value) {
    auto r = engine().write([&](Connection& c) { return sync_state_set(c, key, value); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // Uses EXPECT since ASSERT cannot return from a function with a value; a failed read is recorded
  // as a failure and then stands in as a default status.
  SyncStatus status() {
    auto s = engine().read_sync_status();
    EXPECT_TRUE(s) << s.error().text();
    return s.value_or(SyncStatus{});
  }
  std::optional<HealNeed> heal() {
    auto h = engine().read([](Connection& c) { return load_heal_need(c); });
    EXPECT_TRUE(h) << h.error().text();
    return h.value_or(std::nullopt);
  }
};

// No tables are made, so the loader returns early with only the device filled in, and the heal
// need is none rather than an error.
TEST_F(SyncStatusTest, AFolderThatNeverSyncedHasTheEmptyStatus) {
  open();
  SyncStatus want;
  want.device = "dev-a";
  EXPECT_EQ(status(), want);
  EXPECT_EQ(heal(), std::nullopt);
}

TEST_F(SyncStatusTest, WaitingCountsOwnLinesAndLogLinesOnlyWhileSyncIsOn) {
  open();
  make_tables();
  // The log cursor stands after the lines made before sync began.
  person_writes(1);
  set(SyncStateKey::kLogCursor, std::to_string(count("SELECT max(seq) FROM main.log")));
  // These three lines carry no origin and count as not taken up; the two below, with origin
  // "sync", lie above the cursor as well but are left out.
  ASSERT_NO_FATAL_FAILURE(person_writes(3));
  ASSERT_NO_FATAL_FAILURE(person_writes(2, "sync"));
  // The own number 5 is planted by hand and has no tie to the tags written above. The row of dev-a
  // feeds own_n and must stay out of the peers.
  auto peers = engine().write([](Connection& c) -> Result<void> {
    if (auto r = sync_peer_set(c, "dev-a", 5, "h5"); !r) return r;
    return sync_peer_set(c, "dev-b", 9, "hb");
  });
  ASSERT_TRUE(peers);

  struct Case {
    const char* name;
    std::optional<std::string_view> enabled;
    std::string_view acked;
    uint64_t waiting;
  };
  // Waiting is own lines past the acknowledged one, plus log lines while sync is on: 5 - 2 + 3 = 6
  // when on, 5 - 2 = 3 when off. With 9 acknowledged the first part is held at 0 instead of
  // wrapping around, which leaves 3 or 0.
  const Case cases[] = {
      {"sync off", std::nullopt, "2", 3},
      {"sync turned off", "0", "2", 3},
      {"sync on", "1", "2", 6},
      {"acked above own n", "1", "9", 3},
      {"off and acked above own n", std::nullopt, "9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the key left by the case before, so a case with no value really runs with the key
    // absent.
    exec("DELETE FROM main.sync_state WHERE key = 'enabled'");
    if (c.enabled) set(SyncStateKey::kEnabled, *c.enabled);
    set(SyncStateKey::kAcked, c.acked);
    const SyncStatus s = status();
    EXPECT_EQ(s.waiting, c.waiting);
    EXPECT_EQ(s.own_n, 5u);
    EXPECT_EQ(s.enabled, c.enabled == "1");
    EXPECT_EQ(s.peers, (std::vector<std::pair<std::string, int64_t>>{{"dev-b", 9}}));
  }
}

TEST_F(SyncStatusTest, ASideThatIsNotOpenCountsNoInboxOrConflicts) {
  open();
  make_tables();
  // The inbox and conflict rows go into the locked file, so the counts expected below hold only if
  // the recorded side is the locked one. The trailing NULL is the heal pause's answer, which keeps
  // it open.
  exec("INSERT INTO locked.sync_inbox VALUES ('dev-b', 1, '{}'), ('dev-b', 2, '{}');"
       "INSERT INTO locked.sync_conflict (entry_id, property_id, inc, markdown, at) VALUES ('E', 'P', 'i', 'm', 1);"
       "INSERT INTO main.sync_devlist VALUES (1, '{}'), (2, '{}');"
       "INSERT INTO main.sync_pause VALUES ('dev-b', 1, 2, 30, 'd');"
       "INSERT INTO main.sync_heal_pause VALUES ('dev-c', 1, 4, 'hd', 7, 'hh', 'c', NULL)");
  set(SyncStateKey::kBase, "B1");
  set(SyncStateKey::kPulled, "17");
  set(SyncStateKey::kHalted, "fork");
  SyncStatus s = status();
  EXPECT_EQ(s.inbox, 2);
  EXPECT_EQ(s.conflicts, 1);
  EXPECT_EQ(s.devices, 2);
  EXPECT_EQ(s.pauses.mass_deletes, (std::vector<PauseRow>{{"dev-b", 1, 2, 30, "d"}}));
  // Texts that do not read as a count map or an id list show as empty ones, as the pull reads them.
  EXPECT_EQ(s.pauses.heal, (HealPauseRow{"dev-c", 1, 4, "{}", 7, "hh", "[]"}));
  // Without the key the locked file stays detached and the recorded side no longer matches the
  // open one, so its two counts drop to 0. What lives in main, such as the device list and the
  // pauses, still reads the same.
  open(false);
  s = status();
  EXPECT_EQ(s.inbox, 0);
  EXPECT_EQ(s.conflicts, 0);
  EXPECT_EQ(s.devices, 2);
  EXPECT_EQ(s.base, "B1");
  EXPECT_EQ(s.pulled, 17u);
  EXPECT_EQ(s.halted, "fork");
  EXPECT_EQ(s.pauses.mass_deletes.size(), 1u);
  exec("UPDATE main.sync_heal_pause SET answer = 'keep'");
  EXPECT_EQ(status().pauses.heal, std::nullopt) << "an answered heal pause waits for nobody";
}

TEST_F(SyncStatusTest, AHaltStopsTheSyncTransactions) {
  open();
  make_tables();
  auto check = [&] { return engine().read([](Connection& c) { return require_not_halted(c); }); };
  EXPECT_TRUE(check());
  // The guard asks whether the halted key is present, not what it says; the text only ends up in
  // the message.
  for (std::string_view reason : {"fork", ""}) {
    set(SyncStateKey::kHalted, reason);
    auto refused = check();
    ASSERT_FALSE(refused) << "halted '" << reason << "'";
    EXPECT_EQ(refused.error().code, ErrorCode::NotAllowed);
    EXPECT_EQ(refused.error().message, fmt::format("Sync stopped on this device: {}.", reason));
    EXPECT_EQ(refused.error().fix,
              "Nothing was merged. See Engine::sync_status; the fix is a fresh snapshot or the person's pick.");
  }
}

TEST_F(SyncStatusTest, SyncOnNeedsTheTablesEnabledAndABase) {
  open();
  auto on = [&] { return engine().read([](Connection& c) { return require_sync_on(c); }); };
  // Asked before the tables exist, the guard must still give the plain refusal and not a storage
  // error.
  auto refused = on();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cloud Sync is off on this device.");
  EXPECT_EQ(refused.error().fix, "Turn it on first (Engine::sync_enable or Engine::sync_join).");
  make_tables();
  set(SyncStateKey::kEnabled, "1");
  EXPECT_FALSE(on()) << "no base";
  set(SyncStateKey::kBase, "B1");
  ASSERT_TRUE(on());
  EXPECT_EQ(*on(), "B1");
}

TEST_F(SyncStatusTest, TheHealNeedComesFromItsRecordOrASnapshotHalt) {
  open();
  make_tables();
  set(SyncStateKey::kPulled, "41");
  set(SyncStateKey::kHalted, "snapshotRequired");
  // With no stored record the need is made from the halt, and its seq is the one after the last
  // pulled: 41 + 1 = 42.
  EXPECT_EQ(heal(), (HealNeed{{}, 42, 0, std::nullopt}));
  set(SyncStateKey::kHeal, "not json");
  EXPECT_EQ(heal(), (HealNeed{{}, 42, 0, std::nullopt})) << "a record that does not read is passed over";
  exec("DELETE FROM main.sync_state WHERE key = 'halted'");
  // The unreadable record is still stored, but with the halt gone nothing is left to make a need
  // from.
  EXPECT_EQ(heal(), std::nullopt);

  const HealNeed need{{{"dev-b", 12}}, 50, 1700, std::string("the person decides")};
  auto stored = engine().write([&](Connection& c) { return store_heal_need(c, need); });
  ASSERT_TRUE(stored);
  // No halt is present by now, so this need can come only from the stored record.
  EXPECT_EQ(heal(), need);
  EXPECT_EQ(status().heal, need);
}

TEST_F(SyncStatusTest, StoringTheHealNeedEmptiesThePauseOnlyWhenTheNeedIsNewOrGone) {
  open();
  make_tables();
  const HealNeed need{{}, 3, 0, std::nullopt};
  struct Case {
    const char* name;
    bool stored_before;
    bool with_need;
    int64_t pauses_after;
  };
  const Case cases[] = {
      {"a new need", false, true, 0},
      {"a need that replaces one", true, true, 1},
      {"no need", true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM main.sync_state WHERE key = 'heal'; DELETE FROM main.sync_heal_pause;"
         "INSERT INTO main.sync_heal_pause VALUES ('dev-c', 1, 4, 'hd', 7, 'hh', 'c', NULL)");
    // Written straight to the state, since going through store_heal_need would empty the pause
    // before the call under test. Its seq of 1 differs from the new need's 3, so the last check
    // shows that the record was replaced.
    if (c.stored_before) set(SyncStateKey::kHeal, R"({"gone":{},"seq":1,"since":0})");
    auto r = engine().write([&](Connection& conn) {
      return store_heal_need(conn, c.with_need ? std::optional<HealNeed>(need) : std::nullopt);
    });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_heal_pause"), c.pauses_after);
    EXPECT_EQ(heal(), c.with_need ? std::optional<HealNeed>(need) : std::nullopt);
  }
}

}  // namespace
}  // namespace tw::core::sync
