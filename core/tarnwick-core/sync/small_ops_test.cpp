/*
 * Tests the cursor, stop reason and stored line helpers with tables of cases, and
 * apply_with_fresh_clocks with a real writer from the WriteTest fixture. Most of the clock tests
 * pass an applier that only notes the command clock in a shared list, which the test then compares
 * with the clocks it expects. One test passes the real applier instead and reads the stored row
 * back. The shared list has to be cleared before a run whose stamps are checked.
 */
#include "core/tarnwick-core/sync/small_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/hlc.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/write_test_support.h"

namespace tw::core::write_test {
namespace {

TEST(SyncSmallSteps, CursorsAreAheadOnlyWhereANumberIsAboveTheOther) {
  struct AheadCase {
    const char* name;
    sync::DeviceNumbers a;
    sync::DeviceNumbers b;
    bool ahead;
  };
  // One device ahead is enough: A at 3 against 4 is behind, but B at 5 against 4 makes the answer
  // true. The top of the range pair differs by one, a difference that a comparison through double
  // would lose.
  const std::vector<AheadCase> cases = {
      {"empty a", {}, {{"A", 3}}, false},
      {"zero against nothing", {{"A", 0}}, {}, false},
      {"one against nothing", {{"A", 1}}, {}, true},
      {"equal", {{"A", 4}, {"B", 2}}, {{"A", 4}, {"B", 2}}, false},
      {"behind", {{"A", 3}}, {{"A", 4}}, false},
      {"one device ahead", {{"A", 3}, {"B", 5}}, {{"A", 4}, {"B", 4}}, true},
      {"device missing from b", {{"A", 4}, {"C", 1}}, {{"A", 4}}, true},
      {"b has more devices", {{"A", 4}}, {{"A", 4}, {"B", 9}}, false},
      {"top of the range", {{"A", UINT64_MAX}}, {{"A", UINT64_MAX - 1}}, true},
  };
  for (const AheadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cursors_ahead(c.a, c.b), c.ahead);
  }
}

TEST(SyncSmallSteps, OnlyTheExactWordSaysASnapshotIsRequired) {
  // The bool is the expected answer, false for the exact word alone. A change of letter case, a
  // trailing space and the empty text all count as some other reason.
  for (const auto& [halted, other] : std::vector<std::pair<std::string_view, bool>>{
           {"snapshotRequired", false}, {"", true}, {"snapshotrequired", true}, {"SNAPSHOTREQUIRED", true},
           {"fork", true}, {"snapshotRequired ", true}}) {
    SCOPED_TRACE(halted);
    EXPECT_EQ(halt_is_not_snapshot_required(halted), other);
  }
}

TEST(SyncSmallSteps, StoredLinesReadBackOrGiveNothing) {
  // The two 64-letter values differ, so the checks below show that the second is the one compared
  // as the line's hash.
  sync::Line line{"A", 3, std::string(64, 'a'), std::string(64, 'b'), "c2ln", "{}"};
  auto back = read_stored_line(sync::write_line_json(line));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, line);
  EXPECT_FALSE(line_hash_differs(std::string(64, 'b'), *back));
  EXPECT_TRUE(line_hash_differs(std::string(64, 'B'), *back));
  EXPECT_TRUE(line_hash_differs("", *back));
  // Empty text, cut-off JSON, an array where an object belongs, and an object with a numeric
  // device and no other member.
  for (std::string_view bad : {"", "{", "[]", "{\"device\":1}"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read_stored_line(bad), std::nullopt);
  }
}

// What each applied change saw: the command clock it was stamped with.
std::vector<std::string>& fresh_clock_stamps() {
  // RowChangeApplier is a plain function pointer and cannot capture, so the stamps pass through
  // this static list. It outlives each test, and leftovers would spoil the counts of the next.
  static std::vector<std::string> stamps;
  return stamps;
}

Result<void> note_fresh_clock_stamp(Writer& writer, RowChange) {
  fresh_clock_stamps().push_back(writer.hlc);
  return {};
}

// Notes the stamp before it fails, so the refused change is counted too. The failure depends on
// the list's size, so the list must start empty.
Result<void> refuse_second_fresh_clock_change(Writer& writer, RowChange) {
  fresh_clock_stamps().push_back(writer.hlc);
  if (fresh_clock_stamps().size() == 2) return fail(EngineError::make(ErrorCode::Invalid, "no", "fix"));
  return {};
}

