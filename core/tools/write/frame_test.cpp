/*
 * Tests the shared write frame in two ways. WriteToolFrame calls the frame functions directly with
 * a tool context, to check how arguments are resolved, how the answer is laid out and what a
 * refused batch leaves behind. WriteToolFrameTable runs whole write tools by name from tables and
 * compares the account state around each call. Its successful calls must change something that
 * undo then takes back exactly, and its failing calls must change nothing.
 */
#include "core/tools/write/frame.h"

#include <gtest/gtest.h>

#include "core/tools/fmt/write_answer.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/resolve/resolvers.h"
#include "core/tools/testing/seeded_account_test_support.h"
#include "core/tools/write/write_state_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

class WriteToolFrame : public SeededAccountTest {
 protected:
  // The frame functions take their arguments with a tool name attached; these tests use
  // update_entry throughout, both here and in the context.
  ToolArgs args_of(std::string_view text) { return ToolArgs{"update_entry", json_of(text)}; }
};

TEST_F(WriteToolFrame, ResolvesTheEntryWithinTheCollectionGivenAndRefusesAMissingEntry) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "update_entry");
  // The spaces around the title are deliberate: they must not keep the title from matching.
  auto found = resolve_entry_args(ctx, args_of(R"({"collection":"Runs","entry":"  Morning run "})"));
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->ref.id, kMorningRun);

  // "Idea" lives in Notes: naming Runs must not find it there.
  EXPECT_FALSE(resolve_entry_args(ctx, args_of(R"({"collection":"Runs","entry":"Idea"})")));
  auto missing = resolve_entry_args(ctx, args_of(R"({"collection":"Runs"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::Invalid);
}

// Checks the layout of the answer in pieces, because the group differs between runs and the full
// set of entry fields is not the point here.
TEST_F(WriteToolFrame, ReadBackShowsTheChangedEntryWithItsValuesAfterTheHeader) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "update_entry");
  auto answer = commit_and_read_back(
      ctx, commands_of({fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Long run"}})", kMorningRun)}),
      kMorningRun);
  ASSERT_TRUE(answer) << answer.error().text();
  std::string text = json::to_text(*answer);
  const std::string group = answer->find("group")->as_string();
  // "entry" is set after the header is built, yet it comes first in the text. The written order of
  // keys is therefore not the order in which they were set.
  EXPECT_EQ(text.find(R"({"entry":{)"), 0u) << text;
  EXPECT_NE(text.find(R"("title":"Long run")"), std::string::npos) << text;
  // The read-back uses the concise form, which still has to carry the values.
  EXPECT_NE(text.find(R"("values":{"Distance":)"), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format(R"(,"group":"{}","ok":true,"undo":"Call undo with group {} to take this change back."}})",
                                  group, group)),
            std::string::npos)
      << text;
  // With no problems the key is left out altogether, not shown as an empty list.
  EXPECT_EQ(answer->find("problems"), nullptr);
}

TEST_F(WriteToolFrame, AFailedReadBackStillAnswersOkWithTheBareId) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "update_entry");
  // The outcome is made by hand and no batch is applied. The id passed below names no entry, so
  // the read-back finds nothing and the answer falls back to the id.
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
  // Looks the entry up by id, which finds it under either title, so the title check below tells
  // whether the first command was kept.
  auto still = resolve_entry(ctx, std::string(kMorningRun));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->ref.title, "Morning run");
}

// Fields a problem does not have are shown as null and not dropped, so a reader of the answer
// finds the same four keys in it. The problem here sets only its code and message.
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

// One call of each write tool on the seeded account, after an optional earlier call that sets the
// scene. Every call must be one change group that undo takes back to the exact state before.
struct FrameCase {
  std::string tool;
  std::string args;
  // Empty when the case needs no scene. The scene is a call of its own with its own group, and the
  // test does not take it back.
  std::string before_tool = {};
  std::string before_args = {};
};

// The cases share one account and run in this order. Each call is undone but its scene stays, so
// later cases must still resolve on what is left. The undo case, for one, ends with Dune titled
// "Dune Messiah" again, because taking back the undo brings the rename back; a case after it could
// not use the title "Dune". A scene is also what gives some calls something to change: moving
// Evening run to no parent needs a parent to be set first.
std::vector<FrameCase> frame_cases() {
  return {
      {"log_entry", R"({"collection":"Runs","title":"Run","values":{"Distance":3,"Tags":["Easy","Tempo"],"Done":true}})"},
      {"update_entry", R"({"entry":"Morning run","title":"Long run","date":"2026-10-11","values":{"Distance":null,"Tags":["Hard"]}})"},
      {"set_entry_body", R"({"entry":"Idea","markdown":"A **new** page"})"},
      {"set_entry_body", R"({"entry":"Idea","markdown":"More","append":true})", "set_entry_body",
       R"({"entry":"Idea","markdown":"Intro"})"},
      {"move_entry", R"({"entry":"Evening run","parent":"Morning run"})"},
      {"move_entry", R"({"entry":"Evening run","parent":null})", "move_entry",
       R"({"entry":"Evening run","parent":"Morning run"})"},
      {"delete_entry", R"({"entry":"Morning run"})"},
      {"duplicate_entry", R"({"entry":"Morning run"})"},
      {"set_relation", R"({"entry":"Dune","property":"Runs","targets":["Evening run"]})"},
      {"set_favorite", R"({"kind":"collection","item":"Everything","favorite":true})"},
      {"set_favorite", R"({"kind":"entry","item":"Dune","favorite":false})", "set_favorite",
       R"({"kind":"entry","item":"Dune","favorite":true})"},
      {"undo", "", "update_entry", R"({"entry":"Dune","title":"Dune Messiah"})"},
      // Last: it leaves Morning run in the Trash.
      {"restore_item", fmt::format(R"({{"kind":"entry","id":"{}"}})", kMorningRun), "delete_entry",
       R"({"entry":"Morning run"})"},
  };
}

