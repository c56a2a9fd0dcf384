// Applying one synced op on a real engine: the dispatch by op and table, remote deletes with
// their tombstones and removal notes, creation clocks that tell incarnations apart, the parents'
// creation clocks, and the end-to-end units a line's ops touch.
#include "core/tarnwick-core/sync/apply/synced_op.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/sync/apply/remote_apply_test_support.h"

namespace tw::core::sync {
namespace {

// Builds ops with the static helpers and runs them through apply_synced_op under a pull context.
// The tests then check three things: the returned flag, the stored rows and what the op left in
// context_.
class SyncedOpTest : public sync_test::RemoteApplyTest {
 protected:
  // Runs the op inside with_context, so each call goes through the same setup as a pull. The
  // default clock L5 matters only to ops that take their clock from the line, such as deletes.
  Result<bool> apply(const SyncOp& op, std::string_view line_clock = "L5") {
    return with_context<bool>([&](PullApplyContext& c) { return apply_synced_op(c, op, line_clock); });
  }
  // A storage error fails the test here before it is turned into false, so an EXPECT_FALSE on the
  // result cannot pass because of an error.
  bool changed(const SyncOp& op, std::string_view line_clock = "L5") {
    auto r = apply(op, line_clock);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(false);
  }
  // Leaving out `fh` gives a put without field clocks, and leaving out `pc` gives one that does
  // not say which parent incarnations it was made under. Both absences are cases of their own
  // below.
  static SyncOp put_op(std::string table, std::string key, std::string_view row,
                       std::optional<std::map<std::string, std::string, std::less<>>> fh = std::nullopt,
                       std::optional<std::vector<std::string>> pc = std::nullopt) {
    return SyncPut{
        .table = std::move(table), .key = std::move(key), .row = row_of(row), .fh = std::move(fh), .pc = std::move(pc)};
  }
  static SyncOp del_op(std::string table, std::string key) {
    return SyncDel{.table = std::move(table), .key = std::move(key)};
  }
  // The row's hlc stays H6 whatever is passed, so tests that vary `created` show the effect of the
  // creation clock alone.
  static SyncOp tag_put(std::string created, std::string id = "t9") {
    return put_op("tag", id, tag_json(id, R"("hlc":"H6",)"),
                  std::map<std::string, std::string, std::less<>>{{"_created", std::move(created)}});
  }
  // Counts only notes that carry this pull's group and time. A note written with other values is
  // missed here and shows up in a plain count of the table.
  int64_t purge_notes(std::string_view table, std::string_view key) {
    return count(
        fmt::format("SELECT count(*) FROM main.sync_purged WHERE tbl = '{}' AND key = '{}' AND "
                    "group_id = '{}' AND at = {}",
                    table, key, group_id_, kGroupTime));
  }
};

// The delete reports no change because no row went, yet its tombstone at L5 is kept and judges the
// puts that follow. A put is stopped only when the tombstone is later than its creation clock: L4
// is stopped, while L5 and L6 go in.
TEST_F(SyncedOpTest, ADeleteOfAMissingRowStoresItsTombstoneAndWeighsLaterPuts) {
  struct Case {
    const char* what;
    std::string created;
    bool applied;
  };
  const Case cases[] = {
      {"made before the delete", "L4", false},
      {"made at the delete's clock", "L5", true},
      {"made after the delete", "L6", true},
  };
  for (const auto& c : cases) {
    // Each case starts over, because the tombstone and tag left by the case before would otherwise
    // decide this one.
    start();
    EXPECT_FALSE(changed(del_op("tag", "t9"), "L5")) << c.what;
    EXPECT_EQ(tomb("tag", "t9"), std::optional<std::string>("L5")) << c.what;
    EXPECT_EQ(changed(tag_put(c.created)), c.applied) << c.what;
    EXPECT_EQ(stored("tag", "t9") != "none", c.applied) << c.what;
  }
}

// The row must be strictly older than the delete to go. Entry e1 was created at E1, so a delete at
// E1 leaves it and one at E2 removes it. The value is weighed by its hlc H5 in the same way. The
// tombstone is stored in both outcomes.
TEST_F(SyncedOpTest, ARemoteDeleteRemovesOnlyARowOlderThanItself) {
  struct Case {
    const char* what;
    SyncOp op;
    std::string clock;
    std::string table, key;
    bool removed;
    int64_t notes;  // removal notes of the pull's group
  };
  const Case cases[] = {
      {"an entry created at the delete's clock stays", del_op("entry", "e1"), "E1", "entry", "e1", false, 0},
      {"an older entry goes and leaves a note", del_op("entry", "e1"), "E2", "entry", "e1", true, 1},
      {"a value at the delete's clock stays", del_op("value", "e1:p1"), "H5", "value", "e1:p1", false, 0},
      {"an older value goes without a note", del_op("value", "e1:p1"), "H6", "value", "e1:p1", true, 0},
      {"an older tag goes and leaves a note", del_op("tag", "t1"), "T2", "tag", "t1", true, 1},
  };
  for (const auto& c : cases) {
    start();
    EXPECT_EQ(changed(c.op, c.clock), c.removed) << c.what;
    EXPECT_EQ(stored(c.table, c.key) == "none", c.removed) << c.what;
    EXPECT_EQ(tomb(c.table, c.key), std::optional<std::string>(c.clock)) << c.what;
    EXPECT_EQ(purge_notes(c.table, c.key), c.notes) << c.what;
    // The total over the whole table must equal the count for this key, so removing an entry
    // leaves one note and none for the rows that go with it.
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), c.notes) << c.what;
    // The newest remote clock rises even when the local row wins and stays.
    EXPECT_EQ(context_.newest_remote_clock, std::optional<std::string>(c.clock)) << c.what;
  }
}

