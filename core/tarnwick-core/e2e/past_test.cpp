/*
 * Drives the past tables through their life cycle on a database and compares the stored rows with
 * short texts such as "100|9". The steps in a test build on each other, from recording a move
 * through the snapshot to settling, so their order is part of what is tested. Tables of the sync
 * set-up are made by hand in the tests that need them, which lets others show what happens without
 * them. The last part checks how ring units become places and how both kinds of ring are listed.
 */
#include "core/tarnwick-core/e2e/past.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

// The base fixture supplies conn_ and the helpers exec and one. The two sync tables are left out
// until a test calls make_sync_tables, because their absence is a case of its own.
class E2ePastTables : public row_test::RowStoreTest {
 protected:
  // The two sync tables these steps read, as the sync set-up makes them.
  void make_sync_tables() {
    exec("CREATE TABLE main.sync_state (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) STRICT");
    exec("CREATE TABLE main.sync_where (kind TEXT NOT NULL, id TEXT NOT NULL, place TEXT NOT NULL, "
         "PRIMARY KEY (kind, id)) STRICT, WITHOUT ROWID");
  }
  // A failed read is reported here and then returned as no value, so the calling test goes on to
  // its own comparison instead of dereferencing an error.
  std::optional<std::string> e2e_value(std::string_view key) {
    auto r = sync_e2e_get(conn_, key);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  }
  // "at|upto" of the row, "-" for an empty upto, "" when there is none.
  std::string past_row(std::string_view table, std::string_view id, bool with_removed = false) {
    // The inner COALESCE shows a NULL column as "-", the outer one shows a missing row as "". An
    // open row "100|-" can thus be told from no row at all. The kind is fixed to 'entry'.
    const std::string sql = fmt::format(
        "SELECT COALESCE((SELECT at || '|' || COALESCE(upto, '-'){} FROM main.{} WHERE kind = 'entry' AND id = '{}'), "
        "'')",
        with_removed ? " || '|' || COALESCE(removed, '-')" : "", table, id);
    return one<std::string>(sql);
  }
  std::optional<std::string> place(std::string_view kind, std::string_view id) {
    auto st = prepare_sql(conn_, "SELECT place FROM main.sync_where WHERE kind = ?1 AND id = ?2");
    auto v = query_row_optional(*st, {kind, id}, column<std::string>(0));
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  // Replaces any earlier report, so one row remains. It needs make_sync_tables first, and the JSON
  // goes between single quotes and must not contain one.
  void box_pulled(std::string_view json) {
    exec(fmt::format("INSERT OR REPLACE INTO main.sync_state VALUES ('box_pulled', '{}')", json));
  }
};

// Records the same move in both tables and then again at 200, after a snapshot, to set the two
// conflict rules side by side.
TEST_F(E2ePastTables, ARepeatedMoveKeepsTheFirstTimeEndToEndButTheNewTimeOnTheDevice) {
  ASSERT_TRUE(record_e2e_past(conn_, "entry", "E", 100));
  ASSERT_TRUE(record_device_past(conn_, "entry", "E", 100));
  EXPECT_EQ(e2e_value("snapshot_due"), "1");
  ASSERT_TRUE(mark_snapshot_taken(conn_, 9));
  ASSERT_TRUE(settle_pulled_past(conn_, 3, 500));  // below upto: settles nothing
  // Set by hand, because the settling at 3 left the row with upto 9 alone. The repeated move then
  // has a `removed` to clear.
  exec("UPDATE main.sync_device_past SET removed = 400");
  EXPECT_EQ(past_row("sync_e2e_past", "E"), "100|9");
  EXPECT_EQ(e2e_value("snapshot_due"), "0");

  // The end-to-end row keeps 100 and loses its 9; the device row takes 200 and loses both its upto
  // and its `removed`.
  ASSERT_TRUE(record_e2e_past(conn_, "entry", "E", 200));
  ASSERT_TRUE(record_device_past(conn_, "entry", "E", 200));
  EXPECT_EQ(past_row("sync_e2e_past", "E"), "100|-");
  EXPECT_EQ(past_row("sync_device_past", "E", true), "200|-|-");
  EXPECT_EQ(e2e_value("snapshot_due"), "1");

  ASSERT_TRUE(forget_e2e_past(conn_, "entry", "E"));
  ASSERT_TRUE(forget_device_past(conn_, "entry", "E"));
  EXPECT_EQ(past_row("sync_e2e_past", "E"), "");
  EXPECT_EQ(past_row("sync_device_past", "E"), "");
}

// The existence checks have to stay at the end: they prove that none of the calls above them
// created a table.
TEST_F(E2ePastTables, WithoutTablesTheReadersAndForgettersWriteNothing) {
  ASSERT_TRUE(forget_e2e_past(conn_, "entry", "E"));
  ASSERT_TRUE(forget_device_past(conn_, "entry", "E"));
  ASSERT_TRUE(mark_snapshot_taken(conn_, 4));
  ASSERT_TRUE(settle_pulled_past(conn_, 4, 10));
  EXPECT_FALSE(*has_e2e_tomb(conn_, "entry", "E"));
  EXPECT_EQ(*device_past_of(conn_, "me", "entry", "E"), std::nullopt);
  EXPECT_TRUE(list_locked_copies(conn_)->empty());
  auto past = load_e2e_past(conn_, "me");
  ASSERT_TRUE(past);
  EXPECT_EQ(*past, E2ePast{});
  EXPECT_FALSE(*sync_e2e_exists(conn_));
  EXPECT_FALSE(*sync_e2e_past_exists(conn_));
  EXPECT_FALSE(*sync_device_past_exists(conn_));
}

TEST_F(E2ePastTables, ASnapshotWithNoOpenMoveStillClearsTheDueMark) {
  ASSERT_TRUE(record_e2e_past(conn_, "entry", "E", 100));
  ASSERT_TRUE(mark_snapshot_taken(conn_, 5));
  // Raises the mark without a new move, so the snapshot at 8 finds no open row. It must still
  // lower the mark, and the row keeps the 5 it already had.
  ASSERT_TRUE(sync_e2e_put(conn_, "snapshot_due", "1"));
  ASSERT_TRUE(mark_snapshot_taken(conn_, 8));
  EXPECT_EQ(past_row("sync_e2e_past", "E"), "100|5");
  EXPECT_EQ(e2e_value("snapshot_due"), "0");
}

// Row E is covered at 6 and meets the marks 5, 6 and 60 in turn, which tests both sides of the
// inclusive bound. F is recorded after the snapshot and has no upto, so even 60 leaves it.
TEST_F(E2ePastTables, SettlingRemovesOnlyWhatEveryDeviceHasPulledPast) {
  ASSERT_TRUE(record_e2e_past(conn_, "entry", "E", 100));
  ASSERT_TRUE(record_device_past(conn_, "entry", "E", 100));
  ASSERT_TRUE(mark_snapshot_taken(conn_, 6));
  ASSERT_TRUE(record_e2e_past(conn_, "entry", "F", 110));  // still open: never settled

  ASSERT_TRUE(settle_pulled_past(conn_, 5, 700));
  EXPECT_EQ(past_row("sync_e2e_past", "E"), "100|6");
  EXPECT_EQ(past_row("sync_device_past", "E", true), "100|6|-");
  // No end-to-end row was deleted at mark 5, so no removal time has been written yet.
  EXPECT_EQ(e2e_value("past_removed_at"), std::nullopt);

  ASSERT_TRUE(settle_pulled_past(conn_, 6, 800));
  EXPECT_EQ(past_row("sync_e2e_past", "E"), "");
  EXPECT_EQ(past_row("sync_e2e_past", "F"), "110|-");
  // The device row stays and gains the time, while the end-to-end row for the same item is gone.
  EXPECT_EQ(past_row("sync_device_past", "E", true), "100|6|800");
  EXPECT_EQ(e2e_value("past_removed_at"), "800");

  ASSERT_TRUE(settle_pulled_past(conn_, 60, 900));  // nothing more to remove: the time stays
  EXPECT_EQ(e2e_value("past_removed_at"), "800");
}

TEST_F(E2ePastTables, TheDevicePastListsOtherDevicesBelowTheCoveringSnapshot) {
  make_sync_tables();
  ASSERT_TRUE(record_device_past(conn_, "entry", "open", 1));
  ASSERT_TRUE(record_device_past(conn_, "entry", "covered", 1));
  ASSERT_TRUE(record_device_past(conn_, "entry", "gone", 1));
  // Written directly, because mark_snapshot_taken would cover the row "open" as well.
  exec("UPDATE main.sync_device_past SET upto = 5 WHERE id IN ('covered', 'gone')");
  exec("UPDATE main.sync_device_past SET removed = 77 WHERE id = 'gone'");

  // An empty `pulled` means that no report is stored, which differs from a stored report that
  // cannot be read.
  struct DevicePastCase {
    const char* name;
    std::optional<std::string> pulled;
    std::string id;
    std::optional<DevicePastState> want;
  };
  // In the covered case upto is 5: A at 5 has reached it, B at 4 has not, C at 9 is past it, and
  // "me" at 0 is skipped as the asking device. The removed case lists nobody although A is only at
  // 1.
  const std::vector<DevicePastCase> cases = {
      {"no row", R"({"A":1})", "other", std::nullopt},
      {"open move", R"({"A":1})", "open", DevicePastState{{}, std::nullopt, true, false}},
      {"equal is not waiting, this device never", R"({"me":0,"A":5,"B":4,"C":9})", "covered",
       DevicePastState{{"B"}, std::nullopt, true, true}},
      {"no report", std::nullopt, "covered", DevicePastState{{}, std::nullopt, true, true}},
      {"unreadable report", "[1", "covered", DevicePastState{{}, std::nullopt, true, true}},
      {"removed", R"({"A":1})", "gone", DevicePastState{{}, 77, false, true}},
  };
  for (const DevicePastCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's report; otherwise the case without one would still see it.
    exec("DELETE FROM main.sync_state WHERE key = 'box_pulled'");
    if (c.pulled) box_pulled(*c.pulled);
    auto r = device_past_of(conn_, "me", "entry", c.id);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.want);
  }
}