class WriteToolFrameTable : public SeededAccountTest {
 protected:
  // Adds to the seeded account what the tables need: a document property in Notes, where Idea gets
  // its body, and Tags with room for several values, as log_entry passes two.
  void SetUp() override {
    SeededAccountTest::SetUp();
    ASSERT_TRUE(apply({fmt::format(
        R"({{"op":"createProperty","id":"01890000-0000-7000-8000-000000000901","collectionId":"{}","name":"Body","kind":"document"}})",
        kNotes)}));
    // Tags holds several tags, so one call can give an entry an old tag and a new one.
    ASSERT_TRUE(apply(
        {fmt::format(R"({{"op":"updateProperty","id":"{}","config":{{"version":1,"multiple":true}}}})", kLabels)}));
  }
};

TEST_F(WriteToolFrameTable, EachCallIsOneChangeGroupThatUndoTakesBackExactly) {
  for (const FrameCase& c : frame_cases()) {
    SCOPED_TRACE(c.tool + " " + c.args);
    std::string args = c.args;
    // The scene runs before the state is taken, so its change belongs to the starting point and
    // not to the change under test.
    if (!c.before_tool.empty()) {
      auto before = call(c.before_tool, c.before_args);
      ASSERT_TRUE(before) << answer_text(before);
      // The undo case takes back the scene's own group.
      if (c.tool == "undo") args = fmt::format(R"({{"group":"{}"}})", before->find("group")->as_string());
    }
    const std::string state_before = account_state(engine());
    auto answer = call(c.tool, args);
    ASSERT_TRUE(answer) << answer_text(answer);
    ASSERT_NE(answer->find("group"), nullptr) << answer_text(answer);
    const std::string group = answer->find("group")->as_string();
    EXPECT_EQ(*answer->find("ok"), json::Value(true));
    EXPECT_EQ(answer->find("undo")->as_string(),
              fmt::format("Call undo with group {} to take this change back.", group));
    EXPECT_EQ(answer->find("problems"), nullptr) << answer_text(answer);
    // The call must have changed something. Without this check a call that did nothing would pass
    // the undo comparison below.
    EXPECT_NE(state_diff(state_before, account_state(engine())), "");

    // Uses the group from the answer. In the undo case this takes back an undo, so undo has to
    // produce a group that can itself be undone.
    auto undone = call("undo", fmt::format(R"({{"group":"{}"}})", group));
    ASSERT_TRUE(undone) << answer_text(undone);
    EXPECT_EQ(state_diff(state_before, account_state(engine())), "");
  }
}

// Calls that fail after some of their commands could have been built: nothing may be written.
TEST_F(WriteToolFrameTable, AFailingCallWritesNothing) {
  // Several cases pair a good part with a bad one, such as a valid new title beside an unusable
  // value, or a relation target that exists beside one that does not. The good part must not be
  // written on its own.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"log_entry", R"({"collection":"Runs","title":"Run","values":{"Distance":"far"}})"},
      {"log_entry", R"({"collection":"Runs","title":"Run","parent":"No such entry"})"},
      {"update_entry", R"({"entry":"Morning run","title":"Long run","values":{"Pace":3}})"},
      {"update_entry", R"({"entry":"Morning run","date":null})"},
      {"set_entry_body", R"({"entry":"Morning run","markdown":"x","property":"Distance"})"},
      {"move_entry", R"({"entry":"Morning run","parent":"Morning run"})"},
      {"delete_entry", R"({"entry":"Nobody"})"},
      {"restore_item", R"({"kind":"entry","id":"0190aaaa-0000-7000-8000-0000000000ff"})"},
      {"duplicate_entry", R"({"entry":"Morning run","collection":"Books"})"},
      {"set_relation", R"({"entry":"Dune","property":"Runs","targets":["Evening run","No such run"]})"},
      {"set_favorite", R"({"kind":"collection","item":"Nothing like it"})"},
      {"undo", R"({"group":"0190aaaa-0000-7000-8000-0000000000ff"})"},
  };
  // Taken once for the whole table, since no case may change anything. A write by one case
  // therefore also fails the cases after it, and the first failure is the one to look at.
  const std::string state_before = account_state(engine());
  for (const auto& [tool, args] : cases) {
    SCOPED_TRACE(tool + " " + args);
    auto answer = call(tool, args);
    EXPECT_FALSE(answer) << answer_text(answer);
    EXPECT_EQ(state_diff(state_before, account_state(engine())), "");
  }
}

}  // namespace
}  // namespace tw::tools
