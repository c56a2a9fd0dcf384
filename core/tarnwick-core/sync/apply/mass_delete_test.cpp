// The mass-delete counting on a real engine: which entries a line's ops drop, the two rules
// that make a mass delete, the per-device 24-hour count of deleted entries and the pause record.
#include "core/tarnwick-core/sync/apply/mass_delete.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/hlc.h"
#include "core/tarnwick-core/e2e/line_keys_test_support.h"
#include "core/tarnwick-core/sync/apply/dropped_entries_test_support.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/sync_records_json.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// A fixed time in place of the real clock, so the window cases can sit exactly one millisecond
// inside or outside a day.
constexpr int64_t kDropNow = 1'700'000'000'000;

// The second argument stays 0 and the device stays dev-b, so two clocks made here differ only by
// their milliseconds, and equal milliseconds give the equal clock that one case below needs.
std::string drop_clock(int64_t ms) { return schema::format_hlc(ms, 0, "dev-b"); }

// Runs the counting as device dev-a would while it pulls lines that dev-b wrote. The helpers turn
// a failed Result into a test failure, so the test bodies can compare plain values.
class MassDeleteTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    // The tests write rows straight into main.sync_state and main.sync_e2e_parked, so the sync
    // tables must exist before a body runs. A fatal failure here keeps the body from running at
    // all.
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
  }

  // Collection `id` here with `live` entries "{id}-{i}" and one trashed entry.
  void collection_here(const std::string& id, int live) {
    // The clock is one second before kDropNow: a collection put at kDropNow is then a later
    // incarnation, one at kDropNow - 1000 the same and one at kDropNow - 2000 an earlier one. The
    // trashed entry must never show up among the dropped ones.
    drop_test::make_collection_with_entries(engine(), id, live, 1, drop_clock(kDropNow - 1000));
  }

  // When the check fails, with_writer records the failure but returns only from itself, so the
  // caller still gets a default verdict and goes on.
  MassDeleteVerdict check(const DroppedEntries& dropped) {
    MassDeleteVerdict verdict;
    with_writer([&](Writer& w) -> Result<void> {
      auto v = mass_delete_check(w, "dev-b", dropped);
      if (!v) return fail(std::move(v.error()));
      verdict = std::move(*v);
      return {};
    });
    return verdict;
  }

  // Runs `body` with a pull's writer whose time is `now`, inside one write transaction.
  template <class F>
  void with_writer(F&& body, int64_t now = kDropNow) {
    // The writer is opened on the transaction's connection and ends with the lambda, so a body
    // must copy or move its results out and keep no reference to the writer.
    auto r = engine().write([&](Connection& c) -> Result<void> {
      const Actor sender = Actor::user("dev-b");
      auto writer = Writer::open(c, sender, std::string("sync"), "dev-a", 7);
      if (!writer) return fail(std::move(writer.error()));
      // Set before the body runs, because mass_delete_check is given no time of its own. With the
      // real clock, a count stored relative to kDropNow would long have expired.
      writer->at = now;
      return body(*writer);
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // What dev-b's held lines from_n through to_n drop, gathered in a pull of the base "base-1".
  DroppedEntries dropped_by_lines(LineKeys* keys, uint64_t from_n, uint64_t to_n) {
    // The context points at the writer and at a report that live only inside the lambda, so only
    // the gathered entries are moved out. `keys` may be null, which stands for a device without a
    // key ring.
    DroppedEntries dropped;
    with_writer([&](Writer& w) -> Result<void> {
      PullReport report;
      PullApplyContext context;
      context.writer = &w;
      context.report = &report;
      context.device_id = "dev-a";
      // A sealed line in a test has to be sealed for this same base name, as the last test does.
      context.base = "base-1";
      auto d = entries_dropped_by_lines(context, keys, "dev-b", from_n, to_n);
      if (!d) return fail(std::move(d.error()));
      dropped = std::move(*d);
      return {};
    });
    return dropped;
  }

  // A missing key and a failed read both come back as nullopt, the latter with a recorded failure.
  // EXPECT is used because ASSERT cannot return from a function that yields a value.
  std::optional<std::string> state(SyncStateKey key) {
    auto r = engine().read([&](Connection& c) { return sync_state_get(c, key); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::nullopt);
  }
};

// One collection with three live entries serves all cases, so each case also relies on the count
// before it having left the tables unchanged.
TEST_F(MassDeleteTest, ALaterCollectionIncarnationDropsTheLiveEntriesTheLineDoesNotBringBack) {
  collection_here("c1", 3);
  const std::string later = drop_clock(kDropNow);
  const std::string same = drop_clock(kDropNow - 1000);
  // The default of `first` reads `dropped`, so `dropped` must stay declared before it. Only the
  // case that drops entries and puts them all back sets it by hand.
  struct Case {
    const char* what;
    std::vector<SyncOp> ops;
    std::vector<std::string> dropped;
    // The line counts as one that dropped entries once its collection put dropped any, even
    // when its later entry puts bring them all back.
    bool first = !dropped.empty();
  };
  // Order inside a line matters. A collection put followed by puts of c1-0 and c1-2 first drops
  // all three entries and then takes two back, leaving c1-1; an entry put standing before the
  // collection put saves nothing, so all three stay dropped.
  const Case cases[] = {
      {"later creation clock", {drop_test::collection_put_created("c1", later)}, {"c1-0", "c1-1", "c1-2"}},
      {"equal creation clock", {drop_test::collection_put_created("c1", same)}, {}},
      {"earlier creation clock", {drop_test::collection_put_created("c1", drop_clock(kDropNow - 2000))}, {}},
      {"no creation clock", {drop_test::collection_put_created("c1", std::nullopt)}, {}},
      {"collection not here", {drop_test::collection_put_created("c9", later)}, {}},
      {"entries put after it", {drop_test::collection_put_created("c1", later), drop_test::entry_put_back("c1-0"), drop_test::entry_put_back("c1-2")},
       {"c1-1"}},
      {"entries put before it still count", {drop_test::entry_put_back("c1-0"), drop_test::collection_put_created("c1", later)},
       {"c1-0", "c1-1", "c1-2"}},
      {"all put again", {drop_test::collection_put_created("c1", later), drop_test::entry_put_back("c1-0"), drop_test::entry_put_back("c1-1"),
                         drop_test::entry_put_back("c1-2")}, {}, true},
      {"other ops", {SyncDel{"collection", "c1"}, SyncDel{"entry", "c1-0"}}, {}},
  };
  for (const Case& c : cases) {
    // The counting adds to what it is handed, so each case starts from an empty one.
    DroppedEntries dropped;
    with_writer([&](Writer& w) { return entries_dropped_by_line(w, 7, c.ops, dropped); });
    std::vector<std::string> ids;
    // The entries come out sorted by id, which is why the expected lists are written in that
    // order.
    for (const auto& [id, collection] : dropped.entries) {
      ids.push_back(id);
      EXPECT_EQ(collection, "c1") << c.what;
    }
    EXPECT_EQ(ids, c.dropped) << c.what;
    EXPECT_EQ(dropped.first, c.first ? std::optional<uint64_t>(7) : std::nullopt) << c.what;
  }
}

TEST_F(MassDeleteTest, TheFirstDroppingLineStaysFirstAcrossLines) {
  collection_here("c1", 2);
  collection_here("c2", 0);
  DroppedEntries dropped;
  with_writer([&](Writer& w) -> Result<void> {
    // A collection without live entries drops nothing, so line 4 is not the first.
    const std::vector<SyncOp> line4{drop_test::collection_put_created("c2", drop_clock(kDropNow))};
    const std::vector<SyncOp> line5{drop_test::collection_put_created("c1", drop_clock(kDropNow))};
    const std::vector<SyncOp> line6{drop_test::collection_put_created("c1", drop_clock(kDropNow + 1))};
    // The first element fixes the pair type for the braced ones after it. The ops go by pointer,
    // so the vectors are not copied.
    for (auto [n, ops] : {std::pair{4, &line4}, {5, &line5}, {6, &line6}}) {
      if (auto r = entries_dropped_by_line(w, static_cast<uint64_t>(n), *ops, dropped); !r) return r;
    }
    return {};
  });
  EXPECT_EQ(dropped.first, std::optional<uint64_t>(5));
  EXPECT_EQ(dropped.entries.size(), 2u);
}

// `per_collection` dropped entries in each of the named collections (ids need not exist).
DroppedEntries dropped_in(std::initializer_list<std::pair<const char*, int>> per_collection) {
  // The ids take the collection's name as prefix, so they never collide across collections: {"f",
  // 6} gives f-x0 to f-x5.
  DroppedEntries out;
  for (auto [collection, count] : per_collection) {
    for (int i = 0; i < count; ++i) out.entries.emplace(fmt::format("{}-x{}", collection, i), collection);
  }
  // Keeps the rule that `first` is set once something was dropped; the number itself plays no part
  // in the verdicts tested.
  if (!out.entries.empty()) out.first = 1;
  return out;
}

// Five collections of 9 and one of 6 make 51, and with one of 5 they make 50. No collection
// reaches ten entries, so the rule for a single collection stays out of the way and only the total
// decides.
TEST_F(MassDeleteTest, MoreThanFiftyEntriesWithTheRecentDeletesMakeAMassDelete) {
  struct Case {
    const char* what;
    DroppedEntries dropped;
    std::optional<std::string> recent;  // the stored "dels:dev-b"
    bool mass;
  };
  // One recent delete lifts 50 to 51, just over the limit.
  const std::string in_window = fmt::format("{}:1", kDropNow - 1000);
  // One millisecond past the day. Were its 30 still counted, the total would be 80 and the case
  // would wrongly be a mass delete.
  const std::string expired = fmt::format("{}:30", kDropNow - 86'400'001);
  const Case cases[] = {
      {"51 spread thin", dropped_in({{"a", 9}, {"b", 9}, {"c", 9}, {"d", 9}, {"e", 9}, {"f", 6}}), std::nullopt, true},
      {"50 spread thin", dropped_in({{"a", 9}, {"b", 9}, {"c", 9}, {"d", 9}, {"e", 9}, {"f", 5}}), std::nullopt, false},
      {"50 and one recent", dropped_in({{"a", 9}, {"b", 9}, {"c", 9}, {"d", 9}, {"e", 9}, {"f", 5}}), in_window, true},
      {"50 and an expired count", dropped_in({{"a", 9}, {"b", 9}, {"c", 9}, {"d", 9}, {"e", 9}, {"f", 5}}), expired,
       false},
      {"none", DroppedEntries{}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The stored count outlives a case, so it is cleared before the next one.
    exec("DELETE FROM main.sync_state WHERE key = 'dels:dev-b'");
    if (c.recent) exec(fmt::format("INSERT INTO main.sync_state VALUES ('dels:dev-b', '{}')", *c.recent));
    const MassDeleteVerdict verdict = check(c.dropped);
    EXPECT_EQ(verdict.mass_delete, c.mass) << c.what;
    // The detail covers just the entries dropped now: for 50 and one recent it adds up to 50,
    // although 51 decided the verdict. It is filled in when the verdict is no mass delete, too.
    uint64_t counted = 0;
    for (const auto& [collection, n] : verdict.detail) counted += n;
    EXPECT_EQ(counted, c.dropped.entries.size()) << c.what;
  }
}

TEST_F(MassDeleteTest, TenEntriesOfOneCollectionAreAMassDeleteWhenAboveATenthOfItsLiveEntries) {
  // Each collection also holds a trashed entry. If that counted, c99 would have 100 entries and
  // ten of them would no longer be above a tenth.
  collection_here("c99", 99);
  collection_here("c100", 100);
  collection_here("c89", 89);
  struct Case {
    const char* what;
    DroppedEntries dropped;
    bool mass;
  };
  // Ten of 99 is above a tenth, as 10 x 10 = 100 exceeds 99, while ten of 100 is exactly a tenth
  // and passes. Nine of 89 is above a tenth but fewer than ten. A collection not here has no live
  // entries, so ten exceed its share. The totals stay at 20 or less, far from the other rule.
  const Case cases[] = {
      {"10 of 99", dropped_in({{"c99", 10}}), true},
      {"10 of 100", dropped_in({{"c100", 10}}), false},
      {"9 of 89", dropped_in({{"c89", 9}}), false},
      {"10 of 100 beside 10 of 99", dropped_in({{"c100", 10}, {"c99", 10}}), true},
      {"10 of a collection not here", dropped_in({{"gone", 10}}), true},
  };
  for (const Case& c : cases) {
    const MassDeleteVerdict verdict = check(c.dropped);
    EXPECT_EQ(verdict.mass_delete, c.mass) << c.what;
  }
}

TEST_F(MassDeleteTest, TheRecentDeletesCountHoldsForOneDayInclusive) {
  constexpr int64_t kStart = kDropNow;
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    int64_t now;
    uint64_t count;
  };
  // The stored text is the window's start, a colon and the count. A start that is no number reads
  // as 0, so "soon:7" still counts at 86,400,000 and is long expired at kStart. The earliest start
  // is there because subtracting it from the current time would not fit in 64 bits.
  const Case cases[] = {
      {"absent", std::nullopt, kStart, 0},
      {"read 86,400,000 ms later", fmt::format("{}:7", kStart), kStart + 86'400'000, 7},
      {"read 86,400,001 ms later", fmt::format("{}:7", kStart), kStart + 86'400'001, 0},
      {"a start in the future", fmt::format("{}:7", kStart), kStart - 5'000'000'000, 7},
      {"signed start", fmt::format("+{}:+7", kStart), kStart, 7},
      {"no colon", "7", kStart, 0},
      {"count not a number", fmt::format("{}:seven", kStart), kStart, 0},
      {"start not a number reads as 1970", "soon:7", kStart, 0},
      {"start not a number, read in 1970", "soon:7", 86'400'000, 7},
      {"a clock before 1970 reads as 1970", "-100:7", -5, 7},
      {"the earliest start", "-9223372036854775808:7", kStart, 0},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM main.sync_state WHERE key = 'dels:dev-b'");
    if (c.stored) exec(fmt::format("INSERT INTO main.sync_state VALUES ('dels:dev-b', '{}')", *c.stored));
    auto count = engine().read([&](Connection& conn) { return recent_deletes_count(conn, "dev-b", c.now); });
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(*count, c.count) << c.what;
  }
}

TEST_F(MassDeleteTest, AddingRecentDeletesKeepsALiveWindowAndStartsAFreshOne) {
  // One second before the time of the add, so the written text shows whether the old start was
  // kept or a fresh one begun.
  constexpr int64_t kStart = kDropNow - 1000;
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    uint64_t added;
    std::string written;
  };
  // Inside the window the start stays and the counts add up, 7 + 5 = 12; past it the start becomes
  // the current time and the count just the 5 added. An unreadable count is taken as 0 but keeps
  // its start, whereas an unreadable start counts as expired.
  const Case cases[] = {
      {"absent", std::nullopt, 3, fmt::format("{}:3", kDropNow)},
      {"no colon", "7", 3, fmt::format("{}:3", kDropNow)},
      {"count not a number", fmt::format("{}:x", kStart), 3, fmt::format("{}:3", kStart)},
      {"within the window", fmt::format("{}:7", kStart), 5, fmt::format("{}:12", kStart)},
      {"window passed", fmt::format("{}:7", kDropNow - 86'400'001), 5, fmt::format("{}:5", kDropNow)},
      {"start not a number", "soon:7", 3, fmt::format("{}:3", kDropNow)},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM main.sync_state WHERE key = 'dels:dev-b'");
    if (c.stored) exec(fmt::format("INSERT INTO main.sync_state VALUES ('dels:dev-b', '{}')", *c.stored));
    auto r = engine().write([&](Connection& conn) { return add_recent_deletes(conn, "dev-b", c.added, kDropNow); });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(state(recent_deletes_key("dev-b")), c.written) << c.what;
  }
}

TEST_F(MassDeleteTest, APauseOfTheSameDeviceIsReplacedWhole) {
  // dev-b is put again after dev-c. Its first range, count and detail must leave no trace, and it
  // must still be listed ahead of dev-c.
  auto r = engine().write([](Connection& c) -> Result<void> {
    if (auto x = sync_pause_put(c, "dev-b", 1, 2, 3, {{"a", 3}}); !x) return x;
    if (auto x = sync_pause_put(c, "dev-c", 4, 4, 1, {{"z", 1}}); !x) return x;
    // The quote in the collection id checks that the detail is escaped as JSON.
    return sync_pause_put(c, "dev-b", 10, 20, 30, {{"c\"1", 2}, {"c2", 28}});
  });
  ASSERT_TRUE(r) << r.error().text();
  auto list = engine().read([](Connection& c) { return sync_pause_list(c); });
  ASSERT_TRUE(list) << list.error().text();
  const std::vector<PauseRow> expected{{"dev-b", 10, 20, 30, R"({"c\"1":2,"c2":28})"}, {"dev-c", 4, 4, 1, R"({"z":1})"}};
  EXPECT_EQ(*list, expected);
  // These spellings are stored in the database, and the tests above write "dels:dev-b" by hand, so
  // a changed key would part them from the code.
  EXPECT_EQ(parked_ok_key("dev-b", 25).text(), "parked_ok:dev-b:25");
  EXPECT_EQ(approved_key("dev-b").text(), "approved:dev-b");
  EXPECT_EQ(recent_deletes_key("dev-b").text(), "dels:dev-b");
}

std::string waiting_line(uint64_t n, std::vector<SyncOp> ops) {
  return write_line_json(drop_test::waiting_line("dev-b", n, std::move(ops), drop_clock(kDropNow)).line);
}

TEST_F(MassDeleteTest, TheHeldRangeIsGatheredFromTheInboxAndTheParkedLinesUpToTheFirstGap) {
  collection_here("c1", 3);
  collection_here("c2", 2);
  collection_here("c3", 4);
  auto side = engine().read([](Connection& c) { return open_side(c); });
  ASSERT_TRUE(side) << side.error().text();
  const std::string later = drop_clock(kDropNow);
  auto insert = [&](std::string_view table, uint64_t n, const std::string& text) {
    // The parked table takes an extra `at` value that the inbox insert does not have.
    const bool parked = table == "main.sync_e2e_parked";
    exec(fmt::format("INSERT INTO {} (device, n, line{}) VALUES ('dev-b', {}, {}{})", table, parked ? ", at" : "", n,
                     drop_test::sql_quoted(text), parked ? ", 0" : ""));
  };
  const std::string inbox = fmt::format("{}.sync_inbox", *side);
  insert(inbox, 10, waiting_line(10, {drop_test::entry_put_back("c1-0")}));
  insert(inbox, 11, waiting_line(11, {drop_test::collection_put_created("c1", later), drop_test::entry_put_back("c1-1")}));
  insert(inbox, 12, "not a line");
  insert("main.sync_e2e_parked", 13, waiting_line(13, {drop_test::collection_put_created("c2", later)}));
  insert(inbox, 15, waiting_line(15, {drop_test::collection_put_created("c3", later)}));  // after the gap at 14

  const DroppedEntries dropped = dropped_by_lines(nullptr, 10, 20);
  EXPECT_EQ(dropped.first, std::optional<uint64_t>(11));
  const std::map<std::string, std::string, std::less<>> expected{
      {"c1-0", "c1"}, {"c1-2", "c1"}, {"c2-0", "c2"}, {"c2-1", "c2"}};
  EXPECT_EQ(dropped.entries, expected);
}

TEST_F(MassDeleteTest, ALongHeldRangeIsGatheredPastEachRunOfReadLines) {
  // The inbox is read a run of lines at a time: a kept-aside line between two runs' worth of
  // waiting lines, and a dropping line after it, must both count.
  collection_here("c1", 3);
  collection_here("c2", 2);
  auto side = engine().read([](Connection& c) { return open_side(c); });
  ASSERT_TRUE(side) << side.error().text();
  const std::string later = drop_clock(kDropNow);
  std::string rows;
  // These lines put only an entry that no collection here holds, so they fill the range without
  // changing the result, and `first` must be 300.
  for (uint64_t n = 1; n <= 299; ++n) {
    if (!rows.empty()) rows += ',';
    rows += fmt::format("('dev-b', {}, {})", n, drop_test::sql_quoted(waiting_line(n, {drop_test::entry_put_back("x")})));
  }
  exec(fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES {}", *side, rows));
  exec(fmt::format("INSERT INTO main.sync_e2e_parked (device, n, line, at) VALUES ('dev-b', 300, {}, 0)",
                   drop_test::sql_quoted(waiting_line(300, {drop_test::collection_put_created("c1", later)}))));
  exec(fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES ('dev-b', 301, {})", *side,
                   drop_test::sql_quoted(waiting_line(301, {drop_test::collection_put_created("c2", later)}))));

  const DroppedEntries dropped = dropped_by_lines(nullptr, 1, 400);
  EXPECT_EQ(dropped.first, std::optional<uint64_t>(300));
  const std::map<std::string, std::string, std::less<>> expected{
      {"c1-0", "c1"}, {"c1-1", "c1"}, {"c1-2", "c1"}, {"c2-0", "c2"}, {"c2-1", "c2"}};
  EXPECT_EQ(dropped.entries, expected);
}

TEST_F(MassDeleteTest, ASealedHeldLineCountsOnlyWhenItsKeyIsAtHand) {
  collection_here("c1", 3);
  collection_here("c2", 2);
  auto side = engine().read([](Connection& c) { return open_side(c); });
  ASSERT_TRUE(side) << side.error().text();
  line_test::RingLineKeys keys;
  keys.ring = line_test::ring_with_units({});
  // Line 1 is sealed under its collection's unit key; line 2 is plain.
  drop_test::WaitingLine sealed =
      drop_test::waiting_line("dev-b", 1, {drop_test::collection_put_created("c1", drop_clock(kDropNow))},
                              drop_clock(kDropNow));
  // Sealed for the same base, device and line number that dropped_by_lines reads it under. Both
  // the call and the seal it yields are checked, since a call without an error may still give no
  // seal.
  auto seal = seal_line(keys, "base-1", "dev-b", 1, UnitRef{UnitKind::Collection, "c1"}, sealed.line.body);
  ASSERT_TRUE(seal && *seal);
  sealed.line.body = sealed_line_body(sealed.body, **seal);
  const std::string plain = waiting_line(2, {drop_test::collection_put_created("c2", drop_clock(kDropNow))});
  for (auto [n, text] : {std::pair{1, write_line_json(sealed.line)}, {2, plain}}) {
    exec(fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES ('dev-b', {}, {})", *side, n,
                     drop_test::sql_quoted(text)));
  }
  struct Case {
    const char* what;
    LineKeys* keys;
    size_t dropped;
    uint64_t first;
  };
  const Case cases[] = {{"key at hand", &keys, 5, 1}, {"no key ring", nullptr, 2, 2}};
  for (const Case& c : cases) {
    const DroppedEntries dropped = dropped_by_lines(c.keys, 1, 2);
    EXPECT_EQ(dropped.entries.size(), c.dropped) << c.what;
    EXPECT_EQ(dropped.first, std::optional<uint64_t>(c.first)) << c.what;
  }
}

}  // namespace
}  // namespace tw::core::sync
