// Applying the ops of one remote line on a real engine: counters, peer ids, and the one log line
// a line that changed something writes.
#include "core/tarnwick-core/sync/apply/line_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/sync/apply/fixes.h"
#include "core/tarnwick-core/sync/apply/remote_apply_test_support.h"

namespace tw::core::sync {
namespace {

class LineOpsTest : public sync_test::RemoteApplyTest {
 protected:
  // A put of a new tag whose row carries the clock `hlc`; `name` empty makes a row that cannot
  // be read, so applying it fails.
  static SyncOp new_tag_put(std::string id, std::string_view hlc = "H6", bool readable = true) {
    const std::string row = readable ? tag_json(id, fmt::format(R"("hlc":"{}",)", hlc)) : std::string("{}");
    return SyncPut{.table = "tag", .key = std::move(id), .row = row_of(row),
                   .fh = std::map<std::string, std::string, std::less<>>{{"_created", std::string(hlc)}},
                   .pc = std::nullopt};
  }
  static Body line_body(std::vector<SyncOp> ops, std::optional<std::string> collection = std::nullopt) {
    Body body;
    body.hlc = "L5";
    body.collection = std::move(collection);
    body.ops = std::move(ops);
    return body;
  }

  // Applies `body` as written by dev-b with `own_clock` ("" for the writer's own), after
  // `before` has shaped the context as earlier lines of the pull would have.
  Result<void> apply(const Body& body, std::string own_clock = "",
                     const std::function<void(PullApplyContext&)>& before = {}) {
    auto r = with_context<bool>([&](PullApplyContext& c) -> Result<bool> {
      if (before) before(c);
      std::string own = own_clock.empty() ? c.writer->hlc : own_clock;
      if (auto done = apply_line_op(c, "dev-b", body, std::move(own)); !done) return fail(std::move(done.error()));
      return true;
    });
    if (!r) return fail(std::move(r.error()));
    return {};
  }
  int64_t sync_lines() { return count("SELECT count(*) FROM main.log WHERE origin = 'sync'"); }
  // The pull's log line: clock, collection (or "-"), command and the number of row changes.
  std::string sync_line() {
    auto r = engine().read([&](Connection& c) -> Result<std::string> {
      auto st = prepare_sql(c, "SELECT hlc || ' ' || coalesce(collection_id, '-') || ' ' || "
                               "json_extract(op_json, '$.command') || ' ' || json_array_length(op_json, '$.rows') "
                               "FROM main.log WHERE origin = 'sync'");
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto v = query_row(*st, {}, column<std::string>(0));
      if (!v) return fail(EngineError::make(ErrorCode::Storage, v.error().text, ""));
      return *v;
    });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or("");
  }
};

TEST_F(LineOpsTest, PeerIdsAreRecordedAsTheyCameAndNothingElseIsCounted) {
  exec("INSERT INTO main.sync_own_peer (device, peer, sent) VALUES ('dev-b', '42', 0)");
  const Body body = line_body({SyncPeer{.ids = {"42", "+42", "18446744073709551615", "18446744073709551616", "-1", "",
                                                "+", "4x2", "007"}}});
  ASSERT_TRUE(apply(body));
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_own_peer WHERE device = 'dev-b'"), 4);
  // The row that was there keeps its sent mark.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_own_peer WHERE device = 'dev-b' AND sent = 1 AND peer IN "
                  "('+42', '18446744073709551615', '007')"),
            3);
  EXPECT_EQ(count("SELECT sent FROM main.sync_own_peer WHERE device = 'dev-b' AND peer = '42'"), 0);
  EXPECT_EQ(report_.changed_ops + report_.unchanged_ops, 0u);
  EXPECT_EQ(sync_lines(), 0);
}

TEST_F(LineOpsTest, PeerIdTexts) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  const Case cases[] = {{"0", true},        {"+0", true},    {"18446744073709551615", true},
                        {"18446744073709551616", false},     {"99999999999999999999", false},
                        {"", false},        {"+", false},    {"-", false},
                        {"-1", false},      {"++1", false},  {"1 ", false},
                        {"٣", false}};
  for (const Case& c : cases) EXPECT_EQ(is_peer_id_text(c.text), c.ok) << c.text;
}

TEST_F(LineOpsTest, ALineThatChangesNothingWritesNoLogLine) {
  // An answer, and a delete of a row that is not here (its tombstone is kept, nothing changes).
  const Body body = line_body({SyncAnswer{.device = "dev-c", .from = 1, .to = 2, .answer = AnswerChoice::Keep},
                               SyncDel{.table = "tag", .key = "t9"}},
                              "c1");
  ASSERT_TRUE(apply(body));
  EXPECT_EQ(report_.unchanged_ops, 2u);
  EXPECT_EQ(report_.changed_ops, 0u);
  EXPECT_EQ(sync_lines(), 0);
}

TEST_F(LineOpsTest, ALineWithoutACommandIsLoggedWithTheSyncMarkerOnce) {
  const Body body = line_body({new_tag_put("t8"), SyncDel{.table = "tag", .key = "t9"}, new_tag_put("t7")}, "c1");
  ASSERT_TRUE(apply(body, "A1"));
  EXPECT_EQ(report_.changed_ops, 2u);
  EXPECT_EQ(report_.unchanged_ops, 1u);
  EXPECT_EQ(sync_lines(), 1);
  // The delete raised the newest remote clock to the line's L5, later than the rows' H6 and the
  // own clock A1.
  EXPECT_EQ(sync_line(), R"(L5 c1 {"op":"setRowTimes","table":"tag","id":"sync"} 2)");
}

