// Deciding and laying in remote puts that carry no field clocks of their own, on a real engine:
// the three clocks that decide, the device's own settings, the unit marks, the table whitelist,
// the field clocks and touched rows the put leaves behind.
#include "core/tarnwick-core/sync/apply/remote_put.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/sync/apply/remote_apply_test_support.h"
#include "core/tarnwick-core/sync/apply/synced_op.h"

namespace tw::core::sync {
namespace {

// Runs apply_remote_put inside the base fixture's with_context, so tests can inspect context_
// afterwards for touched rows and the newest remote clock. Neither helper passes sender clocks, so
// a put that wins has its field clocks worked out by merge_field_clocks.
class RemotePutTest : public sync_test::RemoteApplyTest {
 protected:
  Result<bool> put(std::string_view table, std::string_view key, std::string_view row, const UnitMarks& marks = {}) {
    return put_value(table, key, row_of(row), marks);
  }
  Result<bool> put_value(std::string_view table, std::string_view key, const json::Value& value,
                         const UnitMarks& marks = {}) {
    return with_context<bool>([&](PullApplyContext& c) { return apply_remote_put(c, table, key, value, marks); });
  }
};

// Each case sets up at most one competing clock, sends one put and compares the stored row before
// and after. The clocks are plain text, so "H6" sorts below "H7", and the empty text of a row
// without a clock sorts below even "A".
TEST_F(RemotePutTest, TheTombstoneTheStoredRowAndTheIncomingClockDecide) {
  struct Case {
    const char* what;
    std::string setup;  // SQL run on the fixture first
    std::string table, key, row;
    bool applied;
  };
  // Both tombstone cases send this same row, so the tombstone's clock, H6 or H7, is all that
  // differs between them.
  const std::string tag_h6 = tag_json("t9", R"("hlc":"H6",)");
  // The fixture stores tag t1 at H1, which is why a put at H6 replaces it without any setup, while
  // one without a clock loses.
  const Case cases[] = {
      {"a device setting is never taken, whatever its clock", "", "setting", "Device/theme",
       R"({"hlc":"Z9","json":"\"light\"","key":"Device/theme","updatedAt":2})", false},
      {"a shared setting is taken", "", "setting", "theme",
       R"({"hlc":"H6","json":"\"light\"","key":"theme","updatedAt":2})", true},
      {"a put equal to the tombstone's clock comes back",
       "INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES ('tag', 't9', 'H6')", "tag", "t9", tag_h6, true},
      {"a put just below the tombstone's clock stays away",
       "INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES ('tag', 't9', 'H7')", "tag", "t9", tag_h6, false},
      {"a put equal to the stored row's clock loses the tie", "UPDATE main.tag SET hlc = 'H6' WHERE id = 't1'", "tag",
       "t1", tag_json("t1", R"("hlc":"H6",)"), false},
      {"a put later than the stored row replaces it", "", "tag", "t1", tag_json("t1", R"("hlc":"H6",)"), true},
      {"a row without a clock loses against a stored one", "", "tag", "t1", tag_json("t1", ""), false},
      {"a row without a clock loses against any tombstone",
       "INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES ('tag', 't9', 'A')", "tag", "t9", tag_json("t9", ""), false},
  };
  for (const auto& c : cases) {
    // A fresh start for each case keeps a tombstone or a raised clock from deciding the next one.
    start();
    if (!c.setup.empty()) exec(c.setup);
    // Read after the setup, so that a change made by the setup itself is not mistaken for an
    // effect of the put.
    const std::string before = stored(c.table, c.key);
    auto applied = put(c.table, c.key, c.row);
    ASSERT_TRUE(applied) << c.what << ": " << applied.error().text();
    EXPECT_EQ(*applied, c.applied) << c.what;
    if (c.applied) {
      // The expected text is the incoming row parsed and serialised again, so the whole row must
      // have been replaced, not just some of its fields.
      EXPECT_EQ(stored(c.table, c.key), json::to_json(row_of(c.row))) << c.what;
    } else {
      EXPECT_EQ(stored(c.table, c.key), before) << c.what;
    }
  }
}

