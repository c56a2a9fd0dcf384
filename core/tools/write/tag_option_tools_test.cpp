/*
 * Runs the rename and delete tools for tags on the seeded account and checks their answers, their
 * refusals and the account afterwards. The first two tests take a state before the change, make
 * the change, and hand both to the undo check of the shared fixture. The last one looks at the
 * account only through the reading tools.
 */
#include "core/tools/write/tag_option_tools.h"

#include "core/tools/write/shape_test_support.h"

namespace tw::tools::test_support {
namespace {

using TagOptionTools = ShapeToolsTest;

TEST_F(TagOptionTools, RenameFindsTheTagInAnyCaseAndKeepsItsId) {
  const AccountState before = state();
  auto answer = call("rename_tag_option", R"({"tag":"EASY","title":"  Long run "})");
  ASSERT_TRUE(answer) << answer_text(answer);
  // The new name is shown without the spaces around it, and old_name has the stored spelling
  // "Easy", not the "EASY" that was asked for.
  EXPECT_EQ(json::to_text(*answer->find("tag")),
            fmt::format(R"({{"id":"{}","name":"Long run","old_name":"Easy"}})", kEasy));
  for (const auto& t : state().s.tags) {
    if (t.id == kEasy) {
      EXPECT_EQ(t.name, "Long run");
    }
  }
  expect_undo_restores(answer, before);
  // Tempo is no tag of the account here, so the lookup fails before a command is made.
  EXPECT_NE(refused("rename_tag_option", R"({"tag":"Tempo","title":"x"})").find("notFound"), std::string::npos);
}

TEST_F(TagOptionTools, DeleteNeedsATagsPropertyAndTakesTheTagFromEveryEntry) {
  // The tag itself exists, so this refusal can only come from the kind of the property.
  EXPECT_EQ(refused("delete_tag_option", R"({"collection":"Runs","property":"Distance","tag":"Easy"})"),
            "invalid: \"Distance\" is not a tags property. | Pick a tags property (describe_collection shows each "
            "kind).");
  // Now the property is right and the tag is unknown, which reaches the lookup behind the kind
  // check.
  EXPECT_NE(refused("delete_tag_option", R"({"collection":"Runs","property":"Tags","tag":"Tempo"})").find("notFound"),
            std::string::npos);

  const AccountState before = state();
  auto answer = call("delete_tag_option", R"({"collection":"Runs","property":"tags","tag":"easy"})");
  ASSERT_TRUE(answer) << answer_text(answer);
  EXPECT_EQ(json::to_text(*answer->find("deleted")),
            fmt::format(R"({{"id":"{}","name":"Easy","property":"Tags"}})", kEasy));
  const AccountState after = state();
  // A deleted tag keeps its row in the snapshot. AccountState turns its deletion time into 1, so
  // only the presence of a value can be tested.
  for (const auto& t : after.s.tags) {
    if (t.id == kEasy) {
      EXPECT_TRUE(t.deleted_at.has_value());
    }
  }
  expect_undo_restores(answer, before);
}

// A tag in the Trash is gone from everything an AI reads: no property offers it, no entry shows
// it, no count groups by it; restoring it gives each back.
TEST_F(TagOptionTools, ATrashedTagLeavesEveryReadAndARestoreBringsItBack) {
  // Searches the whole answer text for the name. A call that fails is reported by the EXPECT_TRUE,
  // so it cannot pass as a tag that is merely not shown.
  auto shows_easy = [&](std::string_view tool, std::string_view arguments) {
    auto answer = call(tool, arguments);
    EXPECT_TRUE(answer) << answer_text(answer);
    return answer && json::to_text(*answer).find("Easy") != std::string::npos;
  };
  const std::string read_run = fmt::format(R"({{"entry":"{}"}})", kMorningRun);
  constexpr std::string_view kDescribe = R"({"collection":"Runs"})";
  constexpr std::string_view kCount = R"({"collection":"Runs","fn":"count","group_by":"Tags"})";
  // All three reads must show the tag first, otherwise the EXPECT_FALSE checks after the delete
  // would prove nothing.
  ASSERT_TRUE(shows_easy("describe_collection", kDescribe));
  ASSERT_TRUE(shows_easy("read", read_run));
  ASSERT_TRUE(shows_easy("aggregate", kCount));

  ASSERT_TRUE(call("delete_tag_option", R"({"collection":"Runs","property":"Tags","tag":"Easy"})"));
  EXPECT_FALSE(shows_easy("describe_collection", kDescribe));
  EXPECT_FALSE(shows_easy("read", read_run));
  EXPECT_FALSE(shows_easy("aggregate", kCount));

  auto back = call("restore_item", fmt::format(R"({{"kind":"tag","id":"{}"}})", kEasy));
  ASSERT_TRUE(back) << answer_text(back);
  EXPECT_TRUE(shows_easy("describe_collection", kDescribe));
  EXPECT_TRUE(shows_easy("read", read_run));
  EXPECT_TRUE(shows_easy("aggregate", kCount));
}

}  // namespace
}  // namespace tw::tools::test_support
