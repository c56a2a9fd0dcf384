// The merge and the whole-row put on a real engine: what they hand to the remote row write, and
// the removal of a row that wins its way into a collection this device lacks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/sync/apply/field_merge.h"
#include "core/tarnwick-core/sync/apply/row_writes.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// The clocks are short texts that sort in the order the tests need. The "_created" clocks name the
// incarnations that pc is checked against, and the value's H5 leaves room for a tie at H5 and a
// win at H6.
constexpr std::string_view kMergeRowsFixture = R"sql(
INSERT INTO main.collection (id, name, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('c1', 'Books', 'a', 'H1', '{"_created":"C1"}', 1, 1),
         ('c2', 'Films', 'b', 'H1', '{"_created":"C2"}', 1, 1);
INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('p1', 'c1', 'Title', 'text', 'a', 'H1', '{"_created":"P1"}', 1, 1);
INSERT INTO main.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('e1', 'c1', 0, 'H1', '{"_created":"E1"}', 1, 1);
INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES ('e1', 'p1', 'Dune', 'H5');
INSERT INTO main.setting (key, json, hlc, updated_at) VALUES ('Device/theme', '"dark"', 'H1', 1);
)sql";

// One call of the remote row write, as the merge handed it over.
struct HandedRow {
  std::string table, key, row;
  // Empty when the write came without field clocks, which is different from an empty set of
  // clocks.
  std::optional<FieldClocks> clocks;
};

class FieldMergeRowsTest : public sync_test::SyncEngineTest {
 protected:
  // The sync tables must exist before the tests run, because some cases insert tombstones. Two
  // tests also call this directly to start each case from the same rows.
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
    exec(kMergeRowsFixture);
  }
  // A text that does not parse marks the test as failed but does not stop it, and the step then
  // gets a default value.
  static json::Value row_of(std::string_view text) {
    auto v = json::from_text<json::Value>(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
  }
  // Runs `step` with a sync writer on the engine's write transaction and a remote row write that
  // records what it is handed; gives the step's answer.
  Result<bool> with_writer(const std::function<Result<bool>(Writer&, const RemoteRowWrite&)>& step) {
    const Actor actor = Actor::user("dev-a");
    // The writer is opened inside the engine's write and lives only as long as this callback, so a
    // step must not keep a reference to it.
    return engine().write([&](Connection& c) -> Result<bool> {
      auto writer = Writer::open(c, actor, std::string("sync"), "dev-a", 7);
      if (!writer) return fail(std::move(writer.error()));
      writer->next_command();
      // Reports success without storing anything. What the database shows afterwards therefore
      // comes from the writer alone, which is how the tests tell a removal from a write.
      RemoteRowWrite record = [&](std::string_view table, std::string_view key, const json::Value& row,
                                  const std::optional<FieldClocks>& clocks) -> Result<void> {
        // The arguments are borrowed views, so they are copied to outlast the transaction. The row
        // is kept as JSON text so that a test can compare it whole.
        handed_.push_back({std::string(table), std::string(key), json::to_json(row), clocks});
        return {};
      };
      return step(*writer, record);
    });
  }
  std::vector<HandedRow> handed_;
};

TEST_F(FieldMergeRowsTest, AMergedRowGoesToTheRemoteRowWriteWithItsClocks) {
  // This row is handed straight to the merge and need not match the stored e1, whose title the
  // fixture never sets.
  const json::Value local = row_of(R"({"collectionId":"c1","hlc":"H1","id":"e1","title":"Old"})");
  const json::Value incoming = row_of(R"({"collectionId":"c1","hlc":"H2","id":"e1","title":"New"})");
  auto changed = with_writer([&](Writer& w, const RemoteRowWrite& write) {
    // The title has no clock of its own on the local side, so T9 is weighed against the local
    // "_created" E1 and wins. The collection falls back to E1 on both sides, ties and stays, so no
    // parent check is needed.
    return merge_equal_creation(w, write, "entry", "e1", local, {{"_created", "E1"}}, incoming,
                                {{"_created", "E1"}, {"title", "T9"}}, std::vector<std::string>{"C1"});
  });
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_TRUE(*changed);
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0].table, "entry");
  EXPECT_EQ(handed_[0].key, "e1");
  // The row clock is the later of H1 and H2. The text has no "updatedAt" because neither row
  // carries one.
  EXPECT_EQ(handed_[0].row, R"({"collectionId":"c1","hlc":"H2","id":"e1","title":"New"})");
  EXPECT_EQ(handed_[0].clocks, (FieldClocks{{"_created", "E1"}, {"title", "T9"}}));
}