// The clock Z9 is later than the stored H1, so a put that got past the name check would win. The
// names cover a real table that is not synced, a different letter case, a schema prefix, appended
// SQL and the empty text; each must give false rather than an error.
TEST_F(RemotePutTest, ATableNameOutsideTheSyncedListIsPassedOverBeforeAnySql) {
  // Taken before the puts, since the first name in the list is this very table.
  const int64_t state_rows = count("SELECT count(*) FROM main.sync_state");
  for (const char* table : {"sync_state", "Tag", "main.tag", "tag; DROP TABLE tag", ""}) {
    auto applied = put(table, "t1", tag_json("t1", R"("hlc":"Z9",)"));
    ASSERT_TRUE(applied) << table << ": " << applied.error().text();
    EXPECT_FALSE(*applied) << table;
  }
  EXPECT_EQ(count("SELECT count(*) FROM main.tag WHERE id = 't1' AND name = 'Red' AND hlc = 'H1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_state"), state_rows);
}

// The entry e9 is not stored and has no tombstone, so its clock always wins and only the marks can
// turn the put away. The collection it belongs to was created at C1, the one mark that matches.
TEST_F(RemotePutTest, UnitMarksMustMatchTheCreationClocksHere) {
  struct Case {
    const char* what;
    UnitMarks marks;
    bool applied;
  };
  const Case cases[] = {
      {"no marks", std::nullopt, true},
      {"the collection's creation clock", std::vector<std::string>{"C1"}, true},
      {"another incarnation of the collection", std::vector<std::string>{"C0"}, false},
      {"a missing mark counts as the empty text", std::vector<std::string>{}, false},
  };
  for (const auto& c : cases) {
    // Without a new start, e9 from an applied case would still be stored at H6, and the next put
    // at H6 would lose the tie whatever its marks.
    start();
    auto applied = put_value(
        "entry", "e9", row_like("entry", "e1", R"({"hlc":"H6","id":"e9","title":"Emma","updatedAt":6})"), c.marks);
    ASSERT_TRUE(applied) << c.what << ": " << applied.error().text();
    EXPECT_EQ(*applied, c.applied) << c.what;
    // stored gives "none" for a row that is not there, so this checks that a refused put left no
    // row behind.
    EXPECT_EQ(stored("entry", "e9") != "none", c.applied) << c.what;
  }
}

// Lays in a property at Q3 and then an entry at H6 within one context, so that what the two puts
// leave there adds up. The later clock comes first on purpose: a newest clock that simply followed
// the last put would end at H6.
TEST_F(RemotePutTest, ALaidInRowCarriesTheRemoteClocksAndIsNotedAsTouched) {
  // The stored title clock is later than the incoming row: it keeps its clock, every other field
  // the row carries stands at the row's clock.
  exec(R"(UPDATE main.entry SET field_hlc_json = '{"_created":"E1","title":"H8"}' WHERE id = 'e1')");
  const json::Value entry = row_like("entry", "e1", R"({"hlc":"H6","icon":"book","title":"Dune 2","updatedAt":6})");
  const json::Value property = row_like("property", "p1", R"({"hlc":"Q3","name":"Name","updatedAt":3})");
  std::vector<std::string> writer_clocks;
  auto r = with_context<bool>([&](PullApplyContext& c) -> Result<bool> {
    for (const auto* step : {&property, &entry}) {
      // The address of the row tells which of the two puts this is, and so picks the table and the
      // key.
      const bool is_entry = step == &entry;
      auto applied = apply_remote_put(c, is_entry ? "entry" : "property", is_entry ? "e1" : "p1", *step, {});
      if (!applied) return applied;
      // A put that is passed over ends the loop with false, which the check on the result then
      // reports.
      if (!*applied) return false;
      // The row's changes carry the sender's clock, not a new one of this device.
      writer_clocks.push_back(c.writer->hlc);
    }
    return true;
  });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(*r);
  // The title is "Dune 2" here although its clock stays at H8 below: the row is replaced whole,
  // and only the clocks are merged.
  EXPECT_EQ(stored("entry", "e1"), json::to_json(entry));
  EXPECT_EQ(writer_clocks, (std::vector<std::string>{"Q3", "H6"}));
  // Only the fields whose values changed take the row's clock, and the later of the two.
  EXPECT_EQ(clocks("entry", "e1"), (FieldClocks{{"_created", "E1"}, {"icon", "H6"}, {"title", "H8"}}));
  // The creation clock P1 survives, since a put over a stored row raises only the clocks of
  // changed fields.
  EXPECT_EQ(clocks("property", "p1"), (FieldClocks{{"_created", "P1"}, {"name", "Q3"}}));
  EXPECT_EQ(context_.touched_entries, (std::set<std::string>{"e1"}));
  EXPECT_EQ(context_.touched_properties, (std::set<std::string>{"p1"}));
  // The newest remote clock is the largest applied, not the last.
  EXPECT_EQ(context_.newest_remote_clock, std::optional<std::string>("Q3"));
  EXPECT_EQ(count("SELECT count(*) FROM main.entry WHERE id = 'e1' AND hlc = 'H6' AND updated_at = 6"), 1);
}

