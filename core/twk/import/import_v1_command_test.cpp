// The chunked apply of the import's commands on a real engine: change groups of 500, the replay
// of a failed chunk one command at a time with its refusals counted, and the shown seconds.
#include "core/twk/import/import_v1_command.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>
#include <string>

#include "core/importer/walk/convert_walk.h"
#include "core/tarnwick-core/commands/tag_commands.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/twk/import/v1_commands_test_support.h"

namespace tw::cli {
namespace {

// Runs apply_import_commands on a fresh engine inside the test process and judges it twice: by the
// counts it returns and by the change groups left in the log table. tag_commands supplies as many
// valid commands as a test asks for, with distinct ids, and group_sizes reads the log back as one
// size per group. A test spoils a command or adds one to provoke a refusal.
std::vector<core::Command> tag_commands(size_t n) {
  std::vector<core::Command> out;
  for (size_t i = 0; i < n; ++i) {
    core::CreateTag tag;
    tag.id = fmt::format("tag{:05}", i);
    tag.name = fmt::format("name {}", i);
    out.emplace_back(std::move(tag));
  }
  return out;
}

// Group id -> lines, in the order of the log.
std::vector<size_t> group_sizes(core::Engine& engine) {
  auto sizes = engine.read([](core::Connection& conn) -> Result<std::vector<size_t>> {
    // The group ids themselves give no order, so the smallest seq of each group puts the groups in
    // the order they were written.
    auto st = core::prepare_sql(conn, "SELECT COUNT(*) FROM log GROUP BY group_id ORDER BY MIN(seq)");
    if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
    auto rows = core::query_rows(*st, core::Params{}, core::column<int64_t>(0));
    if (!rows) return fail(EngineError::make(ErrorCode::Storage, rows.error().text, ""));
    return std::vector<size_t>(rows->begin(), rows->end());
  });
  EXPECT_TRUE(sizes.has_value());
  return sizes ? *sizes : std::vector<size_t>{};
}

class ImportApply : public V1FreshEngineTest {
 protected:
  core::Actor actor() const { return importer::v1_import_actor(engine_->device_id(), "import-id"); }
};

TEST_F(ImportApply, ThousandAndOneCommandsMakeThreeGroups) {
  const ImportApplyCounts counts = apply_import_commands(*engine_, actor(), tag_commands(1001));
  EXPECT_EQ(counts.applied, 1001U);
  EXPECT_TRUE(counts.refused.empty());
  EXPECT_EQ(group_sizes(*engine_), (std::vector<size_t>{500, 500, 1}));
}

TEST_F(ImportApply, FailedChunkIsReplayedOneByOneAndRefusalsCounted) {
  std::vector<core::Command> commands = tag_commands(500);
  // One bad command fails the whole chunk of 500, so none of it stays from the first try. The
  // replay then makes 499 groups of one line each and counts one refusal.
  std::get<core::CreateTag>(commands[17]).name = "";  // a tag needs a name
  const ImportApplyCounts counts = apply_import_commands(*engine_, actor(), commands);
  EXPECT_EQ(counts.applied, 499U);
  ASSERT_EQ(counts.refused.size(), 1U);
  EXPECT_EQ(counts.refused.begin()->second, 1U);
  EXPECT_TRUE(counts.refused.begin()->first.starts_with("createTag ")) << counts.refused.begin()->first;
  const std::vector<size_t> sizes = group_sizes(*engine_);
  EXPECT_EQ(sizes.size(), 499U);
  EXPECT_EQ(std::set<size_t>(sizes.begin(), sizes.end()), std::set<size_t>{1});
}

TEST_F(ImportApply, RefusalsAreCountedUnderTheirOpAndCode) {
  std::vector<core::Command> commands = tag_commands(3);
  // The command parses without error; only applying it can find that the entry does not exist.
  auto update = core::command_from_text(R"({"op":"updateEntry","id":"no-such-entry","title":"x"})");
  ASSERT_TRUE(update) << update.error().text();
  commands.push_back(std::move(*update));
  const ImportApplyCounts counts = apply_import_commands(*engine_, actor(), commands);
  EXPECT_EQ(counts.applied, 3U);
  EXPECT_EQ(counts.refused, (std::map<std::string, uint64_t, std::less<>>{{"updateEntry notFound", 1}}));
}

TEST_F(ImportApply, NoCommandsApplyNothing) {
  const ImportApplyCounts counts = apply_import_commands(*engine_, actor(), {});
  EXPECT_EQ(counts.applied, 0U);
  EXPECT_TRUE(group_sizes(*engine_).empty());
}

TEST(ImportSeconds, TenthsRoundHalfAwayFromZero) {
  // 0.25 is 2.5 tenths and rounds to 3, giving 0.3, where rounding half to even would give 0.2.
  // 0.04 is 0.4 tenths and falls to 0.
  const std::vector<std::pair<double, double>> cases = {{0.05, 0.1}, {0.04, 0.0}, {3.0, 3.0}, {12.34, 12.3}, {0.25, 0.3}};
  for (const auto& [in, want] : cases) EXPECT_DOUBLE_EQ(tenths_of_seconds(in), want) << in;
}

}  // namespace
}  // namespace tw::cli