// Two devices edited one entry apart: the field both changed takes the later clock, the field
// with equal clocks keeps this device's value, and the field only the other device changed
// arrives; the stored clocks are the merged ones and the row clock the sender's.
TEST_F(FieldMergeRowsTest, ConcurrentEditsOfOneEntryMergeIntoTheStoredRow) {
  // dateStart gets no clock here, so its local side falls back to E1.
  exec(R"sql(UPDATE main.entry SET title = 'Dune', icon = 'a', date_start = 0,
             field_hlc_json = '{"_created":"E1","icon":"T5","title":"T5"}' WHERE id = 'e1')sql");
  auto changed = engine().write([&](Connection& c) -> Result<bool> {
    auto local = load_row_json(c, "entry", "e1");
    if (!local) return fail(std::move(local.error()));
    auto local_clocks = row_field_clocks(c, "entry", "e1");
    if (!local_clocks) return fail(std::move(local_clocks.error()));
    // Starting from the stored row leaves the members that are not set below equal on both sides.
    json::Value incoming = **local;
    incoming.set("title", json::Value("Dune Messiah"));
    incoming.set("icon", json::Value("b"));
    incoming.set("dateStart", json::Value(int64_t{99}));
    incoming.set("hlc", json::Value("H9"));
    // Title wins with T7 over T5, icon ties at T5 and keeps 'a', and dateStart wins with T6 over
    // the fallback E1.
    const FieldClocks incoming_clocks = {{"_created", "E1"}, {"dateStart", "T6"}, {"icon", "T5"}, {"title", "T7"}};
    const Actor actor = Actor::user("dev-a");
    auto writer = Writer::open(c, actor, std::string("sync"), "dev-a", 7);
    if (!writer) return fail(std::move(writer.error()));
    writer->next_command();
    // Unlike the recorder, this write reaches the tables, so the checks below can read the merged
    // row back from storage.
    RemoteRowWrite write = [&](std::string_view table, std::string_view key, const json::Value& row,
                               const std::optional<FieldClocks>& clocks) {
      return write_synced_row(*writer, table, key, row, clocks);
    };
    return merge_equal_creation(*writer, write, "entry", "e1", **local, *local_clocks, incoming, incoming_clocks,
                                std::vector<std::string>{"C1"});
  });
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_TRUE(*changed);
  // The row clock is H9 although the icon stayed local: the row takes the later clock even when
  // only some of its fields were won.
  EXPECT_EQ(count("SELECT count(*) FROM main.entry WHERE id = 'e1' AND title = 'Dune Messiah' AND icon = 'a' "
                  "AND date_start = 99 AND hlc = 'H9'"),
            1);
  // The stored JSON is compared as text, so both the clocks and the order of the keys must match.
  // dateStart now has an entry of its own, and icon keeps its T5.
  EXPECT_EQ(count(R"(SELECT count(*) FROM main.entry WHERE id = 'e1' AND field_hlc_json =
                    '{"_created":"E1","dateStart":"T6","icon":"T5","title":"T7"}')"),
            1);
}

// The same row and clocks stand on both sides, so each field ties and neither row clock nor update
// time moves. The merge returns before it looks at pc, which is why none is given.
TEST_F(FieldMergeRowsTest, NothingWonWritesNothing) {
  const json::Value local = row_of(R"({"collectionId":"c1","hlc":"H1","id":"e1","title":"Old"})");
  auto changed = with_writer([&](Writer& w, const RemoteRowWrite& write) {
    return merge_equal_creation(w, write, "entry", "e1", local, {{"_created", "E1"}}, local, {{"_created", "E1"}},
                                std::nullopt);
  });
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_FALSE(*changed);
  EXPECT_TRUE(handed_.empty());
}

// The stored c2 has the creation clock C2, the same as in pc, so the parent check passes and the
// move is handed on.
TEST_F(FieldMergeRowsTest, AMoveIntoACollectionThatIsHereIsWritten) {
  const json::Value local = row_of(R"({"collectionId":"c1","hlc":"H1","id":"e1"})");
  const json::Value incoming = row_of(R"({"collectionId":"c2","hlc":"H2","id":"e1"})");
  auto changed = with_writer([&](Writer& w, const RemoteRowWrite& write) {
    return merge_equal_creation(w, write, "entry", "e1", local, {{"_created", "E1"}}, incoming,
                                {{"_created", "E1"}, {"collectionId", "T9"}}, std::vector<std::string>{"C2"});
  });
  ASSERT_TRUE(changed) << changed.error().text();
  EXPECT_TRUE(*changed);
  ASSERT_EQ(handed_.size(), 1u);
  EXPECT_EQ(handed_[0].row, R"({"collectionId":"c2","hlc":"H2","id":"e1"})");
  // The recorder does not store the move, so the row found here is the untouched fixture row. It
  // shows that the removal path was not taken.
  EXPECT_EQ(count("SELECT count(*) FROM main.entry WHERE id = 'e1'"), 1);
}

