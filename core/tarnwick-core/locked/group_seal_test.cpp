#include "core/tarnwick-core/locked/group_seal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/locked/locked_test_support.h"

namespace tw::core {
namespace {

using namespace locked_test;

// A folder's marks as a seal, a cut and a take-back leave them: main's mark, locked's mark, and
// whether main keeps the seal's record.
struct SealMarks {
  const char* what;
  std::optional<std::string> main_mark;
  std::optional<std::string> locked_mark;
  bool record = false;
  bool settled = false;
};

void put_seal_mark(Connection& c, std::string_view schema, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  exec(c, fmt::format("INSERT INTO {}.meta (key, value) VALUES ('{}', '{}')", schema, key, *value));
}

// The one-read check says settled exactly when the take-back's own reads find no unsealed group
// and no record: every mix of the marks, including the ones a cut leaves (main's mark and record
// without locked's) and a group that was whole but whose record was not yet dropped.
TEST(GroupSeal, SettledExactlyWhenTheTakeBackFindsNothingToDo) {
  const std::vector<SealMarks> cases = {
      {"a folder that never sealed", std::nullopt, std::nullopt, false, true},
      {"both files name the same group", "g1", "g1", false, true},
      {"only locked names a group", std::nullopt, "g1", false, true},
      {"cut between the two commits", "g2", "g1", true, false},
      {"cut before locked ever sealed", "g1", std::nullopt, true, false},
      {"whole, its record not yet dropped", "g1", "g1", true, false},
      {"marks differ without a record", "g2", "g1", false, false},
      {"main's mark without locked's, no record", "g1", std::nullopt, false, false},
      {"a record alone", std::nullopt, std::nullopt, true, false},
      {"marks that differ only in case", "G1", "g1", false, false},
  };
  for (const SealMarks& c : cases) {
    SCOPED_TRACE(c.what);
    LockedSandbox box;
    const fs::path folder = box.chosen_folder();
    Connection m = main_db_with_locked(folder, key_of(1));
    put_seal_mark(m, "main", kLockedGroupKey, c.main_mark);
    put_seal_mark(m, "locked", kLockedGroupKey, c.locked_mark);
    put_seal_mark(m, "main", kLockedGroupMainRowsKey, c.record ? std::optional<std::string>(R"({"group":"g","lines":[]})")
                                                          : std::nullopt);

    auto settled = group_seal_settled(m);
    ASSERT_TRUE(settled) << settled.error().text();
    EXPECT_EQ(*settled, c.settled);
    auto unsealed = unsealed_group(m);
    ASSERT_TRUE(unsealed);
    auto kept = seal_record_kept(m);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*settled, !unsealed->has_value() && !*kept) << "the check and the take-back's reads agree";
    EXPECT_FALSE(m.in_transaction());
  }
}

}  // namespace
}  // namespace tw::core
