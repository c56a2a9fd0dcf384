/*
 * Runs set_relation and set_favorite against a seeded account and checks both the answer and what
 * the account then holds. The fixture lets the Runs relation hold several targets, and the
 * single-value test sets it back to one. Tests write through call() or apply(), read back through
 * dune_runs() and sidebar(), and compare account_state texts from before and after where a call
 * must write nothing. The calls within a test build on each other, so their order matters.
 */
#include "core/tools/write/link_tools.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/testing/seeded_account_test_support.h"
#include "core/tools/write/write_state_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

// Both readers below take a fresh snapshot on each call, so they show the account as the last
// write left it.
class LinkTools : public SeededAccountTest {
 protected:
  void SetUp() override {
    // The base class goes first because the update below is applied to the account it sets up.
    SeededAccountTest::SetUp();
    // A relation that holds several targets.
    ASSERT_TRUE(apply({fmt::format(
        R"({{"op":"updateProperty","id":"{}","config":{{"version":1,"targets":["{}"],"multiple":true}}}})", kRunLink,
        kRuns)}));
  }
  // Ids of the entries that Dune links through Runs, read from the membership rows and not from a
  // tool's answer, so a wrong answer cannot hide a wrong write.
  std::vector<std::string> dune_runs() {
    auto snap = core::host_snapshot(engine(), user_actor());
    EXPECT_TRUE(snap);
    std::vector<std::string> out;
    for (const core::ValueMemberRow& m : snap->value_members) {
      if (m.entry_id == kDune && m.property_id == kRunLink) out.push_back(m.member_id);
    }
    // Sorted by id text, so the result depends neither on row order nor on the order the targets
    // were given in. Expectations must follow the same order: Morning run's id sorts before
    // Evening run's.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The json of the "sidebar" setting, or a null value when there is no such row, which lets a
  // test tell a sidebar never written from one with an empty list.
  json::Value sidebar() {
    auto snap = core::host_snapshot(engine(), user_actor());
    EXPECT_TRUE(snap);
    for (const core::SettingRow& s : snap->settings) {
      if (s.key == "sidebar") return s.json;
    }
    return json::Value();
  }
};

TEST_F(LinkTools, SetRelationReplacesByMembershipAndAppends) {
  // Linked to Morning run; [Evening run, Morning run] keeps it and adds the other.
  auto both = call("set_relation", R"({"entry":"Dune","property":"Runs","targets":["Evening run","Morning run"]})");
  // ASSERT and not EXPECT, since the next lines reach through the answer, which holds no value
  // after a refusal.
  ASSERT_TRUE(both) << answer_text(both);
  EXPECT_NE(both->find("group"), nullptr);
  EXPECT_EQ(dune_runs(), (std::vector<std::string>{std::string(kMorningRun), std::string(kEveningRun)}));

  // The same targets in another order: nothing to do, no group.
  const std::string before = account_state(engine());
  // One target is given by id and the other by title, so both forms have to resolve to the same
  // entries before they are compared with the stored links.
  auto same = call("set_relation", fmt::format(R"({{"entry":"Dune","property":"Runs","targets":["{}","Evening run"]}})",
                                                kMorningRun));
  ASSERT_TRUE(same) << answer_text(same);
  EXPECT_EQ(json::to_text(*same->find("changed")), "false");
  EXPECT_EQ(same->find("group"), nullptr);
  EXPECT_EQ(same->find("undo"), nullptr);
  EXPECT_EQ(same->find("entry")->find("title")->as_string(), "Dune");
  // "changed": false is only what the tool says; the empty diff shows that the account agrees.
  EXPECT_EQ(state_diff(before, account_state(engine())), "");

  // Without append the list is the whole wanted set, so Morning run, which is missing from it,
  // loses its link.
  ASSERT_TRUE(call("set_relation", R"({"entry":"Dune","property":"Runs","targets":["Evening run"]})"));
  EXPECT_EQ(dune_runs(), (std::vector<std::string>{std::string(kEveningRun)}));
  // With append the one target given joins the stored one, and two ids follow.
  ASSERT_TRUE(call("set_relation", R"({"entry":"Dune","property":"Runs","targets":["Morning run"],"append":true})"));
  EXPECT_EQ(dune_runs(), (std::vector<std::string>{std::string(kMorningRun), std::string(kEveningRun)}));
  // An empty list clears the relation. Sent again it finds nothing to clear, so the second answer
  // says unchanged.
  ASSERT_TRUE(call("set_relation", R"({"entry":"Dune","property":"Runs","targets":[]})"));
  EXPECT_TRUE(dune_runs().empty());
  EXPECT_EQ(call("set_relation", R"({"entry":"Dune","property":"Runs","targets":[]})")->find("changed")->as_bool(), false);
}

// The config is sent without "multiple", which takes back what the fixture set.
TEST_F(LinkTools, ASingleValueRelationTakesOneTargetAndSaysWhenNothingChanges) {
  // The relation holds one entry; Dune links Morning run.
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"updateProperty","id":"{}","config":{{"version":1,"targets":["{}"]}}}})",
                                 kRunLink, kRuns)}));
  const std::string morning(kMorningRun), evening(kEveningRun);
  // An answer without "changed" counts as a change, because the member is expected to be false
  // when nothing was written. A refusal would read as a change too, so the loop asks only after it
  // has asserted success.
  auto changed = [](const ToolAnswer& a) {
    const json::Value* c = a ? a->find("changed") : nullptr;
    return c == nullptr || c->as_bool();
  };
  // A refused step also has changes false, which is what makes the loop compare the account before
  // and after it. The runs are the links expected after the step, and so the starting point of the
  // next one.
  struct Step {
    std::string_view arguments;
    std::string refusal;  // empty: the call succeeds
    bool changes = false;
    std::vector<std::string> runs;
  };
  // The links go morning, morning, evening, evening, evening, evening, none, morning. Appending
  // Morning run is refused while Evening run holds the only place, and the same call succeeds once
  // the empty list has freed it.
  const Step steps[] = {
      {R"({"entry":"Dune","property":"Runs","targets":["Evening run","Morning run"]})",
       R"(invalid: "Runs" holds one entry only, not ["Evening run","Morning run"]. | Pass one entry for "Runs", or set )"
       R"("multiple": true in its config (set_property_config) to let it hold several.)",
       false,
       {morning}},
      {R"({"entry":"Dune","property":"Runs","targets":["Morning run"]})", "", false, {morning}},
      {R"({"entry":"Dune","property":"Runs","targets":["Evening run"]})", "", true, {evening}},
      // Again: the stored target is the one given, so nothing changes and nothing flips.
      {R"({"entry":"Dune","property":"Runs","targets":["Evening run"]})", "", false, {evening}},
      {R"({"entry":"Dune","property":"Runs","targets":["Evening run"],"append":true})", "", false, {evening}},
      {R"({"entry":"Dune","property":"Runs","targets":["Morning run"],"append":true})",
       fmt::format(R"(invalid: "Runs" holds one entry only, and already links {}. | Pass append false to replace its )"
                   R"(target, or set "multiple": true in its config (set_property_config) to let "Runs" hold several.)",
                   evening),
       false,
       {evening}},
      {R"({"entry":"Dune","property":"Runs","targets":[]})", "", true, {}},
      {R"({"entry":"Dune","property":"Runs","targets":["Morning run"],"append":true})", "", true, {morning}},
  };
  for (const Step& step : steps) {
    const std::string before = account_state(engine());
    ToolAnswer answer = call("set_relation", step.arguments);
    if (!step.refusal.empty()) {
      EXPECT_EQ(answer_text(answer), step.refusal) << step.arguments;
    } else {
      ASSERT_TRUE(answer) << step.arguments << ": " << answer_text(answer);
      EXPECT_EQ(changed(answer), step.changes) << step.arguments;
      // A change group has to be there exactly when something changed: one beside "changed": false
      // would be an empty step in History.
      EXPECT_EQ(answer->find("group") != nullptr, step.changes) << step.arguments;
    }
    if (!step.changes) {
      EXPECT_EQ(state_diff(before, account_state(engine())), "") << step.arguments;
    }
    EXPECT_EQ(dune_runs(), step.runs) << step.arguments;
  }
}

