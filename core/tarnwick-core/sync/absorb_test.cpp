// Absorbing the log into this device's chain on a real engine: numbering and hash chaining, what
// a log line's row changes become, the deletes' tombstones and purge records, and a sealed unit
// whose keys are not at hand, which waits whole.
#include "core/tarnwick-core/sync/absorb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/schema/hlc.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/extras.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/sync_records.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

// Goes into the genesis hash and every line hash, so joining, absorbing and recomputing the
// expected hashes all have to use this one value.
constexpr std::string_view kAbsorbBase = "base-1";
// The SQL and the clocks in these tests spell this id out as 'dev-a', and waiting peer ids are
// counted per device, so the constant and those literals have to change together.
constexpr std::string_view kAbsorbDevice = "dev-a";
// A fixed time, so that the `at` of a purge record can be compared exactly.
constexpr int64_t kAbsorbNow = 1'700'000'000'000;

// One row of sync_out. The body stays the stored text because the line hash is taken over exactly
// that text; body_of parses it where a test needs the fields.
struct OutLine {
  int64_t n = 0;
  std::string prev;
  std::string hash;
  std::string body;
};

// The op of a body as "t table key" (a doc op as "doc document key", a peer op as "peer").
std::string op_label(const Op& op) {
  if (const auto* put = std::get_if<SyncPut>(&op)) return "put " + put->table + " " + put->key;
  if (const auto* del = std::get_if<SyncDel>(&op)) return "del " + del->table + " " + del->key;
  if (const auto* doc = std::get_if<SyncDoc>(&op)) return "doc document " + doc->key;
  if (std::holds_alternative<SyncPeer>(op)) return "peer";
  // Any alternative not tested above ends up with this one label, so a further kind of op needs
  // its own branch before a test can tell it apart.
  return "answer";
}

// Tests change data with apply or log_line, call absorb, and read the chain, the cursor and the
// record tables back. Each step is an engine call of its own, so a check sees what the take-up
// stored and not its state in memory. Sync has to be joined before the first absorb, because the
// take-up reads and writes the sync tables.
class AbsorbTest : public sync_test::SyncEngineTest {
 public:
  void SetUp() override { open(); }

  E2eState& e2e() { return engine().shared()->e2e; }