TEST_F(FieldMergeRowsTest, AMoveIntoAMissingOrOtherCollectionRemovesTheLocalRow) {
  struct Case {
    const char* what;
    std::string collection;
    std::vector<std::string> pc;
  };
  // In the first case no c9 is stored at all. In the second c2 is stored with creation clock C2
  // while pc names "C2-older", so the same id stands for a different incarnation and counts as
  // missing.
  const Case cases[] = {
      {"the collection is not here", "c9", {"C9"}},
      {"the collection here is another incarnation", "c2", {"C2-older"}},
  };
  // The step deletes e1 from storage, so each case needs a new folder and the fixture again.
  // handed_ is a member of the test and would otherwise carry over between cases.
  for (const auto& c : cases) {
    fresh_folder();
    SetUp();
    handed_.clear();
    const json::Value local = row_of(R"({"collectionId":"c1","hlc":"H1","id":"e1"})");
    const json::Value incoming = row_of(R"({"collectionId":")" + c.collection + R"(","hlc":"H2","id":"e1"})");
    auto changed = with_writer([&](Writer& w, const RemoteRowWrite& write) {
      return merge_equal_creation(w, write, "entry", "e1", local, {{"_created", "E1"}}, incoming,
                                  {{"_created", "E1"}, {"collectionId", "T9"}}, c.pc);
    });
    ASSERT_TRUE(changed) << c.what << ": " << changed.error().text();
    // A removal counts as a change even though the remote row write was never called.
    EXPECT_TRUE(*changed) << c.what;
    EXPECT_TRUE(handed_.empty()) << c.what;
    // The row is gone from its old collection c1 too, since the merged row no longer belongs
    // there.
    EXPECT_EQ(count("SELECT count(*) FROM main.entry WHERE id = 'e1'"), 0) << c.what;
  }
}

TEST_F(FieldMergeRowsTest, TheWholeRowPutWeighsTombstoneRowAndParents) {
  struct Case {
    const char* what;
    std::string setup;  // SQL run first
    std::string table, key, row;
    // The creation clocks of the parents as the sender saw them: for a value, its entry and its
    // property. Without a list it is enough that the parents exist.
    std::optional<std::vector<std::string>> pc;
    bool written;
  };
  // The fixture value stands at H5, so incoming H5 is refused and H6 replaces it. Cases about new
  // values delete it first, leaving only the tombstone and the parents to decide. A tombstone at
  // H6 lets an H6 put through and one at H7 stops it. P0 does not match the stored property's P1,
  // so that put is refused, and the device setting is refused although its H9 is later than the
  // stored H1.
  const Case cases[] = {
      {"a new value whose parents are here", "DELETE FROM main.value", "value", "e1:p1",
       R"({"entryId":"e1","hlc":"H6","propertyId":"p1","text":"Dune"})", std::vector<std::string>{"E1", "P1"}, true},
      {"a new value whose property is another incarnation", "DELETE FROM main.value", "value", "e1:p1",
       R"({"entryId":"e1","hlc":"H6","propertyId":"p1","text":"Dune"})", std::vector<std::string>{"E1", "P0"}, false},
      {"a new value without pc once its parents exist", "DELETE FROM main.value", "value", "e1:p1",
       R"({"entryId":"e1","hlc":"H6","propertyId":"p1","text":"Dune"})", std::nullopt, true},
      {"a stored value with the same clock keeps its place", "", "value", "e1:p1",
       R"({"entryId":"e1","hlc":"H5","propertyId":"p1","text":"Other"})", std::nullopt, false},
      {"a stored value with an earlier clock is replaced", "", "value", "e1:p1",
       R"({"entryId":"e1","hlc":"H6","propertyId":"p1","text":"Other"})", std::nullopt, true},
      {"a put equal to its tombstone comes back",
       "DELETE FROM main.value; INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES ('value', 'e1:p1', 'H6')", "value",
       "e1:p1", R"({"entryId":"e1","hlc":"H6","propertyId":"p1","text":"Dune"})", std::nullopt, true},
      {"a put just below its tombstone stays away",
       "DELETE FROM main.value; INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES ('value', 'e1:p1', 'H7')", "value",
       "e1:p1", R"({"entryId":"e1","hlc":"H6","propertyId":"p1","text":"Dune"})", std::nullopt, false},
      {"a device setting is never taken", "", "setting", "Device/theme",
       R"({"hlc":"H9","json":"\"light\"","key":"Device/theme","updatedAt":2})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    fresh_folder();
    SetUp();
    handed_.clear();
    // Runs after the fixture is loaded and before the put, in its own step, so the put sees the
    // deleted value and the added tombstone.
    if (!c.setup.empty()) exec(c.setup);
    auto written = with_writer([&](Writer& w, const RemoteRowWrite& write) {
      return apply_remote_put_whole_row(w, write, c.table, c.key, row_of(c.row), c.pc);
    });
    ASSERT_TRUE(written) << c.what << ": " << written.error().text();
    EXPECT_EQ(*written, c.written) << c.what;
    // The answer and the recorded write must agree: one handed row when the put says it was
    // written, none when it was refused. It also has to stop the test before handed_[0] is read.
    ASSERT_EQ(handed_.size(), c.written ? 1u : 0u) << c.what;
    if (c.written) {
      // These tables keep no field clocks, so the write must receive none rather than an empty
      // set.
      EXPECT_FALSE(handed_[0].clocks) << c.what;
    }
  }
}

}  // namespace
}  // namespace tw::core::sync
