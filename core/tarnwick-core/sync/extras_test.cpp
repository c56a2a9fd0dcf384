// Draining the queue of sync extras on a real engine: the bound and the queue order, records
// that read as nothing, forgets with their tombstones, and resends of whole items by their routes.
#include "core/tarnwick-core/sync/extras.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

// An op as the test reads it back: its route and a short name.
std::string drained_text(const PlacedOp& p) {
  // A route that is neither plain nor sealed reads as "device". A sealed one names its unit, so a
  // put of entry e1 sealed under e1 reads "sealed:e1 put entry e1".
  std::string route = p.route.is_plain() ? "plain" : p.route.is_sealed() ? "sealed:" + p.route.unit : "device";
  // Only the table and key of a put are kept, not its row, so the comparisons in these tests check
  // which ops come out and in what order, not their contents.
  if (const auto* put = std::get_if<SyncPut>(&p.op)) return route + " put " + put->table + " " + put->key;
  if (const auto* del = std::get_if<SyncDel>(&p.op)) return route + " del " + del->table + " " + del->key;
  if (const auto* doc = std::get_if<SyncDoc>(&p.op)) return route + " doc " + doc->key;
  if (const auto* answer = std::get_if<SyncAnswer>(&p.op)) return route + " answer " + answer->device;
  return route + " other";
}

// Each test starts on an opened engine with the sync tables already made, since both the queue and
// the tombstones are written through them.
class SyncExtrasTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
  }

  // Drains up to `bound` with a context opened for the pass; gives the ops drained.
  std::vector<std::string> drain(int64_t bound, std::string_view hlc = "h3") {
    std::vector<std::string> out;
    // The pass runs in one write, and ops reach `out` only after the drain has succeeded. A failed
    // drain therefore marks the test as failed and gives an empty list.
    auto r = engine().write([&](Connection& c) -> Result<void> {
      auto places = e2e_in_use(c);
      if (!places) return fail(std::move(places.error()));
      std::vector<PlacedOp> placed;
      if (auto d = drain_sync_extra(c, *places, bound, hlc, placed); !d) return d;
      for (const PlacedOp& p : placed) out.push_back(drained_text(p));
      return {};
    });
    EXPECT_TRUE(r) << r.error().text();
    return out;
  }


  // Runs `f` as one write, which `f` can fail by returning an error. The assertion leaves only
  // this helper, so a test carries on after a failed write with the failure recorded.
  template <class F>
  void in_write(F&& f) {
    auto r = engine().write([&](Connection& c) -> Result<void> { return f(c); });
    ASSERT_TRUE(r) << r.error().text();
  }
};

// The records are queued as 5, 2, 3. A drain up to 3 gives 2 and then 3, which shows that the log
// number sets the order and that the bound itself is included.
TEST_F(SyncExtrasTest, RecordsDrainInQueueOrderUpToTheBound) {
  in_write([](Connection& c) -> Result<void> {
    if (auto r = queue_sync_extra(c, 5, ExtraKind::Forget, "entry", "E1"); !r) return r;
    if (auto r = queue_sync_extra_op(c, 2, SyncAnswer{"dev-b", 3, 9, AnswerChoice::Delete}); !r) return r;
    return queue_sync_extra(c, 3, ExtraKind::Forget, "tag", "T1");
  });
  EXPECT_EQ(drain(3), (std::vector<std::string>{"plain answer dev-b", "plain del tag T1"}));
  // Only the record numbered 5 is left: drained records are deleted, those above the bound stay.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra"), 1);
  // The closing line's drain takes what no log line reached.
  EXPECT_EQ(drain(kDrainAll), (std::vector<std::string>{"plain del entry E1"}));
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra"), 0);
  EXPECT_TRUE(drain(kDrainAll).empty());
}

// Each text fails in its own way: no JSON, an unknown or malformed op, a missing op, an unknown,
// missing or non-text "x", an array, or a resend of a table that is not sent. The drain must still
// succeed and delete them, or they would be read again on each later pass.
TEST_F(SyncExtrasTest, RecordsThatReadAsNothingAreDeletedAndSendNothing) {
  for (const char* text : {"not json", R"({"x":"op","op":{"t":"nope"}})", R"({"x":"op","op":"del"})", R"({"x":"op"})",
                           R"({"x":"other","table":"entry","key":"E1"})", R"({"table":"entry","key":"E1"})", R"({"x":5})",
                           "[1]", R"({"x":"resend","table":"sync_state","key":"base"})"}) {
    // The texts go in by SQL to get past the typed queue functions. None holds a single quote, so
    // they can stand inside the SQL literal as they are.
    exec(fmt::format("INSERT INTO main.sync_extra (log_seq, op) VALUES (1, '{}')", text));
  }
  EXPECT_TRUE(drain(kDrainAll).empty());
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra"), 0);
}

