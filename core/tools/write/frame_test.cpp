#include "core/tools/write/frame.h"

#include <gtest/gtest.h>

#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::testing;

class WriteToolFrame : public SeededAccountTest {
 protected:
  ToolArgs args_of(std::string_view text) { return ToolArgs{"update_entry", json_of(text)}; }
};

TEST_F(WriteToolFrame, ResolvesTheEntryWithinTheCollectionGivenAndRefusesAMissingEntry) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "update_entry");
  auto found = resolve_entry_args(ctx, args_of(R"({"collection":"Runs","entry":"  Morning run "})"));
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->ref.id, kMorningRun);

  // "Idea" lives in Notes: naming Runs must not find it there.
  EXPECT_FALSE(resolve_entry_args(ctx, args_of(R"({"collection":"Runs","entry":"Idea"})")));
  auto missing = resolve_entry_args(ctx, args_of(R"({"collection":"Runs"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::Invalid);
}

TEST_F(WriteToolFrame, ReadBackShowsTheChangedEntryWithItsValuesAfterTheHeader) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "update_entry");
  auto answer = commit_and_read_back(
      ctx, commands_of({fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Long run"}})", kMorningRun)}),
      kMorningRun);
  ASSERT_TRUE(answer) << answer.error().text();
  std::string text = json::to_text(*answer);
  const std::string group = answer->find("group")->as_string();
  EXPECT_EQ(text.find(R"({"entry":{)"), 0u) << text;
  EXPECT_NE(text.find(R"("title":"Long run")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("values":{"Distance":)"), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format(R"(,"group":"{}","ok":true,"undo":"Call undo with group {} to take this change back."}})",
                                  group, group)),
            std::string::npos)
      << text;
  EXPECT_EQ(answer->find("problems"), nullptr);
}

TEST_F(WriteToolFrame, AFailedReadBackStillAnswersOkWithTheBareId) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "update_entry");
  core::ApplyOutcome outcome;
  outcome.group = "0190aaaa-0000-7000-8000-000000000001";
  json::Value answer = apply_and_read_back(ctx, "0190aaaa-0000-7000-8000-0000000000ff", outcome);
  EXPECT_EQ(json::to_text(answer),
            R"({"entry":{"id":"0190aaaa-0000-7000-8000-0000000000ff"},"group":"0190aaaa-0000-7000-8000-000000000001",)"
            R"("ok":true,"undo":"Call undo with group 0190aaaa-0000-7000-8000-000000000001 to take this change back."})");
}

TEST_F(WriteToolFrame, ARefusedBatchWritesNothingAndGivesTheEnginesError) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "update_entry");
  // The first command alone would succeed; the second names no entry, so the whole batch fails.
  auto answer = commit_with_header(
      ctx, commands_of({fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Long run"}})", kMorningRun),
                        R"({"op":"updateEntry","id":"0190aaaa-0000-7000-8000-0000000000ff","title":"x"})"}));
  ASSERT_FALSE(answer);
  auto still = resolve_entry(ctx, std::string(kMorningRun));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->ref.title, "Morning run");
}

TEST_F(WriteToolFrame, ProblemsWithoutFixOrEntryShowNulls) {
  core::ApplyOutcome outcome;
  outcome.group = "g";
  core::WriteProblem problem;
  problem.code = "c";
  problem.message = "m";
  outcome.problems.push_back(problem);
  EXPECT_EQ(json::to_text(write_answer_header(outcome)),
            R"({"group":"g","ok":true,"problems":[{"code":"c","entry_id":null,"fix":null,"message":"m"}],)"
            R"("undo":"Call undo with group g to take this change back."})");
}

}  // namespace
}  // namespace tw::tools
