// The checks before a snapshot is loaded, on a real engine: clocks from the future, devices
// behind a mass-delete pause, entries the snapshot would remove with the heal pause that asks the
// person, and the chain positions the copy claims against those held here.
#include "core/tarnwick-core/sync/snapshot_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/schema/hlc.h"
#include "core/tarnwick-core/sync/apply/clock_limits.h"
#include "core/tarnwick-core/sync/apply/dropped_entries_test_support.h"
#include "core/tarnwick-core/sync/apply/mass_delete.h"
#include "core/tarnwick-core/sync/apply/pauses.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/remote_apply_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// SnapshotVerdict and outside the unnamed one below. Without it a failed comparison would print
// raw bytes.
void PrintTo(const SnapshotVerdict& verdict, std::ostream* out) {
  // Indexed by the value of the enum, so the names must keep the order Go, Wait, Heal.
  static constexpr const char* kKinds[] = {"go", "wait", "heal"};
  *out << kKinds[static_cast<int>(verdict.kind)] << " \"" << verdict.message << "\"" << (verdict.pause ? " with a pause" : "");
}

namespace {

// A fixed now, handed to the guard explicitly, so the results do not depend on when the tests run.
constexpr int64_t kGuardNow = 1'700'000'000'000;
constexpr int64_t kGuardHourMs = 3'600'000;

// The other two arguments stay fixed, so clocks made here differ only in their milliseconds.
std::string guard_clock_at(int64_t ms) { return schema::format_hlc(ms, 0, "dev-b"); }
// Creation clocks of collection c7: the one here, and earlier and later incarnations.
const std::string kC7Here = guard_clock_at(kGuardNow - 2 * kGuardHourMs);
// Three hours before now, against two for the one here: the guard must not see it as a newer
// incarnation.
const std::string kC7Older = guard_clock_at(kGuardNow - 3 * kGuardHourMs);
// One hour before now: later than the one here, yet far below the limit for future clocks, so it
// gets past the clock check and reaches the count of drops.
const std::string kC7Newer = guard_clock_at(kGuardNow - kGuardHourMs);

// Runs the load guard inside a real apply context and holds the builders for its input. The
// default device, seq and hash of guard() are the identity that the stored heal pauses in the
// tests match or miss on purpose.
class SnapshotGuardTest : public sync_test::RemoteApplyTest {
 protected:
  // The verdict together with the entries the guard appended, since a keep answer shows only in
  // the second.
  struct Outcome {
    SnapshotVerdict verdict;
    std::vector<WholeEntry> kept;
  };
  Outcome guard(const std::vector<Part>& parts, const SnapshotLineNumbers& cursors = {},
                std::string_view device = "dev-b", uint64_t seq = 40, std::string_view hash = "snap-hash") {
    Outcome out;
    auto r = with_context<SnapshotVerdict>([&](PullApplyContext& c) {
      return check_snapshot_load(c, out.kept, device, seq, hash, cursors, parts, kGuardNow);
    });
    // A storage error fails the test here; the verdict then keeps its default, which reads as go.
    // The error text is evaluated only on failure, so r.error() is not touched on success.
    EXPECT_TRUE(r) << r.error().text();
    if (r) out.verdict = std::move(*r);
    return out;
  }
  // hlc_member is a piece of JSON text, not a clock: either empty, for a row without that member,
  // or the output of the helper below with its trailing comma.
  static SyncOp tag_put(std::string_view hlc_member, std::optional<FieldClocks> fh = std::nullopt) {
    return SyncPut{.table = "tag", .key = "t9", .row = row_of(tag_json("t9", hlc_member)), .fh = std::move(fh),
                   .pc = std::nullopt};
  }
  static std::string hlc_member(std::string_view clock) { return fmt::format(R"("hlc":"{}",)", clock); }
  // A failed read marks the test as failed and then looks like no pause.
  std::optional<HealPause> stored_heal_pause() {
    auto r = engine().read([](Connection& c) { return heal_pause_get(c); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  }
  // The pause is stored first and the answer set by SQL afterwards. The UPDATE has no WHERE, so it
  // reaches whatever pause is stored. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void store_heal_pause(const HealPause& pause, std::optional<std::string_view> answer = std::nullopt) {
    auto r = engine().write([&](Connection& c) { return heal_pause_put(c, pause); });
    ASSERT_TRUE(r) << r.error().text();
    if (answer) exec(fmt::format("UPDATE main.sync_heal_pause SET answer = '{}'", *answer));
  }
  // Collection c7 with 60 live entries and 2 in the Trash: a re-creation of it
  // drops more entries than a device may without the person's answer.
  void make_big_collection(int live = 60) { drop_test::make_collection_with_entries(engine(), "c7", live, 2, kC7Here); }
  // The one part brings the collection and no entries, so every live entry of c7 here counts as
  // dropped when `created` is later than kC7Here.
  static std::vector<Part> recreating_c7(std::string created = kC7Newer) {
    return {Part{.ops = {drop_test::collection_put_created("c7", std::move(created))}, .tombs = {}}};
  }
  // The ids of the live entries only, without the two in the Trash. The set sorts them as text, so
  // c7-10 comes before c7-2.
  static std::set<std::string, std::less<>> c7_entries(int live = 60) {
    std::set<std::string, std::less<>> out;
    for (int i = 0; i < live; ++i) out.insert(fmt::format("c7-{}", i));
    return out;
  }
};

TEST_F(SnapshotGuardTest, ClocksBeyondFortyEightHoursStopTheLoad) {
  // The same sum the guard makes, so limit passes and limit + 1 is the first millisecond that
  // stops.
  const int64_t limit = kGuardNow + kFarClockMs;
  struct Case {
    const char* what;
    std::vector<Part> parts;
    bool waits;
  };
  const auto one = [](SyncOp op) { return std::vector<Part>{Part{.ops = {std::move(op)}, .tombs = {}}}; };
  const auto tomb = [](std::string hlc) {
    return std::vector<Part>{Part{.ops = {}, .tombs = {Tomb{.table = "tag", .key = "t9", .hlc = std::move(hlc)}}}};
  };
  // The pairs show where the rules part: "x" as a put's own hlc passes, while "x" as a field or
  // tombstone clock stops the load, and an empty field or tombstone clock passes. The last case
  // puts the far clock in the second part, so a guard that looked only at the first would fail it.
  const Case cases[] = {
      {"a put 47 hours ahead", one(tag_put(hlc_member(guard_clock_at(kGuardNow + 47 * kGuardHourMs)))), false},
      {"a put exactly at the limit", one(tag_put(hlc_member(guard_clock_at(limit)))), false},
      {"a put 49 hours ahead", one(tag_put(hlc_member(guard_clock_at(kGuardNow + 49 * kGuardHourMs)))), true},
      {"a put whose own hlc does not read", one(tag_put(hlc_member("x"))), false},
      {"a field clock that does not read", one(tag_put("", FieldClocks{{"_created", "T1"}, {"name", "x"}})), true},
      {"a field clock beyond the limit", one(tag_put("", FieldClocks{{"name", guard_clock_at(limit + 1)}})), true},
      {"an empty field clock", one(tag_put("", FieldClocks{{"name", ""}})), false},
      {"a doc whose inc is beyond", one(SyncDoc{.key = "e1:p1", .inc = guard_clock_at(limit + 1), .hlc = "", .updated_at = 0,
                                                .update = "", .pc = std::nullopt}),
       true},
      {"a doc whose clocks do not read", one(SyncDoc{.key = "e1:p1", .inc = "x", .hlc = "y", .updated_at = 0,
                                                     .update = "", .pc = std::nullopt}),
       false},
      {"a del and an answer are never weighed",
       std::vector<Part>{Part{.ops = {SyncDel{.table = "tag", .key = "t9"},
                                      SyncAnswer{.device = "dev-c", .from = 1, .to = 2, .answer = AnswerChoice::Keep}},
                              .tombs = {}}},
       false},
      {"a tombstone with an empty clock", tomb(""), false},
      {"a tombstone whose clock does not read", tomb("x"), true},
      {"a tombstone 49 hours ahead", tomb(guard_clock_at(kGuardNow + 49 * kGuardHourMs)), true},
      {"a far clock in an opened part after a plain one",
       std::vector<Part>{Part{.ops = {tag_put(hlc_member(guard_clock_at(kGuardNow)))}, .tombs = {}},
                         Part{.ops = {tag_put(hlc_member(guard_clock_at(kGuardNow + 49 * kGuardHourMs)))}, .tombs = {}}},
       true},
  };
  // None of these parts brings a collection or an entry, so once the clocks pass nothing can drop
  // and the verdict is go.
  for (const auto& c : cases) {
    const Outcome out = guard(c.parts);
    const SnapshotVerdict expected =
        c.waits ? SnapshotVerdict::wait(kSnapshotFutureMessage) : SnapshotVerdict::go();
    EXPECT_EQ(out.verdict, expected) << c.what;
  }
}

TEST_F(SnapshotGuardTest, ADevicePausedFromLineTenStopsASnapshotHoldingThatLine) {
  auto put = engine().write([](Connection& c) { return sync_pause_put(c, "dev-d", 10, 14, 60, {{"c1", 60}}); });
  ASSERT_TRUE(put) << put.error().text();
  struct Case {
    const char* what;
    SnapshotLineNumbers cursors;
    bool waits;
  };
  const Case cases[] = {
      {"its cursor at 9", {{"dev-d", 9}}, false},
      {"its cursor at 10", {{"dev-d", 10}}, true},
      {"its cursor beyond", {{"dev-c", 1}, {"dev-d", 30}}, true},
      {"no cursor of it", {{"dev-c", 30}}, false},
  };
  for (const auto& c : cases) {
    const SnapshotVerdict expected = c.waits ? SnapshotVerdict::wait(kSnapshotDeletesMessage) : SnapshotVerdict::go();
    // With no parts there are no clocks to weigh and no entries to drop, so a wait can come only
    // from the pause.
    EXPECT_EQ(guard({}, c.cursors).verdict, expected) << c.what;
  }
}

TEST_F(SnapshotGuardTest, ARecreatedCollectionThatDropsManyEntriesAsksThePerson) {
  make_big_collection();
  // The last line held from dev-b is 7, so the proposed pause must start at 8.
  exec("INSERT INTO main.sync_peer (device, n, hash) VALUES ('dev-b', 7, 'h7')");
  // The cursor at 12 becomes the end of the span.
  const Outcome out = guard(recreating_c7(), {{"dev-b", 12}});
  ASSERT_EQ(out.verdict.kind, SnapshotVerdict::Kind::Heal);
  EXPECT_EQ(out.verdict.message, kSnapshotDeletesMessage);
  // The span is 7 + 1 = 8 up to 12. The detail and the counted ids name the 60 live entries; the 2
  // in the Trash appear in neither.
  const HealPause expected{.device = "dev-b",
                           .from_n = 8,
                           .to_n = 12,
                           .detail = {{"c7", 60}},
                           .seq = 40,
                           .hash = "snap-hash",
                           .counted = c7_entries(),
                           .answer = std::nullopt};
  EXPECT_EQ(out.verdict.pause, expected);
  // The guard proposes the pause; storing it is its caller's.
  EXPECT_EQ(stored_heal_pause(), std::nullopt);
  // Nothing is kept before the person has answered.
  EXPECT_TRUE(out.kept.empty());
}

TEST_F(SnapshotGuardTest, AMassDeleteFromADeviceWithNoLinesHereSpansLineOne) {
  make_big_collection();
  // With no peer row from_n is 1, and with no cursor to_n falls back to from_n.
  const Outcome out = guard(recreating_c7());
  // An assertion and not an expectation, since the lines below dereference the pause.
  ASSERT_TRUE(out.verdict.pause);
  EXPECT_EQ(out.verdict.pause->from_n, 1u);
  EXPECT_EQ(out.verdict.pause->to_n, 1u);
}

TEST_F(SnapshotGuardTest, SnapshotsThatDropNothingGoOnWithoutReadingTheHealPause) {
  make_big_collection();
  std::vector<Part> carrying = recreating_c7();
  // The entries follow their collection in the same part, so the guard first lists all 60 as
  // dropped and takes them off again at the end.
  for (int i = 0; i < 60; ++i) carrying[0].ops.push_back(drop_test::entry_put_back(fmt::format("c7-{}", i)));
  struct Case {
    const char* what;
    std::vector<Part> parts;
  };
  // Each case leaves the set of drops empty by another way: a creation clock that is not later,
  // one that is missing, a collection with no row here, and entries that are carried along.
  const Case cases[] = {
      {"the same incarnation", recreating_c7(kC7Here)},
      {"an older incarnation", recreating_c7(kC7Older)},
      {"no creation clock", {Part{.ops = {drop_test::collection_put_created("c7", std::nullopt)}, .tombs = {}}}},
      {"a collection not here", {Part{.ops = {drop_test::collection_put_created("c8", kC7Newer)}, .tombs = {}}}},
      {"every live entry carried again", carrying},
  };
  // A pause of another heal stays: it is only looked at when entries would go.
  const HealPause other{.device = "dev-c", .from_n = 1, .to_n = 1, .detail = {}, .seq = 3, .hash = "h",
                        .counted = {"x"}, .answer = std::nullopt};
  // This pause differs from the guard's call in device, seq and hash, so it would be cleared if
  // the guard got as far as comparing it.
  store_heal_pause(other);
  for (const auto& c : cases) {
    EXPECT_EQ(guard(c.parts).verdict, SnapshotVerdict::go()) << c.what;
    EXPECT_EQ(stored_heal_pause(), other) << c.what;
  }
}

TEST_F(SnapshotGuardTest, AFewDroppedEntriesGoOnAndCountTowardTheDevicesDeletes) {
  // Five live entries and two in the Trash; the count of 5 below shows that the Trash is left out.
  make_big_collection(5);
  EXPECT_EQ(guard(recreating_c7()).verdict, SnapshotVerdict::go());
  // Read at the same now the guard used, so the deletes just added fall inside the counted window.
  auto count = engine().read([](Connection& c) { return recent_deletes_count(c, "dev-b", kGuardNow); });
  ASSERT_TRUE(count) << count.error().text();
  EXPECT_EQ(*count, 5u);
}

TEST_F(SnapshotGuardTest, AMatchingHealPauseDecidesByItsAnswer) {
  make_big_collection();
  // Device, seq and hash equal the defaults of guard(), so only the answer tells the cases apart.
  HealPause pause{.device = "dev-b", .from_n = 1, .to_n = 1, .detail = {{"c7", 60}}, .seq = 40, .hash = "snap-hash",
                  .counted = c7_entries(), .answer = std::nullopt};
  pause.counted.insert("gone-entry");  // counted may hold more than the snapshot drops now
  struct Case {
    std::optional<std::string_view> answer;
    SnapshotVerdict verdict;
    size_t kept;
  };
  // No answer waits, delete goes on with nothing kept, and keep goes on with all 60. The extra
  // "gone-entry" must not add a 61st.
  const Case cases[] = {
      {std::nullopt, SnapshotVerdict::wait(kSnapshotDeletesMessage), 0},
      {"delete", SnapshotVerdict::go(), 0},
      {"keep", SnapshotVerdict::go(), 60},
  };
  // The guard lays no snapshot in, so c7 still has its 60 entries in each round and the same drops
  // come up again.
  for (const auto& c : cases) {
    store_heal_pause(pause, c.answer);
    const Outcome out = guard(recreating_c7());
    EXPECT_EQ(out.verdict, c.verdict) << c.answer.value_or("none");
    ASSERT_EQ(out.kept.size(), c.kept);
    if (c.kept > 0) {
      // The order is that of text, in which c7-0 is the first of the 60 ids.
      std::vector<std::string> ids;
      for (const WholeEntry& whole : out.kept) ids.push_back(whole.entry.id);
      EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
      EXPECT_EQ(ids.front(), "c7-0");
    }
    // The pause stays stored whatever the answer.
    ASSERT_TRUE(stored_heal_pause()) << c.answer.value_or("none");
  }
}

TEST_F(SnapshotGuardTest, AHealPauseOfAnotherHealIsClearedAndTheCountDecidesAfresh) {
  make_big_collection();
  // A pause that would match in full; each case below changes one thing in it.
  const HealPause base{.device = "dev-b", .from_n = 1, .to_n = 1, .detail = {{"c7", 60}}, .seq = 40,
                       .hash = "snap-hash", .counted = c7_entries(), .answer = std::nullopt};
  struct Case {
    const char* what;
    HealPause pause;
  };
  // Changes a copy, so the cases do not affect each other.
  auto with = [&](auto change) {
    HealPause p = base;
    change(p);
    return p;
  };
  // The last case leaves 59 counted ids against 60 dropped: one entry the person was not asked
  // about is enough to void the answer.
  const Case cases[] = {
      {"another device", with([](HealPause& p) { p.device = "dev-c"; })},
      {"another seq", with([](HealPause& p) { p.seq = 41; })},
      {"another hash", with([](HealPause& p) { p.hash = "other"; })},
      {"fewer entries counted", with([](HealPause& p) { p.counted.erase("c7-3"); })},
  };
  for (const auto& c : cases) {
    // Answered delete, so a pause wrongly taken as matching would give go and not heal.
    store_heal_pause(c.pause, "delete");
    const Outcome out = guard(recreating_c7());
    EXPECT_EQ(out.verdict.kind, SnapshotVerdict::Kind::Heal) << c.what;
    // The new pause is only proposed, so an empty store shows that the old one was cleared.
    EXPECT_EQ(stored_heal_pause(), std::nullopt) << c.what;
  }
}

// Runs the chain check with dev-a as this device and plants waiting lines in the inbox for it to
// compare.
class SnapshotChainsTest : public sync_test::RemoteApplyTest {
 protected:
  Result<void> check(const std::map<std::string, Cursor, std::less<>>& cursors) {
    return engine().write([&](Connection& c) { return check_snapshot_chains(c, "dev-a", cursors); });
  }
  // The check compares only the hash of a waiting line; prev, sig and body are there to make a
  // line that can be written and parsed.
  void hold_line(std::string_view device, uint64_t n, std::string_view hash) {
    const Line line{.device = std::string(device), .n = n, .prev = "p", .hash = std::string(hash), .sig = "s",
                    .body = "{}"};
    hold_text(device, n, write_line_json(line));
  }
  // A waiting line as stored, in the inbox of the side in use.
  void hold_text(std::string_view device, uint64_t n, std::string_view text) {
    // The inbox belongs to the side in use, whose name goes into the SQL text because a schema
    // name cannot be a bound parameter. Taking the text as given lets a test store a line that
    // does not parse.
    auto r = engine().write([&](Connection& c) -> Result<void> {
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      return execute_cached(c, fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES (?1, ?2, ?3)", *side),
                            {device, static_cast<int64_t>(n), text});
    });
    ASSERT_TRUE(r) << r.error().text();
  }
};

TEST_F(SnapshotChainsTest, ACopyMustAgreeWithTheChainsHeldHere) {
  struct Case {
    const char* what;
    std::map<std::string, Cursor, std::less<>> cursors;
    std::string error;  // empty: accepted
  };
  const std::string never_wrote = "The copy from the box says this device wrote lines it never wrote.";
  const std::string fork_b = "The copy from the box disagrees with the lines of device dev-b here (a fork).";
  const std::string fork_c = "The copy from the box disagrees with the lines of device dev-c here (a fork).";
  // A peer at another line passes even with a strange hash, since no line is held at 6 to compare
  // with. In the case with two cursors dev-b passes first and dev-c is refused, so the check must
  // go on past a device that agrees.
  const Case cases[] = {
      {"this device up to the line it made", {{"dev-a", {3, "a3"}}}, ""},
      {"this device above the line it made", {{"dev-a", {4, "a4"}}}, never_wrote},
      {"a peer at its held line", {{"dev-b", {5, "b5"}}}, ""},
      {"a peer at its held line with another hash", {{"dev-b", {5, "bX"}}}, fork_b},
      {"a peer at another line only", {{"dev-b", {6, "bX"}}}, ""},
      {"a waiting line with the cursor's hash", {{"dev-c", {2, "c2"}}}, ""},
      {"a waiting line with another hash", {{"dev-b", {6, "b6"}}, {"dev-c", {2, "cX"}}}, fork_c},
      {"a waiting line that does not read", {{"dev-c", {3, "cX"}}}, ""},
  };
  // Set up once for all cases, as the check writes nothing.
  exec("INSERT INTO main.sync_peer (device, n, hash) VALUES ('dev-a', 3, 'a3'), ('dev-b', 5, 'b5')");
  hold_text("dev-c", 3, "not a line");
  hold_line("dev-c", 2, "c2");
  for (const auto& c : cases) {
    auto r = check(c.cursors);
    // The continue matters: an accepted result has no error for the lines below to read.
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().text();
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().code, ErrorCode::Refused) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
  }
}

TEST_F(SnapshotChainsTest, ADeviceThatMadeNoLineHasNoneInACopy) {
  // Without a peer row this device counts as having made 0 lines, so a cursor at 1 is already too
  // high.
  auto r = check({{"dev-a", {1, "a1"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fix, "Nothing was changed. A copied device must start with a new device id.");
  EXPECT_TRUE(check({{"dev-a", {0, ""}}})) << "a cursor at 0 claims no line";
}

}  // namespace
}  // namespace tw::core::sync