class FreshClocks : public WriteTest {
 protected:
  // Copies one sample row and gives each copy its own id and name: three changes get the ids T10,
  // T11 and T12.
  std::vector<RowChange> tag_changes(int n) {
    std::vector<RowChange> out;
    for (int i = 0; i < n; ++i) {
      TagRow tag = row_test::row_of<TagRow>(row_test::kParentTag);
      tag.id = "T" + std::to_string(i + 10);
      tag.name = "tag " + std::to_string(i);
      out.push_back(put_tag_change(std::move(tag)));
    }
    return out;
  }
};

TEST_F(FreshClocks, AFloorAheadOfTheWriterStampsEveryChangeAfterTheFloor) {
  start();
  fresh_clock_stamps().clear();
  // Far above the `now` of 1000 passed below, so the new clocks keep the floor's milliseconds and
  // only the counter rises, from 5 to 6, 7 and 8. The device part becomes kDevice, not the floor's
  // "other".
  const int64_t far = 4'000'000'000'000;
  const std::string floor = schema::format_hlc(far, 5, "other");
  auto r = apply_with_fresh_clocks(w(), tag_changes(3), floor, kDevice, 1000, note_fresh_clock_stamp);
  ASSERT_TRUE(r) << r.error().text();
  const std::vector<std::string> want = {schema::format_hlc(far, 6, kDevice), schema::format_hlc(far, 7, kDevice),
                                         schema::format_hlc(far, 8, kDevice)};
  EXPECT_EQ(fresh_clock_stamps(), want);
  EXPECT_EQ(w().hlc, want.back());
}

TEST_F(FreshClocks, AFloorBehindTheWriterKeepsTheWritersRisingClock) {
  start();
  fresh_clock_stamps().clear();
  const std::string floor = schema::zero_hlc("other");
  ASSERT_TRUE(apply_with_fresh_clocks(w(), tag_changes(2), floor, kDevice, 1000, note_fresh_clock_stamp));
  ASSERT_EQ(fresh_clock_stamps().size(), 2u);
  EXPECT_GT(fresh_clock_stamps()[0], floor);
  EXPECT_GT(fresh_clock_stamps()[1], fresh_clock_stamps()[0]);
  // An unreadable clock becomes 0 here and fails the check.
  EXPECT_GT(schema::hlc_ms(fresh_clock_stamps()[0]).value_or(0), 1000);  // the writer's own clock, not `now`
}

TEST_F(FreshClocks, RealChangesAreStoredWithTheFreshClock) {
  start();
  const std::string floor = schema::format_hlc(4'000'000'000'000, 0, "other");
  // The real applier must store the clock found in the writer: the floor's counter 0 gives 1 in
  // the tag's row.
  ASSERT_TRUE(apply_with_fresh_clocks(w(), tag_changes(1), floor, kDevice, 1000, apply_row_changes));
  EXPECT_EQ(one<std::string>("SELECT hlc FROM main.tag WHERE id = 'T10'"),
            schema::format_hlc(4'000'000'000'000, 1, kDevice));
}

TEST_F(FreshClocks, AnEmptyListLeavesTheWriterAsItWas) {
  start();
  // Copies, because the call works on the same writer. The floor lies far ahead, so a clock taken
  // for an empty list would show as a change.
  const std::string hlc = w().hlc;
  const std::string last = w().last_hlc;
  const std::string floor = schema::format_hlc(4'000'000'000'000, 0, "other");
  ASSERT_TRUE(apply_with_fresh_clocks(w(), {}, floor, kDevice, 1000, note_fresh_clock_stamp));
  EXPECT_EQ(w().hlc, hlc);
  EXPECT_EQ(w().last_hlc, last);
}

TEST_F(FreshClocks, TheFirstFailureEndsTheRun) {
  start();
  fresh_clock_stamps().clear();
  auto r = apply_with_fresh_clocks(w(), tag_changes(3), "", kDevice, 1000, refuse_second_fresh_clock_change);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no");
  // Two stamps for three changes: the second was tried and refused, and the third was not reached.
  EXPECT_EQ(fresh_clock_stamps().size(), 2u);
}

}  // namespace
}  // namespace tw::core::write_test