TEST_F(E2ePastTables, TheEndToEndPastListsItemsInMoveOrderWithTitles) {
  make_sync_tables();
  seed_parents();
  auto empty = load_e2e_past(conn_, "me");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->all_covered);

  // E is recorded before C but with a later time, so the listing must follow `at` and not the
  // order of insertion. CH shares 300 with E and comes first because "chat" sorts before "entry".
  ASSERT_TRUE(record_e2e_past(conn_, "entry", "E", 300));
  ASSERT_TRUE(record_e2e_past(conn_, "collection", "C", 200));
  // Covers E and C at 4. The two moves recorded after it stay open and keep all_covered false.
  ASSERT_TRUE(mark_snapshot_taken(conn_, 4));
  ASSERT_TRUE(record_e2e_past(conn_, "chat", "CH", 300));
  ASSERT_TRUE(record_e2e_past(conn_, "entry", "missing", 400));
  ASSERT_TRUE(sync_e2e_put(conn_, "past_removed_at", "12x"));
  // The highest upto is 4, so A at 3 is waiting and B at 4 is not; "me" at 0 is left out.
  box_pulled(R"({"A":3,"B":4,"me":0})");

  auto past = load_e2e_past(conn_, "me");
  ASSERT_TRUE(past) << past.error().text();
  const std::vector<E2ePastItem> want = {{"collection", "C", "Notes", 4},
                                         {"chat", "CH", "", std::nullopt},
                                         {"entry", "E", "Day", 4},
                                         {"entry", "missing", "", std::nullopt}};
  EXPECT_EQ(past->items, want);
  EXPECT_EQ(past->waiting, std::vector<std::string>{"A"});
  EXPECT_EQ(past->removed_at, 0);
  EXPECT_FALSE(past->all_covered);

  // Fills the two open rows with 9 and leaves the others at 4. The highest upto is now 9, which
  // puts B at 4 among the waiting as well.
  ASSERT_TRUE(mark_snapshot_taken(conn_, 9));
  ASSERT_TRUE(sync_e2e_put(conn_, "past_removed_at", "1234"));
  past = load_e2e_past(conn_, "me");
  ASSERT_TRUE(past);
  EXPECT_TRUE(past->all_covered);
  EXPECT_EQ(past->removed_at, 1234);
  EXPECT_EQ(past->waiting, (std::vector<std::string>{"A", "B"}));
}