// The document's own hlc Z9 is later than both deletes, so it would survive if that clock counted.
// The incarnation I5 is compared instead: a delete at I5 ties and changes nothing, one at I6
// removes the document.
TEST_F(SyncedOpTest, ADocumentDeleteWeighsTheDocumentsIncarnation) {
  exec(
      "INSERT INTO main.document (entry_id, property_id, markdown, hlc, updated_at) VALUES ('e1', 'p1', 'x', 'Z9', 1);"
      "INSERT INTO main.sync_doc (entry_id, property_id, inc, vv) VALUES ('e1', 'p1', 'I5', NULL)");
  EXPECT_FALSE(changed(del_op("document", "e1:p1"), "I5"));
  EXPECT_EQ(count("SELECT count(*) FROM document"), 1);
  EXPECT_TRUE(changed(del_op("document", "e1:p1"), "I6"));
  EXPECT_EQ(count("SELECT count(*) FROM document"), 0);
  // The sync_doc row has to go together with the document, since it holds the incarnation of the
  // one just removed. No removal note is left for a document.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_doc"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), 0);
}

// An empty clock sorts before every other clock. It therefore cannot raise the tombstone at H4, is
// not later than any local row, and does not set the newest remote clock.
TEST_F(SyncedOpTest, ASnapshotsDeleteWithoutAClockNeverLowersATombstoneNorRemovesARow) {
  exec("INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES ('tag', 't8', 'H4')");
  EXPECT_FALSE(changed(del_op("tag", "t8"), ""));
  EXPECT_FALSE(changed(del_op("tag", "t9"), ""));
  EXPECT_FALSE(changed(del_op("value", "e1:p1"), ""));
  EXPECT_EQ(tomb("tag", "t8"), std::optional<std::string>("H4"));
  // A key without a tombstone still gets one, holding the empty text. That differs from nullopt,
  // which would mean that nothing was recorded.
  EXPECT_EQ(tomb("tag", "t9"), std::optional<std::string>(""));
  EXPECT_NE(stored("value", "e1:p1"), "none");
  EXPECT_FALSE(context_.newest_remote_clock);
}

// The rows and the line carry Z9, later than the local clocks, so no op here can lose by age. What
// stops them is the table name or the kind of op. Names must match exactly: TAG and main.tag are
// refused although SQLite itself would find the table.
TEST_F(SyncedOpTest, OpsThatNameNoSyncedTableOrAreNotAppliedHereChangeNothing) {
  const std::string row = tag_json("t1", R"("hlc":"Z9",)");
  const SyncOp ops[] = {
      put_op("sync_state", "t1", row),
      put_op("TAG", "t1", row),
      del_op("sync_peer", "dev-b"),
      del_op("main.tag", "t1"),
      put_op("document", "e1:p1", R"({"entryId":"e1","hlc":"Z9","markdown":"x","propertyId":"p1","updatedAt":1})"),
      SyncAnswer{.device = "dev-b", .from = 1, .to = 2, .answer = AnswerChoice::Keep},
      SyncPeer{.ids = {"5"}},
  };
  for (const auto& op : ops) EXPECT_FALSE(changed(op, "Z9")) << sync_op_to_json(op);
  // A refused delete must not leave a tombstone under the name it carried.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_tomb"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM document"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.tag WHERE id = 't1' AND name = 'Red' AND hlc = 'H1'"), 1);
}

