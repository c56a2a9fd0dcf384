/*
 * Checks which written forms of a group id the undo tool takes, and what it answers to text that
 * is none. The accepted forms share one changed entry: each round undoes the change and then
 * undoes that undo, so the next form starts from the changed account again. The refusals compare
 * the full error text.
 */
#include "core/tools/write/undo_tool.h"

#include <gtest/gtest.h>

#include "core/tools/testing/seeded_account_test_support.h"
#include "core/tools/write/write_state_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

class UndoTool : public SeededAccountTest {};

std::string upper_cased(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(UndoTool, AcceptsEveryWrittenFormOfTheGroupAndShowsItLowerCase) {
  const std::string before = account_state(engine());
  auto changed = call("update_entry", R"({"entry":"Dune","title":"Dune Messiah"})");
  ASSERT_TRUE(changed) << answer_text(changed);
  const std::string group = changed->find("group")->as_string();
  const std::string after = account_state(engine());
  std::string plain = group;
  std::erase(plain, '-');
  // Each form takes the change back; undoing that undo brings it again.
  for (const std::string& form :
       {"{" + upper_cased(group) + "}", "urn:uuid:" + group, plain, "  " + upper_cased(group) + " "}) {
    SCOPED_TRACE(form);
    auto undone = call("undo", json::to_text(json::Value(json::Object{{"group", form}})));
    ASSERT_TRUE(undone) << answer_text(undone);
    EXPECT_EQ(undone->find("undid")->as_string(), group);
    // The undo is a write with a group of its own, and that group is what the second call passes.
    EXPECT_NE(undone->find("group")->as_string(), group);
    EXPECT_EQ(state_diff(before, account_state(engine())), "");
    auto redone = call("undo", json::to_text(json::Value(json::Object{{"group", undone->find("group")->as_string()}})));
    ASSERT_TRUE(redone) << answer_text(redone);
    // Besides checking the redo, this makes sure that the next form finds the change in place.
    EXPECT_EQ(state_diff(after, account_state(engine())), "");
  }
}

TEST_F(UndoTool, RefusesWhatIsNotAGroupIdBeforeTheEngine) {
  // The message shows the text without its outer spaces.
  EXPECT_EQ(call_text("undo", R"({"group":" latest "})"),
            "invalid: \"latest\" is not a group id. | Pass the group from a write tool's answer or from history.");
  // This one looks like an id, but its last part has eleven digits where a UUID has twelve.
  EXPECT_EQ(call_text("undo", R"({"group":"0190aaaa-0000-7000-8000-0000000000f"})"),
            "invalid: \"0190aaaa-0000-7000-8000-0000000000f\" is not a group id. | Pass the group from a write "
            "tool's answer or from history.");
}

}  // namespace
}  // namespace tw::tools