// E1 already has a tombstone at h5, later than the drain's h3, so h5 must stay. E2 has none and
// gets h3. Both still send their delete.
TEST_F(SyncExtrasTest, AForgetLeavesTheLaterTombstoneAndAPlainDelete) {
  exec("INSERT INTO main.sync_tomb (tbl, key, hlc) VALUES ('entry', 'E1', 'h5')");
  in_write([](Connection& c) -> Result<void> {
    if (auto r = queue_sync_extra(c, 0, ExtraKind::Forget, "entry", "E1"); !r) return r;
    return queue_sync_extra(c, 0, ExtraKind::Forget, "entry", "E2");
  });
  // Both records are numbered 0 and so is the bound. Records of one number come out in the order
  // they were queued.
  EXPECT_EQ(drain(0, "h3"), (std::vector<std::string>{"plain del entry E1", "plain del entry E2"}));
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_tomb WHERE tbl = 'entry' AND key = 'E1' AND hlc = 'h5'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_tomb WHERE tbl = 'entry' AND key = 'E2' AND hlc = 'h3'"), 1);
}

TEST_F(SyncExtrasTest, AResendSendsTheWholeItemByItsRouteAndLeavesDeviceOnlyItemsOut) {
  apply_texts({R"({"op":"createCollection","id":"c1","name":"Books"})",
               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Open"})",
               R"({"op":"createEntry","id":"e2","collectionId":"c1","title":"Mine"})"});
  // Places e2 on this device only; e1 has no such row and stays plain.
  exec("INSERT INTO main.sync_where (kind, id, place) VALUES ('entry', 'e2', 'device')");
  in_write([](Connection& c) -> Result<void> {
    // The item that must not be sent is queued first, so the drain has to pass over it and go on
    // to e1.
    if (auto r = queue_sync_extra(c, 1, ExtraKind::Resend, "entry", "e2"); !r) return r;
    return queue_sync_extra(c, 1, ExtraKind::Resend, "entry", "e1");
  });
  EXPECT_EQ(drain(kDrainAll), (std::vector<std::string>{"plain put entry e1"}));
  // The record of e2 is used up too, although it sent nothing.
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_extra"), 0);
}

TEST_F(SyncExtrasTest, AResendReplacesTheCallersContextWithAFreshOne) {
  apply_texts({R"({"op":"createCollection","id":"c1","name":"Books"})",
               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Sealed"})"});
  auto root = make_root_key();
  ASSERT_TRUE(root);
  in_write([&](Connection& c) -> Result<void> {
    // The keys record is stored before the context is opened, so what changes between the two
    // contexts is the entry's place.
    if (auto r = store_keys_record(c, key_test::record_sealed_under(*root), false); !r) return r;
    return queue_sync_extra(c, 1, ExtraKind::Resend, "entry", "e1");
  });
  // The context was opened before the item moved end to end: it caches the entry as plain.
  std::vector<std::string> got;
  bool fresh_in_use = false;
  in_write([&](Connection& c) -> Result<void> {
    auto places = e2e_in_use(c);
    if (!places) return fail(std::move(places.error()));
    auto before = row_route(*places, "entry", "e1");
    if (!before) return fail(std::move(before.error()));
    EXPECT_TRUE(before->is_plain());
    // The move is written straight to the table, behind the back of the open context, whose cached
    // answer stays plain.
    if (auto r = c.execute_batch("INSERT INTO main.sync_where (kind, id, place) VALUES ('entry', 'e1', 'e2e')"); !r) {
      return fail(EngineError::make(ErrorCode::Storage, r.error().text, ""));
    }
    std::vector<PlacedOp> placed;
    if (auto d = drain_sync_extra(c, *places, kDrainAll, "h3", placed); !d) return d;
    for (const PlacedOp& p : placed) got.push_back(drained_text(p));
    // Read after the drain from the same variable that was passed in, so it shows the context the
    // drain left there.
    fresh_in_use = places->in_use;
    return {};
  });
  // With the old context this would read "plain put entry e1", sending the moved item in the
  // clear.
  EXPECT_EQ(got, (std::vector<std::string>{"sealed:e1 put entry e1"}));
  EXPECT_TRUE(fresh_in_use);
}

}  // namespace
}  // namespace tw::core::sync
