/*
 * Checks the three step tests on an empty list and on a table of short lists, where near misses in
 * case or trailing spaces must not match.
 */
#include "core/tarnwick-core/design/automation_steps.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw::core::design {
namespace {

TEST(AutomationStepTests, EmptyList) {
  const std::vector<StepEntry> none;
  EXPECT_TRUE(all_steps_set_value(none));
  EXPECT_EQ(find_run_agent_step(none), nullptr);
  EXPECT_EQ(find_step_not_create_entry(none), nullptr);
}

TEST(AutomationStepTests, FindsTheFirstDecidingStep) {
  struct Case {
    std::vector<StepEntry> steps;
    bool all_set;
    // Both expectations are indexes into steps, with nullopt for a null result. For createEntry
    // then runAgent both are 1: the second step runs the agent and is also the first that creates
    // no entry.
    std::optional<size_t> run_agent;
    std::optional<size_t> not_create;
  };
  const std::vector<Case> cases = {
      {{{"then[0]", "createEntry"}, {"then[1]", "runAgent"}}, false, 1, 1},
      {{{"then[0]", "runAgent"}, {"then[1].cases[0].then[0]", "runAgent"}}, false, 0, 0},
      {{{"then[0]", "setValue"}, {"then[1]", "createEntry"}}, false, std::nullopt, 0},
      {{{"then[0]", "createEntry"}, {"then[1]", "setValue"}}, false, std::nullopt, 1},
      {{{"then[0]", "createEntry"}, {"then[1].else[0]", "createEntry"}}, false, std::nullopt, std::nullopt},
      {{{"then[0]", "setValue"}, {"then[1]", "setValue"}}, true, std::nullopt, 0},
      // Ops compare exactly.
      {{{"then[0]", "SetValue"}}, false, std::nullopt, 0},
      {{{"then[0]", "setValue "}}, false, std::nullopt, 0},
      {{{"then[0]", "runagent"}, {"then[1]", "createEntry "}}, false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    // The failure message reads the first step, so a list in the table must not be empty.
    EXPECT_EQ(all_steps_set_value(c.steps), c.all_set) << c.steps.front().op;
    const StepEntry* agent = find_run_agent_step(c.steps);
    // Subtracting the start of the vector turns the pointer into an index, which also proves that
    // it points into the list and not at a copy.
    EXPECT_EQ(agent ? std::optional<size_t>(agent - c.steps.data()) : std::nullopt, c.run_agent) << c.steps.front().op;
    const StepEntry* other = find_step_not_create_entry(c.steps);
    EXPECT_EQ(other ? std::optional<size_t>(other - c.steps.data()) : std::nullopt, c.not_create) << c.steps.front().op;
  }
}

}  // namespace
}  // namespace tw::core::design
