/*
 * Pins down the exact strings of problem paths, the order of the problem list and the line
 * counting, by calling the helpers directly with literal values.
 */
#include "core/tarnwick-core/design/design_problems.h"

#include <gtest/gtest.h>

namespace tw::core::design {
namespace {

TEST(DesignProblemPaths, MembersAndItemsFollowThePathForm) {
  // A top-level key is itself; deeper keys and list items extend the parent's path.
  EXPECT_EQ(member_path("", "kind"), "kind");
  EXPECT_EQ(member_path("place", "id"), "place.id");
  EXPECT_EQ(member_path(member_path(member_path("when", "phone"), "tokens"), "a.b"), "when.phone.tokens.a.b");
  EXPECT_EQ(member_path(index_path("rules", 2), "if"), "rules[2].if");
  // The dot inside the tag is copied unescaped, so a path cannot be split back into keys at its
  // dots.
  EXPECT_EQ(member_path(member_path(member_path("parts", "feed.card"), "states"), "hover"),
            "parts.feed.card.states.hover");
  // Unlike member_path, index_path has no special case for an empty parent: the brackets stand
  // alone.
  EXPECT_EQ(index_path("", 0), "[0]");
  EXPECT_EQ(index_path("on.click", 10), "on.click[10]");
}

TEST(DesignProblemPaths, ProblemsKeepTheirOrderAndTheWholeValueHasNoPath) {
  DesignProblems problems;
  add_design_problem(problems, "", "A design is a JSON object.");
  add_design_problem(problems, "css", 3, "There is a } with no { before it.");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], (DesignProblem{std::nullopt, "", "A design is a JSON object."}));
  EXPECT_EQ(problems[1], (DesignProblem{3, "css", "There is a } with no { before it."}));
}

TEST(DesignProblemPaths, LineCountsTheLineFeedsBeforeThePosition) {
  constexpr std::string_view text = "a\nb\r\nc\n";
  struct Case {
    size_t pos;
    uint32_t line;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{4, 2}, Case{5, 3}, Case{6, 3}, Case{7, 4}, Case{999, 4}}) {
    EXPECT_EQ(line_of_position(text, c.pos), c.line) << c.pos;
  }
  EXPECT_EQ(line_of_position("", 5), 1u);
}

}  // namespace
}  // namespace tw::core::design