// The table name is part of a tomb's identity: the same key under "tag" is not found, and the
// repeated add leaves the count at 1.
TEST_F(E2ePastTables, AnEndToEndTombIsKeptOnce) {
  ASSERT_TRUE(add_e2e_tomb(conn_, "entry", "E"));
  ASSERT_TRUE(add_e2e_tomb(conn_, "entry", "E"));
  EXPECT_TRUE(*has_e2e_tomb(conn_, "entry", "E"));
  EXPECT_FALSE(*has_e2e_tomb(conn_, "tag", "E"));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.sync_e2e_tomb"), 1);
}

TEST_F(E2ePastTables, PlacesFollowTheRingButNeverMoveADeviceItem) {
  make_sync_tables();
  // Each seeded place meets a unit below that would change it or must leave it. The ids "new" and
  // "p6" are missing here on purpose, to test items without a row.
  exec("INSERT INTO main.sync_where VALUES "
       "('collection', 'kept', 'device'), ('collection', 'sealed', 'cloud'), ('collection', 'old', 'e2e'), "
       "('collection', 'oldcloud', 'cloud'), ('entry', 'p1', 'cloud'), ('entry', 'p2', 'e2e'), "
       "('entry', 'p3', 'e2e'), ('entry', 'p4', 'device'), ('entry', 'p5', 'e2e')");
  // The two keys of "sealed" come with the retired one first, and the sealed unit "p5" comes after
  // its plain unit, so neither result may depend on the order in the ring.
  const std::vector<RingUnitPlace> units = {
      {UnitKind::Collection, "kept", false},
      {UnitKind::Collection, "sealed", true},
      {UnitKind::Collection, "sealed", false},  // one key still current: active
      {UnitKind::Collection, "new", false},
      {UnitKind::Collection, "old", true},
      {UnitKind::Collection, "oldcloud", true},
      {UnitKind::Collection, "*account", false},
      {UnitKind::Entry, "plain:p1", true},  // retired plain unit over cloud: row goes
      {UnitKind::Entry, "plain:p2", true},  // retired plain unit over e2e: kept
      {UnitKind::Entry, "plain:p3", false},
      {UnitKind::Entry, "plain:p4", false},
      {UnitKind::Entry, "plain:p5", false},
      {UnitKind::Entry, "p5", false},  // the entry is sealed itself: its plain unit changes nothing
      {UnitKind::Entry, "plain:p6", false},
  };
  ASSERT_TRUE(places_from_ring(conn_, units));
  struct PlaceAfter {
    const char* kind;
    const char* id;
    std::optional<std::string> place;
  };
  // An empty place means that no row exists. "old" and "p1" lost theirs, while "*account" must
  // never get one.
  const std::vector<PlaceAfter> want = {
      {"collection", "kept", "device"}, {"collection", "sealed", "e2e"}, {"collection", "new", "e2e"},
      {"collection", "old", std::nullopt}, {"collection", "oldcloud", "cloud"}, {"collection", "*account", std::nullopt},
      {"entry", "p1", std::nullopt},    {"entry", "p2", "e2e"},         {"entry", "p3", "cloud"},
      {"entry", "p4", "device"},        {"entry", "p5", "e2e"},         {"entry", "p6", "cloud"},
  };
  for (const PlaceAfter& w : want) {
    SCOPED_TRACE(std::string(w.kind) + " " + w.id);
    EXPECT_EQ(place(w.kind, w.id), w.place);
  }
}

