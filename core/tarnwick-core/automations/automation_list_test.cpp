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
  save_automation("nowhere", "Nowhere", R"({"trigger":"schedule","collectionId":"cGone","then":[]})");

  const Actor ai = Actor::make(schema::ActorKind::Ai, "", std::string(case_test::kDevice));
  auto for_ai = host_automations(engine(), ai);
  ASSERT_TRUE(for_ai) << for_ai.error().text();
  EXPECT_EQ(for_ai->find("heldBack")->as_number(), 1);
  std::vector<std::string> keys;
  for (const json::Value& item : for_ai->find("automations")->as_array()) {
    keys.push_back(item.find("key")->as_string());
    EXPECT_EQ(item.find("runs"), nullptr);
    ASSERT_NE(item.find("document"), nullptr);
    EXPECT_EQ(item.find("document")->find("id")->as_string(), item.find("id")->as_string());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Automations/nowhere", "Automations/open"}));

  auto for_person = host_automations(engine(), actor_);
  ASSERT_TRUE(for_person) << for_person.error().text();
  EXPECT_EQ(for_person->find("heldBack")->as_number(), 0);
  EXPECT_EQ(for_person->find("automations")->as_array().size(), 3u);
}

}  // namespace
}  // namespace tw::core