// The whole text is compared, since the part after the bar is what sends the caller to the right
// tool.
TEST_F(LinkTools, SetRelationRefusesAPropertyOfAnotherKind) {
  EXPECT_EQ(call_text("set_relation", R"({"entry":"Morning run","property":"Tags","targets":["Easy"]})"),
            "invalid: \"Tags\" is a tags property, not a relation. | Pass a relation property (describe_collection "
            "shows kinds), or use update_entry for other values.");
}

TEST_F(LinkTools, SetFavoriteKeepsTheRestOfTheSidebarAndStarsOnce) {
  // No sidebar setting exists yet, so the first star has to create it, its version included.
  EXPECT_TRUE(sidebar().is_null());
  // The caller says "collection", but Everything is a global collection: the answer and the stored
  // favorite must carry the kind of the item that was found.
  auto starred = call("set_favorite", R"({"kind":"collection","item":"Everything","favorite":true})");
  ASSERT_TRUE(starred) << answer_text(starred);
  EXPECT_EQ(json::to_text(*starred->find("item")),
            fmt::format(R"({{"id":"{}","kind":"globalCollection","name":"Everything"}})", kEverything));
  EXPECT_EQ(json::to_text(sidebar()),
            fmt::format(R"({{"favorites":[{{"id":"{}","kind":"globalCollection"}}],"version":1}})", kEverything));
  // Comparing the full text also shows that no "group" or "undo" member comes with an unchanged
  // answer.
  EXPECT_EQ(call_text("set_favorite", R"({"kind":"collection","item":"Everything","favorite":true})"),
            fmt::format(R"({{"changed":false,"favorite":true,"item":{{"id":"{}","kind":"globalCollection","name":"Everything"}},"ok":true}})",
                        kEverything));

  // Another program's members stay; unstarring removes every copy of the id.
  ASSERT_TRUE(apply({fmt::format(
      R"({{"op":"setSetting","key":"sidebar","json":{{"version":1,"width":240,"favorites":[{{"id":"{}","kind":"entry"}},{{"id":"{}","kind":"entry"}},{{"id":"{}","kind":"collection"}}]}}}})",
      kDune, kDune, kRuns)}));
  auto unstar = call("set_favorite", R"({"kind":"entry","item":"Dune","favorite":false})");
  ASSERT_TRUE(unstar) << answer_text(unstar);
  // Two Dune stars and one for Runs went in, and only the one for Runs is left. The setting was
  // written as version, width, favorites; the expected text has its members in name order.
  EXPECT_EQ(json::to_text(sidebar()),
            fmt::format(R"({{"favorites":[{{"id":"{}","kind":"collection"}}],"version":1,"width":240}})", kRuns));
}

}  // namespace
}  // namespace tw::tools