// The incoming row may hold an extra "e2e" member. It is dropped before storing, so the sealed and
// the plain form end as the same row.
TEST_F(SyncedOpTest, AnAttachmentIsStoredWithoutItsSealRecord) {
  const std::string plain = R"({"createdAt":1,"deletedAt":null,"description":null,"height":null,"hlc":"H6",)"
                            R"("id":"a1","mime":"image/png","name":"p.png","path":"2026-01/p.png","sha256":")" +
                            std::string(64, 'a') + R"(","size":3,"text":null,"updatedAt":6,"width":null})";
  // Puts the extra member first by replacing the opening brace of the plain row, which leaves the
  // other members identical.
  const std::string sealed = "{" + std::string(R"("e2e":{"sha":"x"},)") + plain.substr(1);
  for (const std::string* row : {&sealed, &plain}) {
    start();
    EXPECT_TRUE(changed(put_op("attachment", "a1", *row)));
    EXPECT_EQ(stored("attachment", "a1"), json::to_json(row_of(plain)));
  }
}

// The parent must exist and, when `pc` is given, must have the creation clock it names. Collection
// c1 was made at C1, so C0 refers to an earlier incarnation and is refused. Without `pc`, the
// collection's presence is enough.
TEST_F(SyncedOpTest, AnEntryLandsOnlyUnderTheCollectionIncarnationItWasMadeIn) {
  const std::string in_c1 =
      json::to_json(row_like("entry", "e1", R"({"hlc":"H6","id":"e9","title":"Emma","updatedAt":6})"));
  const std::string in_c7 = json::to_json(
      row_like("entry", "e1", R"({"collectionId":"c7","hlc":"H6","id":"e9","title":"Emma","updatedAt":6})"));
  const std::map<std::string, std::string, std::less<>> fh{{"_created", "E9"}, {"title", "H6"}};
  struct Case {
    const char* what;
    SyncOp op;
    bool applied;
  };
  const Case cases[] = {
      {"its collection is missing here", put_op("entry", "e9", in_c7, fh), false},
      {"pc names another creation clock", put_op("entry", "e9", in_c1, fh, std::vector<std::string>{"C0"}), false},
      {"pc names the collection's creation clock", put_op("entry", "e9", in_c1, fh, std::vector<std::string>{"C1"}),
       true},
      {"without pc, once the collection exists", put_op("entry", "e9", in_c1, fh), true},
      {"without fh it is made at the empty clock", put_op("entry", "e9", in_c1), true},
  };
  for (const auto& c : cases) {
    start();
    EXPECT_EQ(changed(c.op), c.applied) << c.what;
    EXPECT_EQ(stored("entry", "e9") != "none", c.applied) << c.what;
    if (c.applied) {
      const auto& put = std::get<SyncPut>(c.op);
      // The stored clocks must be the incoming ones unchanged. A put without `fh` leaves an empty
      // set, not clocks derived from the row's hlc.
      EXPECT_EQ(clocks("entry", "e9"),
                FieldClocks(put.fh ? FieldClocks(put.fh->begin(), put.fh->end()) : FieldClocks{}))
          << c.what;
      EXPECT_EQ(context_.touched_entries, std::set<std::string>{"e9"}) << c.what;
    }
  }
}

// A value has two parents, its entry and its property, and `pc` lists their clocks in that order.
// With E1 alone the property's clock is missing, so the put is held off; with E1 and P1 it is
// written.
TEST_F(SyncedOpTest, AValuePutWhosePcLacksThePropertysClockIsNotChanged) {
  // Clears the local value so that the put takes the path for a missing row, where the parents are
  // checked before writing.
  exec("DELETE FROM main.value");
  const std::string row = R"({"allDay":null,"bool":null,"dateEnd":null,"dateStart":null,"dateTz":null,)"
                          R"("entryId":"e1","hlc":"H6","json":null,"num":null,"propertyId":"p1","text":"Dune"})";
  EXPECT_FALSE(changed(put_op("value", "e1:p1", row, std::nullopt, std::vector<std::string>{"E1"})));
  EXPECT_EQ(stored("value", "e1:p1"), "none");
  EXPECT_TRUE(changed(put_op("value", "e1:p1", row, std::nullopt, std::vector<std::string>{"E1", "P1"})));
  EXPECT_EQ(stored("value", "e1:p1"), json::to_json(row_of(row)));
}