// Walks one entry through the states of its collection: no sync tables, tables without a row,
// "e2e" and "device". Of these only "e2e" counts, next to the entry that does not exist.
TEST_F(E2ePastTables, AnEntryCountsAsInAnEndToEndCollectionWhenMissingOrThere) {
  seed_parents();
  EXPECT_TRUE(*entry_in_e2e_collection(conn_, "nothing"));
  EXPECT_FALSE(*entry_in_e2e_collection(conn_, "E"));  // no sync tables: cloud
  make_sync_tables();
  EXPECT_FALSE(*entry_in_e2e_collection(conn_, "E"));
  exec("INSERT INTO main.sync_where VALUES ('collection', 'C', 'e2e')");
  EXPECT_TRUE(*entry_in_e2e_collection(conn_, "E"));
  exec("UPDATE main.sync_where SET place = 'device'");
  EXPECT_FALSE(*entry_in_e2e_collection(conn_, "E"));
}

// The copies are stored in reverse order, so the result shows the sorting. "locked_tag" shares the
// beginning of the key and must not be listed.
TEST_F(E2ePastTables, LockedCopiesListThisDeviceFirst) {
  ASSERT_TRUE(sync_e2e_put(conn_, "locked_copy:B", "b"));
  ASSERT_TRUE(sync_e2e_put(conn_, "locked_copy:A", "a"));
  ASSERT_TRUE(sync_e2e_put(conn_, "locked_copy", "own"));
  ASSERT_TRUE(sync_e2e_put(conn_, "locked_tag", "x:y"));
  auto copies = list_locked_copies(conn_);
  ASSERT_TRUE(copies);
  EXPECT_EQ(*copies, (std::vector<std::string>{"own", "a", "b"}));
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// Builds the same two units in both kinds of ring and expects one list from both, with the name
// "plain:E" passed on unchanged, since its prefix is interpreted later in places_from_ring.
TEST(RingUnitPlaces, OpenAndSealedRingsGiveTheirUnitsInRingOrder) {
  SealedKeyRing sealed;
  sealed.units.push_back(SealedUnit{UnitKind::Chat, "CH", {}, 1, true, {}});
  sealed.units.push_back(SealedUnit{UnitKind::Entry, "plain:E", {}, 0, false, {}});
  const std::vector<RingUnitPlace> want = {{UnitKind::Chat, "CH", true}, {UnitKind::Entry, "plain:E", false}};
  EXPECT_EQ(ring_unit_places(sealed), want);

  KeyRing open;
  // The second unit leaves `retired` at its default, which the expected list takes to be false.
  open.units.resize(2);
  open.units[0].name = "CH";
  open.units[0].kind = UnitKind::Chat;
  open.units[0].retired = true;
  open.units[1].name = "plain:E";
  open.units[1].kind = UnitKind::Entry;
  EXPECT_EQ(ring_unit_places(open), want);
}

}  // namespace
}  // namespace tw::core
