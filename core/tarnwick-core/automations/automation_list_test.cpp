// The automation list a caller may see: automations of collections closed to the caller are
// left out and counted, items carry their document and never their runs.
#include <gtest/gtest.h>

#include "core/tarnwick-core/automations/runs_test_support.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::core {
namespace {

class AutomationListTest : public automation_test::AutomationTest {};

TEST_F(AutomationListTest, ACollectionClosedToAiHoldsItsAutomationBackFromAnAi) {
  apply_ok({R"({"op":"createCollection","id":"cDiary","name":"Diary","ai":"none"})"});
  save_automation("open", "Open", R"({"trigger":"schedule","then":[]})");
  save_automation("diary", "Diary", R"({"trigger":"schedule","collectionId":"cDiary","then":[]})");
  // No collection "cGone" exists. An automation is held back only when its collection row is found
  // and the gate refuses it, so this one must be listed.
  save_automation("nowhere", "Nowhere", R"({"trigger":"schedule","collectionId":"cGone","then":[]})");

  const Actor ai = Actor::make(schema::ActorKind::Ai, "", std::string(case_test::kDevice));
  auto for_ai = host_automations(engine(), ai);
  ASSERT_TRUE(for_ai) << for_ai.error().text();
  // Only the diary automation counts: "open" names no collection and "nowhere" names one without a
  // row.
  EXPECT_EQ(for_ai->find("heldBack")->as_number(), 1);
  std::vector<std::string> keys;
  for (const json::Value& item : for_ai->find("automations")->as_array()) {
    keys.push_back(item.find("key")->as_string());
    EXPECT_EQ(item.find("runs"), nullptr);
    ASSERT_NE(item.find("document"), nullptr);
    EXPECT_EQ(item.find("document")->find("id")->as_string(), item.find("id")->as_string());
  }
  // Items come in key order, not in the order of saving, so "nowhere" precedes "open" although it
  // was saved last.
  EXPECT_EQ(keys, (std::vector<std::string>{"Automations/nowhere", "Automations/open"}));

  // The same three automations read by the person: nothing is held back, and the diary one is back
  // in the list.
  auto for_person = host_automations(engine(), actor_);
  ASSERT_TRUE(for_person) << for_person.error().text();
  EXPECT_EQ(for_person->find("heldBack")->as_number(), 0);
  EXPECT_EQ(for_person->find("automations")->as_array().size(), 3u);
}

TEST_F(AutomationListTest, MadeByCallerIsTheCallersOwnWriteAndMadeByYouThePersons) {
  const Actor claude = Actor::make(schema::ActorKind::Mcp, "claude", std::string(case_test::kDevice));
  apply_ok({R"({"op":"setSetting","key":"security","json":{"version":1,"ai":{"automations":true}}})"});
  // The ids start with "a" and "b" so that key order fixes the positions: index 0 is the person's
  // automation and index 1 is Claude's in each expected vector.
  save_automation("a-person", "Person's", R"({"trigger":"schedule","then":[]})");
  save_automation_as(claude, "b-claude", "Claude's",
                     R"({"trigger":"created","when":{"created":true},"then":[{"op":"setValue","key":"title","value":"x"}]})");
  struct Case {
    Actor caller;
    std::vector<bool> by_caller;  // the person's, then Claude's (key order)
  };
  // Each row changes one part of the caller's identity. "cursor" has the right kind but another
  // program, and the Twk caller has the right program but another kind; neither gets a match,
  // since both parts must agree with the log line. The person matches their own write by the same
  // rule.
  const Case cases[] = {
      {claude, {false, true}},
      {Actor::make(schema::ActorKind::Mcp, "cursor", std::string(case_test::kDevice)), {false, false}},
      {Actor::make(schema::ActorKind::Twk, "claude", std::string(case_test::kDevice)), {false, false}},
      {actor_, {true, false}},
  };
  for (const Case& c : cases) {
    auto listed = host_automations(engine(), c.caller);
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<bool> by_caller, by_person;
    for (const json::Value& item : listed->find("automations")->as_array()) {
      by_caller.push_back(item.find("madeByCaller")->as_bool());
      // Collected for each caller and compared with one fixed vector, because this answer comes
      // from who wrote the automation and must not vary with who asks.
      by_person.push_back(item.find("madeByYou")->as_bool());
    }
    EXPECT_EQ(by_caller, (std::vector<bool>{c.by_caller.begin(), c.by_caller.end()})) << c.caller.program;
    // Whoever asks, "madeByYou" stays the person's: it decides how the automation runs.
    EXPECT_EQ(by_person, (std::vector<bool>{true, false})) << c.caller.program;
  }
}

}  // namespace
}  // namespace tw::core