// The creation clock is weighed before any field clock. The name's clock is H6 in both puts, but
// C0 is earlier than the local C1 and changes nothing, while C5 is later and replaces the
// collection.
TEST_F(SyncedOpTest, ACollectionOfALaterIncarnationReplacesTheLocalOneWithItsEntries) {
  const std::string row = json::to_json(row_like("collection", "c1", R"({"hlc":"H6","name":"Novels","updatedAt":6})"));
  const std::map<std::string, std::string, std::less<>> older{{"_created", "C0"}, {"name", "H6"}};
  EXPECT_FALSE(changed(put_op("collection", "c1", row, older)));
  EXPECT_EQ(count("SELECT count(*) FROM entry WHERE collection_id = 'c1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM collection WHERE id = 'c1' AND name = 'Books'"), 1);

  const std::map<std::string, std::string, std::less<>> newer{{"_created", "C5"}, {"name", "H6"}};
  EXPECT_TRUE(changed(put_op("collection", "c1", row, newer)));
  // The old incarnation is removed before the new one is written, and its entries and their values
  // go with it. A plain update of the row would leave them behind.
  EXPECT_EQ(count("SELECT count(*) FROM entry WHERE collection_id = 'c1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM value WHERE entry_id = 'e1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM collection WHERE id = 'c1' AND name = 'Novels'"), 1);
  EXPECT_EQ(clocks("collection", "c1"), FieldClocks(newer.begin(), newer.end()));
  // The other collection's entries stay.
  EXPECT_EQ(count("SELECT count(*) FROM entry WHERE id = 'e2'"), 1);
}

// Both puts carry the local creation clock E1 and the same row hlc H6, so only the title's clock
// differs. The local title has H1: an equal H1 keeps "Dune", and H2 takes the remote title.
TEST_F(SyncedOpTest, TheSameIncarnationMergesFieldByField) {
  const std::string row =
      json::to_json(row_like("entry", "e1", R"({"hlc":"H6","title":"Dune Messiah","updatedAt":6})"));
  struct Case {
    const char* what;
    std::string title_clock;
    std::string title;
  };
  const Case cases[] = {
      {"an equal field clock keeps the local title", "H1", "Dune"},
      {"a later field clock takes the remote title", "H2", "Dune Messiah"},
  };
  for (const auto& c : cases) {
    start();
    // The returned flag is left aside because only the title is under test; a storage error still
    // fails inside changed().
    changed(put_op("entry", "e1", row,
                   std::map<std::string, std::string, std::less<>>{{"_created", "E1"}, {"title", c.title_clock}}));
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM entry WHERE id = 'e1' AND title = '{}'", c.title)), 1) << c.what;
  }
}

// The entry, the doc op and the value all lead to collection c1, which must be listed once. The
// entry in c2 adds nothing, as that collection is not placed under end-to-end encryption, and the
// delete is not looked at.
TEST_F(SyncedOpTest, SealedUnitsOfOpsListEachUnitOnceInTheOrderItFirstAppears) {
  const std::vector<SyncOp> ops = {
      put_op("entry", "e1", R"({"collectionId":"c1","hlc":"H6","id":"e1"})"),
      SyncDoc{.key = "e1:p1", .inc = "I1", .hlc = "H6", .updated_at = 6, .update = "", .pc = std::nullopt},
      put_op("entry", "e2", R"({"collectionId":"c2","hlc":"H6","id":"e2"})"),
      del_op("entry", "e3"),
      put_op("value", "e1:p1", R"({"entryId":"e1","hlc":"H6","propertyId":"p1","text":"x"})"),
  };
  auto units = [&]() {
    auto r = engine().read([&](Connection& c) { return sealed_units_of_ops(c, ops); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::vector<SealedUnit>{});
  };
  exec("INSERT INTO main.sync_where (kind, id, place) VALUES ('collection', 'c1', 'e2e')");
  // Without the key record nothing is sealed.
  EXPECT_TRUE(units().empty());
  // The presence of the record is what turns the units on; an empty object is enough here.
  exec("INSERT INTO main.sync_e2e (key, value) VALUES ('record', '{}')");
  EXPECT_EQ(units(), (std::vector<SealedUnit>{{UnitKind::Collection, "c1"}}));
}

}  // namespace
}  // namespace tw::core::sync
