// Where a group of waiting lines ends: whole when another group follows it or the box holds no
// more of the device; still coming while the run of waiting lines ends inside it and the box
// holds more; and a run that stops at a hole below later waiting lines goes in up to the hole.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/sync/apply/inbox.h"
#include "core/tarnwick-core/sync/apply/inbox_apply.h"
#include "core/tarnwick-core/sync/apply/intake_test_support.h"
#include "core/tarnwick-core/sync/apply/parsed_lines.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core::sync {
namespace {

class GroupEndTest : public sync_test::PulledLinesTest {
 protected:
  // dev-b's lines 1.. in the groups given, chained; those numbered in `waiting` wait in the
  // inbox, and the box holds `head` lines of dev-b.
  void wait_for(const std::vector<std::string>& groups, const std::vector<uint64_t>& waiting, uint64_t head) {
    fresh_account();
    std::optional<std::string> prev;
    for (uint64_t n = 1; n <= groups.size(); ++n) {
      Body body;
      body.id = "b-" + std::to_string(n);
      body.group = groups[n - 1];
      Line line = line_of("dev-b", n, write_body_json(body), prev);
      prev = line.hash;
      if (std::ranges::find(waiting, n) != waiting.end()) put_waiting("dev-b", n, write_line_json(line));
    }
    auto r = engine().write([&](Connection& c) { return sync_state_set(c, head_key("dev-b"), std::to_string(head)); });
    ASSERT_TRUE(r) << r.error().text();
  }
  std::optional<uint64_t> group_end(uint64_t n) {
    auto end = engine().write([&](Connection& c) -> Result<std::optional<uint64_t>> {
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      auto list = load_device_list(c);
      if (!list) return fail(std::move(list.error()));
      auto text = inbox_line_get(c, *side, "dev-b", n);
      if (!text) return fail(std::move(text.error()));
      ParsedLines parsed;
      return whole_group_end(c, parsed, *side, *list, "dev-b", n, text->value_or(""));
    });
    EXPECT_TRUE(end) << end.error().text();
    return end.value_or(std::nullopt);
  }
};

TEST_F(GroupEndTest, TheRunOfWaitingLinesTellsWhereAGroupEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> groups;
    std::vector<uint64_t> waiting;
    uint64_t head;
    uint64_t from;
    std::optional<uint64_t> end;
  };
  const std::vector<std::string> g1_then_g2 = {"g1", "g1", "g2", "g2", "g2", "g2"};
  const Case cases[] = {
      {"another group follows", g1_then_g2, {1, 2, 3, 4}, 6, 1, 2},
      {"the run ends inside the group and the box holds more", g1_then_g2, {3, 4}, 6, 3, std::nullopt},
      {"the box holds nothing more", g1_then_g2, {3, 4}, 4, 3, 4},
      {"a hole below later waiting lines", g1_then_g2, {3, 4, 6}, 6, 3, 4},
      {"a hole right after the first line", g1_then_g2, {3, 5, 6}, 6, 3, 3},
      {"the whole group waits and more of the box", g1_then_g2, {1, 2, 3, 4, 5, 6}, 9, 3, std::nullopt},
      {"one line of its own", {"g1", "g2", "g3"}, {1, 2, 3}, 3, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wait_for(c.groups, c.waiting, c.head);
    EXPECT_EQ(group_end(c.from), c.end);
  }
}

}  // namespace
}  // namespace tw::core::sync