TEST_F(LineOpsTest, TheLogLineTakesTheLaterOfTheNewestRemoteAndTheOwnClock) {
  struct Case {
    const char* what;
    std::string own;
    std::optional<std::string> newest_before;  // set by an earlier line of the pull
    std::string clock;
  };
  const Case cases[] = {
      {"own clock later than the line's", "Z1", std::nullopt, "Z1"},
      {"an earlier line's clock later than both", "X1", "Y9", "Y9"},
  };
  for (const Case& c : cases) {
    start();
    Body body = line_body({new_tag_put("t8")});
    body.command = command_from_text(R"({"op":"createTag","id":"t8","name":"Blue"})").value();
    ASSERT_TRUE(apply(body, c.own, [&](PullApplyContext& ctx) { ctx.newest_remote_clock = c.newest_before; }));
    EXPECT_EQ(sync_line(), c.clock + R"( - {"op":"createTag","id":"t8","name":"Blue"} 1)") << c.what;
  }
}

TEST_F(LineOpsTest, ALineWithoutACollectionDropsTheOneAnEarlierLineSet) {
  ASSERT_TRUE(apply(line_body({new_tag_put("t8")}), "", [](PullApplyContext& c) { c.writer->collection_id = "c1"; }));
  EXPECT_EQ(sync_line(), R"(H6 - {"op":"setRowTimes","table":"tag","id":"sync"} 1)");
}

TEST_F(LineOpsTest, AFailingOpStopsTheLineBeforeItsLogLine) {
  const Body body = line_body({new_tag_put("t8"), new_tag_put("t7"), new_tag_put("t6", "H6", false), new_tag_put("t5")});
  auto r = with_context<bool>([&](PullApplyContext& c) -> Result<bool> {
    auto applied = apply_line_op(c, "dev-b", body, c.writer->hlc);
    EXPECT_FALSE(applied);
    // The fourth op was never tried; the first two stay for the caller's savepoint to take back.
    auto later = load_row_json(c.writer->connection(), "tag", "t5");
    EXPECT_TRUE(later && !*later);
    auto earlier = load_row_json(c.writer->connection(), "tag", "t8");
    EXPECT_TRUE(earlier && *earlier);
    return true;
  });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(report_.changed_ops, 2u);
  EXPECT_EQ(sync_lines(), 0);
}

// Two devices each made one entry the other's parent, and three devices each added a property
// named Status in another case: the lines merge cleanly, and the fixes after them mend both.
TEST_F(LineOpsTest, RowsMergedFromSeveralDevicesAreFixedAfterTheLines) {
  exec(R"(INSERT INTO main.entry (id, collection_id, title, date_start, hlc, field_hlc_json, created_at, updated_at)
          VALUES ('e3', 'c1', 'Dune Messiah', 0, 'H1', '{"_created":"E3"}', 1, 1))");
  using Clocks = std::map<std::string, std::string, std::less<>>;
  auto parent_put = [&](std::string id, std::string parent, std::string created, std::string clock) {
    return SyncPut{.table = "entry", .key = id,
                   .row = row_like("entry", id, fmt::format(R"({{"parentId":"{}","hlc":"{}"}})", parent, clock)),
                   .fh = Clocks{{"_created", std::move(created)}, {"parentId", clock}}, .pc = std::vector<std::string>{"C1"}};
  };
  auto property_put = [&](std::string id, std::string name, std::string order) {
    return SyncPut{.table = "property", .key = id,
                   .row = row_like("property", "p1",
                                   fmt::format(R"({{"id":"{}","name":"{}","orderKey":"{}","hlc":"Q5"}})", id, name, order)),
                   .fh = Clocks{{"_created", "Q5"}}, .pc = std::vector<std::string>{"C1"}};
  };
  std::string log_after_lines;
  auto r = with_context<bool>([&](PullApplyContext& c) -> Result<bool> {
    const Body from_b = line_body({parent_put("e1", "e3", "E1", "P1"), property_put("q1", "Status", "b")});
    const Body from_c = line_body({parent_put("e3", "e1", "E3", "P2"), property_put("q2", "status", "c"),
                                   property_put("q3", "STATUS", "d")});
    if (auto done = apply_line_op(c, "dev-b", from_b, c.writer->hlc); !done) return fail(std::move(done.error()));
    c.writer->next_command();
    if (auto done = apply_line_op(c, "dev-c", from_c, c.writer->hlc); !done) return fail(std::move(done.error()));
    if (auto done = merge_followups(c); !done) return fail(std::move(done.error()));
    return true;
  });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(sync_lines(), 2);
  // e3's link is the later one: it goes, and e3 stands at the top level.
  EXPECT_EQ(count("SELECT count(*) FROM entry WHERE id = 'e1' AND parent_id = 'e3'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM entry WHERE id = 'e3' AND parent_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM main.log WHERE origin IS NULL AND json_extract(op_json, '$.command.op') = "
                  "'moveEntry' AND json_extract(op_json, '$.command.id') = 'e3'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM property WHERE (id, name) IN "
                  "(VALUES ('q1', 'Status'), ('q2', 'status 2'), ('q3', 'STATUS 3'))"),
            3);
}

}  // namespace
}  // namespace tw::core::sync