  // Sync tables on the open side with a base, as a joined device has them.
  void join_sync() {
    // Both steps share one engine write, and the tables come first because the base is stored in
    // one of them. No log cursor is set here, so it reads as absent until a pass with something to
    // do stores it.
    auto r = engine().write([](Connection& c) -> Result<void> {
      if (auto made = create_sync_tables(c); !made) return made;
      return sync_state_set(c, SyncStateKey::kBase, kAbsorbBase);
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // Runs a real command, so the rows change and the engine writes the log line itself. Such a
  // write can also take up lines logged before it, which is why tests absorb explicitly and count
  // the lines before the step they examine.
  void apply(std::string_view command_json) {
    auto command = command_from_text(command_json);
    ASSERT_TRUE(command) << command.error().text();
    auto r = apply_commands(engine(), Actor::user("dev-a"), std::nullopt, {*command});
    ASSERT_TRUE(r) << command_json << ": " << r.error().text();
  }

  // A log line written as another part of the engine would: its command, its row changes.
  void log_line(std::vector<RowChange> rows, std::optional<std::string> origin = std::nullopt,
                std::optional<std::string> entry_id = std::nullopt,
                std::optional<std::string> collection_id = std::nullopt) {
    // Only the log row is inserted; the tables named by the changes stay as they are. Absorbing a
    // put reads the current row by its key, so a test creates that row beforehand, while a delete
    // works from the key and row inside the change.
    LogOp op{sync_placeholder_command(), std::move(rows)};
    const std::string text = log_op_to_json(op);
    // The counter is raised here and reused for the clock below, so the first call gives id log-1
    // and clock 1800000000001-0000-dev-a. The id doubles as the group id, which makes each line
    // its own group.
    const std::string id = fmt::format("log-{}", ++next_log_);
    // Clocks are compared as bytes, so the fixed width of 13 digits is what makes a later call's
    // clock sort after an earlier one's.
    const std::string hlc = fmt::format("{:013}-0000-dev-a", 1'800'000'000'000 + next_log_);
    auto r = engine().write([&](Connection& c) -> Result<void> {
      return execute_cached(c,
                            "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, origin, entry_id, "
                            "collection_id, op_json, at) VALUES (?1, ?1, ?2, 'user', 'dev-a', ?3, ?4, ?5, ?6, 5)",
                            {id, hlc, origin, entry_id, collection_id, text});
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  Result<uint64_t> absorb(bool check_keys = false) {
    // The take-up relies on its caller's write transaction, hence the engine write around it. With
    // check_keys left off this matches the take-up of an ordinary write; only the key announcement
    // test turns it on.
    return engine().write([&](Connection& c) {
      // The engine's own peer id, as the take-up of every write passes it.
      return absorb_log_line(c, kAbsorbDevice, kAbsorbBase, engine().engine_random(), e2e(), check_keys, kAbsorbNow);
    });
  }

  // Which schema holds sync_out depends on the side that is open, so the name is asked for at run
  // time instead of being fixed to main.
  std::string side() {
    auto r = engine().read([](Connection& c) { return open_side(c); });
    return r ? std::string(*r) : std::string();
  }

  std::vector<OutLine> out_lines() {
    const std::string schema = side();
    auto r = engine().read([&](Connection& c) -> Result<std::vector<OutLine>> {
      auto st = prepare_sql(c, fmt::format("SELECT n, prev, hash, body FROM {}.sync_out ORDER BY n", schema));
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto rows = query_rows(*st, {}, [](const Row& row) -> SqlResult<OutLine> {
        OutLine line;
        auto n = row.get<int64_t>(0);
        auto prev = row.get<std::string>(1);
        auto hash = row.get<std::string>(2);
        auto body = row.get<std::string>(3);
        if (!n || !prev || !hash || !body) return std::unexpected(SqliteError{SqliteErrorKind::WrongType, 0, "bad sync_out row"});
        return OutLine{*n, *prev, *hash, *body};
      });
      if (!rows) return fail(EngineError::make(ErrorCode::Storage, rows.error().text, ""));
      return *rows;
    });
    EXPECT_TRUE(r) << r.error().text();
    // A failed read is reported without ending the test and gives an empty list, so tests assert
    // the size before they index into the result.
    return r.value_or(std::vector<OutLine>{});
  }

  // For a sealed line this gives only the carrier that stands in the clear; its ops and command
  // appear after open_line.
  Body body_of(const OutLine& line) {
    auto body = parse_body_json(line.body);
    EXPECT_TRUE(body) << line.body;
    return body.value_or(Body{});
  }

  std::vector<std::string> op_labels(const OutLine& line) {
    std::vector<std::string> labels;
    // The loop runs over a member of a temporary Body. Naming the member directly extends the life
    // of the whole Body to the end of the loop, which a reference returned from a function would
    // not do in older C++ standards.
    for (const Op& op : body_of(line).ops) labels.push_back(op_label(op));
    return labels;
  }

  std::string state(SyncStateKey key) {
    auto r = engine().read([&](Connection& c) { return sync_state_get(c, key); });
    EXPECT_TRUE(r);
    // The marker keeps a state row that was never written apart from one holding "0", a difference
    // the test with nothing new depends on.
    return r && *r ? **r : std::string("<none>");
  }

  // The newest seq in the log. A cursor equal to it means the whole log was passed, including
  // lines that gave nothing to send.
  int64_t max_seq() {
    auto r = engine().read_max_log_seq();
    EXPECT_TRUE(r);
    return r.value_or(-1);
  }

  // A tag that exists, written before sync is joined.
  TagRow tag_row(std::string id) {
    TagRow row;
    row.id = std::move(id);
    // This name need not match the stored tag: a put op is built from the table row found by id,
    // not from the row in the change.
    row.name = "T";
    return row;
  }

  // Not reset by fresh_folder, so the cases of one test keep counting upwards and never reuse an
  // id or a clock.
  int next_log_ = 0;
};

TEST_F(AbsorbTest, LinesAreNumberedFromOneAndChainedByHash) {
  join_sync();
  apply(R"({"op":"createTag","id":"tag-1","name":"One"})");
  // The write's own line is taken up by the next write; absorbing here takes it directly.
  auto first = absorb();
  ASSERT_TRUE(first) << first.error().text();
  // One log line gives one line here even though a peer id is announced too, because the peer op
  // rides in the same body.
  EXPECT_EQ(*first, 1u);
  // The second of these writes may already take up the first, so the absorb after them is checked
  // only for success and the chain is then checked as a whole, n from 1 to 3.
  apply(R"({"op":"createTag","id":"tag-2","name":"Two"})");
  apply(R"({"op":"createTag","id":"tag-3","name":"Three"})");
  ASSERT_TRUE(absorb());

  const std::vector<OutLine> lines = out_lines();
  ASSERT_EQ(lines.size(), 3u);
  // The first line has no predecessor, so its prev comes from the base and the device, which ties
  // the chain to both.
  EXPECT_EQ(lines[0].prev, genesis_hash(kAbsorbBase, kAbsorbDevice));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].n, static_cast<int64_t>(i + 1));
    EXPECT_EQ(lines[i].hash,
              line_hash(kAbsorbBase, kAbsorbDevice, lines[i].n, lines[i].prev, lines[i].body));
    if (i > 0) {
      EXPECT_EQ(lines[i].prev, lines[i - 1].hash);
    }
  }
  auto own = engine().read([](Connection& c) { return sync_peer_get(c, kAbsorbDevice); });
  ASSERT_TRUE(own && *own);
  EXPECT_EQ((*own)->n, 3);
  EXPECT_EQ((*own)->hash, lines[2].hash);
  EXPECT_EQ(state(SyncStateKey::kLogCursor), std::to_string(max_seq()));
  // The logged command and the peer id travel with the first line only.
  const Body body = body_of(lines[0]);
  EXPECT_TRUE(body.command.has_value());
  EXPECT_EQ(op_labels(lines[0]).back(), "peer");
  EXPECT_EQ(op_labels(lines[1]), std::vector<std::string>{"put tag tag-2"});
}

TEST_F(AbsorbTest, NothingNewAppendsNothingAndLeavesTheCursor) {
  join_sync();
  auto r = absorb();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, 0u);
  // With no log lines, no extras and no key news the pass returns before it stores the cursor, so
  // not even a zero is written.
  EXPECT_EQ(state(SyncStateKey::kLogCursor), "<none>");
  EXPECT_TRUE(out_lines().empty());
}

// The closing line carries the extras no log line took and the peer ids not yet announced; with
// neither waiting, a pass makes only its log lines' lines.
TEST_F(AbsorbTest, TheClosingLineCarriesWhatWaitedAndNothingElse) {
  struct Case {
    std::string name;
    std::function<void()> before;  // what the pass finds
    std::vector<std::vector<std::string>> lines;  // the op labels of the lines it makes
  };
  const auto queue_del = [this] {
    // A log line drains the extras queued up to its own seq. With a newest seq of 2 this op waits
    // at 102, out of reach of the next line at 3, so only the closing line, which drains
    // everything, can carry it.
    const int64_t beyond = max_seq() + 100;
    auto r = engine().write(
        [&](Connection& c) { return queue_sync_extra_op(c, beyond, Op(SyncDel{"tag", "tag-x"})); });
    ASSERT_TRUE(r) << r.error().text();
  };
  const std::vector<Case> cases = {
      {"nothing waits", [this] { apply(R"({"op":"createTag","id":"tag-n","name":"N"})"); },
       {{"put tag tag-n"}}},
      {"a peer id not yet announced, no log line",
       [this] {
         // An unsent peer id counts as waiting, which carries the pass beyond its early return
         // although the log holds nothing new.
         exec("INSERT INTO main.sync_own_peer (device, peer, sent) VALUES ('dev-a', '77', 0)");
       },
       {{"peer"}}},
      {"an op queued beyond every log line, no log line", queue_del, {{"del tag tag-x"}}},
      {"an op queued beyond a new log line",
       [this, queue_del] {
         // The tag comes first: a take-up running with this write could otherwise send the queued
         // op before the absorb under test.
         apply(R"({"op":"createTag","id":"tag-n","name":"N"})");
         queue_del();
       },
       {{"put tag tag-n"}, {"del tag tag-x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    open();
    join_sync();
    apply(R"({"op":"createTag","id":"tag-1","name":"One"})");
    ASSERT_TRUE(absorb());  // the first line announces the engine's peer id
    const size_t before = out_lines().size();
    // An ASSERT inside a helper or lambda leaves only that function. This check ends the test when
    // the preparation failed, so the counts below are not compared against a half-made state.
    ASSERT_NO_FATAL_FAILURE(c.before());
    auto r = absorb();
    ASSERT_TRUE(r) << r.error().text();
    const std::vector<OutLine> lines = out_lines();
    ASSERT_EQ(lines.size(), before + c.lines.size());
    // The returned count includes the closing line, so the last case gives 2: one for the tag and
    // one for the queued delete.
    EXPECT_EQ(*r, c.lines.size());
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(op_labels(lines[before + i]), c.lines[i]) << i;
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_own_peer WHERE sent = 0"), 0);
    // The closing line takes no log seq, so the cursor stops at the newest log line and does not
    // jump to the far seq the extra was queued under.
    EXPECT_EQ(state(SyncStateKey::kLogCursor), std::to_string(max_seq()));
  }
}

TEST_F(AbsorbTest, LinesThatGiveNoLineStillMoveTheCursor) {
  struct Case {
    std::string name;
    std::function<void(AbsorbTest&)> write;
  };
  // The two cases reach the cursor by different paths. The device setting goes through
  // absorb_one_line but places no op, so nothing is appended; the line marked "sync" is skipped in
  // the loop, which only raises max_seq.
  const std::vector<Case> cases = {
      {"a setting of this device only",
       [](AbsorbTest& t) { t.apply(R"({"op":"setSetting","key":"Device/window","json":{"version":1,"w":3}})"); }},
      {"a line the apply of other devices wrote",
       [](AbsorbTest& t) { t.log_line({put_tag_change(t.tag_row("tag-s"))}, std::string("sync")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    open();
    join_sync();
    // The tag has to exist so that the logged put would give an op if the line were not skipped.
    // The case is picked by its name, so renaming it drops this step.
    if (c.name.starts_with("a line the apply")) apply(R"({"op":"createTag","id":"tag-s","name":"S"})");
    ASSERT_TRUE(absorb());
    const size_t before = out_lines().size();
    c.write(*this);
    auto r = absorb();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, 0u);
    EXPECT_EQ(out_lines().size(), before);
    EXPECT_EQ(state(SyncStateKey::kLogCursor), std::to_string(max_seq()));
    EXPECT_EQ(count("SELECT count(*) FROM main.sync_tomb"), 0);
  }
}

// Lines the apply of other devices wrote are passed over by their seq alone, whatever their JSON
// holds; the person's lines between them are read and taken up in seq order.
TEST_F(AbsorbTest, LinesOfTheApplyArePassedOverWithoutReadingTheirJson) {
  join_sync();
  apply(R"({"op":"createTag","id":"tag-1","name":"One"})");
  ASSERT_TRUE(absorb());
  const size_t before = out_lines().size();
  // None of these JSON values is a valid reason or op, and reading one would fail the whole
  // take-up. The pass succeeding is therefore the proof that they were not read.
  exec("INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, origin, reason_json, op_json, inverse_json, "
       "at) VALUES ('pulled', 'g', '1900000000000-0000-dev-b', 'user', 'dev-b', 'sync', '[3]', '{\"nope\":1}', "
       "'{\"x\":1}', 5)");
  apply(R"({"op":"createTag","id":"tag-2","name":"Two"})");
  exec("INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, origin, op_json, at) VALUES "
       "('pulled-2', 'g', '1900000000001-0000-dev-b', 'user', 'dev-b', 'sync', '7', 6)");
  auto r = absorb();
  ASSERT_TRUE(r) << r.error().text();
  const std::vector<OutLine> lines = out_lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(op_labels(lines.back()), std::vector<std::string>{"put tag tag-2"});
  // The last log line is a skipped one, so this also shows that the cursor moves past lines behind
  // the last one taken up.
  EXPECT_EQ(state(SyncStateKey::kLogCursor), std::to_string(max_seq()));
}

TEST_F(AbsorbTest, RowChangesOfOneLineBecomeOpsInOrder) {
  struct Case {
    std::string name;
    std::vector<RowChange> rows;
    std::vector<std::string> ops;
  };
  // Puts are remembered per log line by table and key, and a delete forgets the key again. So put,
  // put gives one op, while delete, put gives two; in put, delete the first op has already been
  // placed and stays.
  const std::vector<Case> cases = {
      {"a row put twice is put once",
       {put_tag_change(tag_row("tag-x")), put_tag_change(tag_row("tag-x"))},
       {"put tag tag-x"}},
      {"delete then re-create gives del then put",
       {delete_tag_change(tag_row("tag-x")), put_tag_change(tag_row("tag-x"))},
       {"del tag tag-x", "put tag tag-x"}},
      {"put then delete gives both in order",
       {put_tag_change(tag_row("tag-x")), delete_tag_change(tag_row("tag-x"))},
       {"put tag tag-x", "del tag tag-x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    open();
    apply(R"({"op":"createTag","id":"tag-x","name":"X"})");
    join_sync();
    // Takes up the line that created the tag, so that the next pass holds only the hand-written
    // log line.
    ASSERT_TRUE(absorb());
    const size_t before = out_lines().size();
    log_line(c.rows);
    ASSERT_TRUE(absorb());
    const std::vector<OutLine> lines = out_lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(op_labels(lines.back()), c.ops);
  }
}

TEST_F(AbsorbTest, DeletesLeaveTombstonesAndWholeItemsAPurgeRecord) {
  apply(R"({"op":"createCollection","id":"col-1","name":"Books"})");
  apply(R"({"op":"createEntry","id":"ent-1","collectionId":"col-1","title":"Dune"})");
  join_sync();
  ASSERT_TRUE(absorb());
  const int64_t lines_before = static_cast<int64_t>(out_lines().size());
  EntryRow entry;
  entry.id = "ent-1";
  entry.collection_id = "col-1";
  // This value was never stored. A delete needs no table row: its key, entry id and property id
  // joined by a colon, comes from the change itself.
  ValueRow value;
  value.entry_id = "ent-1";
  value.property_id = "prop-9";
  log_line({delete_value_change(value)});
  log_line({delete_entry_change(entry)});
  ASSERT_TRUE(absorb());

  EXPECT_EQ(count("SELECT count(*) FROM main.sync_tomb WHERE tbl = 'value' AND key = 'ent-1:prop-9'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_tomb WHERE tbl = 'entry' AND key = 'ent-1'"), 1);
  // The entry's delete went out as the second of the two new lines.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM main.sync_purged WHERE tbl = '' AND key = 'ent-1' AND "
                              "group_id = '{}' AND at = {}",
                              lines_before + 2, kAbsorbNow)),
            1);
  // Both deletes left a tombstone, but only the entry is a whole item, so the value's delete adds
  // no purge record.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), 1);
}

// An end-to-end record whose ring is sealed under `root`; the engine holds the root only when asked.
class AbsorbSealedTest : public AbsorbTest {
 protected:
  void SetUp() override {
    AbsorbTest::SetUp();
    auto made = make_root_key();
    ASSERT_TRUE(made);
    root_ = *made;
  }
  void store_record() {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      return store_keys_record(c, key_test::record_sealed_under(root_), false);
    });
    ASSERT_TRUE(r) << r.error().text();
  }
  // Puts the root into the credential store as 48 bytes, the 16 of the id followed by the 32 of
  // the key. Calling it again after the store was swapped restores the same root, so the stored
  // record can be opened again.
  void hold_root() {
    KeyBytes item(48);
    std::memcpy(item.data(), root_.id.data(), 16);
    std::memcpy(item.data() + 16, root_.key.data(), 32);
    ASSERT_TRUE(e2e().key_store()->set(kRootKeyItem, item));
  }
  // Replaces a place that is already stored, so the test's choice decides the route of the item
  // whatever was there before.
  void place(std::string_view kind, std::string_view id, std::string_view where) {
    exec(fmt::format("INSERT OR REPLACE INTO main.sync_where (kind, id, place) VALUES ('{}', '{}', '{}')", kind, id,
                     where));
  }
  RootKey root_;
};

TEST_F(AbsorbSealedTest, ALineOfASealedUnitWaitsWholeWhileTheKeysAreMissing) {
  apply(R"({"op":"createCollection","id":"col-open","name":"Open"})");
  apply(R"({"op":"createCollection","id":"col-shut","name":"Shut"})");
  apply(R"({"op":"createEntry","id":"ent-2","collectionId":"col-shut","title":"Kept"})");
  join_sync();
  place("collection", "col-open", "cloud");
  place("collection", "col-shut", "e2e");
  store_record();
  hold_root();
  ASSERT_TRUE(absorb());
  // The credential store loses the root: the keys are no longer at hand.
  e2e().set_key_store(std::make_shared<MemoryKeyStore>());
  const size_t lines_before = out_lines().size();

  CollectionRow open_collection;
  open_collection.id = "col-open";
  log_line({put_collection_change(open_collection)}, std::nullopt, std::nullopt, std::string("col-open"));
  // The seq of the last line that can go out without keys, which is where the cursor has to stop.
  const int64_t plain_seq = max_seq();
  EntryRow gone;
  gone.id = "ent-2";
  gone.collection_id = "col-shut";
  log_line({delete_entry_change(gone)}, std::nullopt, std::string("ent-2"), std::string("col-shut"));
  // This line is plain and could be sent without keys, but it must not overtake the sealed one:
  // the cursor is a single number, and moving it past this line would lose the waiting delete.
  log_line({put_collection_change(open_collection)}, std::nullopt, std::nullopt, std::string("col-open"));

  auto r = absorb();
  // Missing keys are not a failure of the call. It reports what went out before the waiting line,
  // here the one plain line.
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, 1u);
  EXPECT_EQ(out_lines().size(), lines_before + 1);
  EXPECT_EQ(state(SyncStateKey::kLogCursor), std::to_string(plain_seq));
  // The tombstone and the purge record are written before sealing is tried, so their absence shows
  // that the rollback to the line's savepoint took them back along with the line.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_tomb"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged"), 0);

  // With the root back the waiting line goes out sealed, and the plain one after it.
  hold_root();
  auto again = absorb();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(out_lines().size(), lines_before + 1 + *again);
  EXPECT_GE(*again, 2u);
  EXPECT_EQ(state(SyncStateKey::kLogCursor), std::to_string(max_seq()));
  // The delete was attempted in two passes but leaves one tombstone, since the first attempt was
  // undone completely.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_tomb WHERE tbl = 'entry' AND key = 'ent-2'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_purged WHERE key = 'ent-2'"), 1);
}

// The lines other devices' changes wrote are passed over without being taken up, but the cursor
// moves past them only up to the first line that has to wait.
TEST_F(AbsorbSealedTest, PassedOverLinesMoveTheCursorOnlyUpToAWaitingLine) {
  apply(R"({"op":"createCollection","id":"col-shut","name":"Shut"})");
  apply(R"({"op":"createEntry","id":"ent-2","collectionId":"col-shut","title":"Kept"})");
  apply(R"({"op":"createTag","id":"tag-s","name":"S"})");
  join_sync();
  place("collection", "col-shut", "e2e");
  store_record();
  hold_root();
  ASSERT_TRUE(absorb());
  e2e().set_key_store(std::make_shared<MemoryKeyStore>());
  const size_t lines_before = out_lines().size();

  log_line({put_tag_change(tag_row("tag-s"))}, std::string("sync"));
  const int64_t passed_seq = max_seq();
  EntryRow gone;
  gone.id = "ent-2";
  gone.collection_id = "col-shut";
  log_line({delete_entry_change(gone)}, std::nullopt, std::string("ent-2"), std::string("col-shut"));
  // Needs no keys, yet it lies behind the waiting delete. The loop stops at that delete, so this
  // line is not passed over until a later call.
  log_line({put_tag_change(tag_row("tag-s"))}, std::string("sync"));

  auto r = absorb();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(out_lines().size(), lines_before);
  // Of the three new lines only the first was passed. A cursor at the third would skip the delete
  // for good, because a pass reads only what lies above it.
  EXPECT_EQ(state(SyncStateKey::kLogCursor), std::to_string(passed_seq));

  hold_root();
  auto again = absorb();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_GE(*again, 1u);
  EXPECT_EQ(state(SyncStateKey::kLogCursor), std::to_string(max_seq()));
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_tomb WHERE tbl = 'entry' AND key = 'ent-2'"), 1);
}

TEST_F(AbsorbSealedTest, TheCommandTravelsOnlyInTheFirstSealedLineOfItsHomeUnit) {
  apply(R"({"op":"createCollection","id":"col-shut","name":"Shut"})");
  apply(R"({"op":"createEntry","id":"ent-3","collectionId":"col-shut","title":"Kept"})");
  join_sync();
  place("collection", "col-shut", "e2e");
  store_record();
  hold_root();
  CollectionRow collection;
  collection.id = "col-shut";
  EntryRow entry;
  entry.id = "ent-3";
  entry.collection_id = "col-shut";
  // Exactly what this line gives is checked; earlier lines go out before it.
  ASSERT_TRUE(absorb());
  const size_t before = out_lines().size();
  // Names both the entry and its collection. The home place starts as the collection's route and
  // the entry's then replaces it, and both are sealed here, so the command may travel inside the
  // sealed unit.
  log_line({put_collection_change(collection), put_entry_change(entry)}, std::nullopt, std::string("ent-3"),
           std::string("col-shut"));
  ASSERT_TRUE(absorb());

  const std::vector<OutLine> lines = out_lines();
  std::vector<Body> opened;
  for (size_t i = before; i < lines.size(); ++i) {
    // What anyone can read of the line without keys; for a sealed line it may show neither the ops
    // nor the command.
    const Body carrier = body_of(lines[i]);
    if (!line_is_sealed(lines[i].body)) continue;  // a keys line
    Line line{std::string(kAbsorbDevice), static_cast<uint64_t>(lines[i].n), lines[i].prev, lines[i].hash, "",
              lines[i].body};
    auto r = engine().read([&](Connection& c) { return open_line(e2e(), c, kAbsorbBase, line, carrier); });
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->kind, LineOpening::Kind::Opened);
    EXPECT_TRUE(carrier.ops.empty()) << "a sealed line shows no ops in the clear";
    EXPECT_FALSE(carrier.command.has_value());
    opened.push_back(*r->body);
  }
  // The collection (layer 0) and the entry (layer 2) go in two lines of the one unit.
  ASSERT_EQ(opened.size(), 2u);
  // The command and the collection id are inside the sealed body, and only in the first of the
  // two; the second carries just its ops.
  EXPECT_TRUE(opened[0].command.has_value());
  EXPECT_EQ(opened[0].collection, std::optional<std::string>("col-shut"));
  EXPECT_FALSE(opened[1].command.has_value());
  EXPECT_FALSE(opened[1].collection.has_value());
}

TEST_F(AbsorbSealedTest, ADueKeyAnnouncementGoesOutAloneWhenAskedFor) {
  join_sync();
  ASSERT_TRUE(absorb());
  // Stored after the first absorb, so the log is already taken up and the key announcement is the
  // only thing left to send.
  store_record();
  hold_root();
  const size_t before = out_lines().size();
  // The take-up of every write does not look for key news.
  auto quiet = absorb(false);
  ASSERT_TRUE(quiet) << quiet.error().text();
  EXPECT_EQ(*quiet, 0u);

  // With the check on, the due announcement keeps the pass from returning early, and it is
  // appended ahead of any log lines. There are none here and no extras wait, so it is the only
  // line.
  auto announced = absorb(true);
  ASSERT_TRUE(announced) << announced.error().text();
  EXPECT_EQ(*announced, 1u);
  const std::vector<OutLine> lines = out_lines();
  ASSERT_EQ(lines.size(), before + 1);
  const Body body = body_of(lines.back());
  // Bodies made from log lines carry version 1, so the 2 tells the keys line apart from them.
  EXPECT_EQ(body.v, 2u);
  EXPECT_TRUE(body.ops.empty());
  EXPECT_NE(lines.back().body.find("\"recv\""), std::string::npos) << lines.back().body;
  auto newest = engine().read([](Connection& c) { return last_log_hlc(c); });
  ASSERT_TRUE(newest);
  // The announcement takes the newest clock in the log and makes none of its own; with an empty
  // log it would take the device's zero clock.
  EXPECT_EQ(body.hlc, *newest ? **newest : schema::zero_hlc(kAbsorbDevice));
  // Announced once: the next push finds nothing due.
  auto again = absorb(true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
}

}  // namespace
}  // namespace tw::core::sync