// Lays in a row with the sender's clocks, then sends a later change of it through apply_synced_op.
// That change names the creation clock E9, so it can merge only if the first put kept E9.
TEST_F(RemotePutTest, ARowLaidInWithTheSendersClocksTakesItsLaterChanges) {
  // A row made at E9 and last changed at H6, as a snapshot carries it.
  const json::Value row = row_like("entry", "e1", R"({"hlc":"H6","id":"e9","title":"Emma","updatedAt":6})");
  // The creation clock differs from the row's own H6 on purpose: without these clocks the row
  // would be stored as created at H6.
  const FieldClocks sent{{"_created", "E9"}, {"title", "H6"}};
  auto laid =
      with_context<bool>([&](PullApplyContext& c) { return apply_remote_put(c, "entry", "e9", row, {}, sent); });
  ASSERT_TRUE(laid) << laid.error().text();
  EXPECT_TRUE(*laid);
  EXPECT_EQ(clocks("entry", "e9"), sent);

  // The sender changes the title again; the same incarnation merges here.
  json::Value later = row;
  // Only the title and the row's clock move on, matching the title clock H7 in the op; the
  // creation clock stays E9.
  later.set("title", json::Value("Emma 2"));
  later.set("hlc", json::Value("H7"));
  const SyncOp op = SyncPut{.table = "entry",
                            .key = "e9",
                            .row = later,
                            .fh = FieldClocks{{"_created", "E9"}, {"title", "H7"}},
                            .pc = std::nullopt};
  auto taken = with_context<bool>([&](PullApplyContext& c) { return apply_synced_op(c, op, "H7"); });
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_TRUE(*taken);
  EXPECT_EQ(count("SELECT count(*) FROM entry WHERE id = 'e9' AND title = 'Emma 2'"), 1);
}

TEST_F(RemotePutTest, ANewRowWithoutTheSendersClocksIsCreatedAtItsOwnClock) {
  auto applied = put_value("entry", "e9", row_like("entry", "e1", R"({"hlc":"H6","id":"e9","updatedAt":6})"));
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_TRUE(*applied);
  // The row also carries a title and the other fields copied from e1, but a new row gets no clocks
  // for single fields.
  EXPECT_EQ(clocks("entry", "e9"), (FieldClocks{{"_created", "H6"}}));
}

// The empty clock has neither a tombstone nor a stored row to lose against, so the row lands.
// write_remote_row skips note_remote_clock for an empty clock, which leaves the newest remote
// clock unset.
TEST_F(RemotePutTest, ARowWithAnEmptyClockLandsWhereNothingStandsButRaisesNoClock) {
  auto applied = put("tag", "t9", tag_json("t9", R"("hlc":"",)"));
  ASSERT_TRUE(applied) << applied.error().text();
  EXPECT_TRUE(*applied);
  EXPECT_EQ(count("SELECT count(*) FROM main.tag WHERE id = 't9' AND hlc = ''"), 1);
  EXPECT_FALSE(context_.newest_remote_clock);
}

// The property p2 is inserted first so that the member refers to a tags property that exists.
TEST_F(RemotePutTest, AValueMemberNotesItsEntryAndProperty) {
  exec(
      "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, "
      "updated_at) VALUES ('p2', 'c1', 'Tags', 'tags', 'b', 'H1', '{\"_created\":\"P2\"}', 1, 1)");
  auto r = with_context<bool>([&](PullApplyContext& c) {
    return apply_remote_put(c, "value_member", "e1:p2:tag:t1",
                            row_of(R"({"entryId":"e1","hlc":"H6","kind":"tag","memberId":"t1","orderKey":"a",)"
                                   R"("propertyId":"p2"})"),
                            {});
  });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(*r);
  // Only the first two pieces of "e1:p2:tag:t1" are kept; the kind and the member id are dropped.
  // The entry is not added to touched_entries as well, because a member is noted in its own set.
  EXPECT_EQ(context_.touched_members, (std::set<std::pair<std::string, std::string>>{{"e1", "p2"}}));
  EXPECT_TRUE(context_.touched_entries.empty());
}

}  // namespace
}  // namespace tw::core::sync
