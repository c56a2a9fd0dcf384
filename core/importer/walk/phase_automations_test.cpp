/*
 * Runs the automations phase alone on a fresh state and reads the settings it appends. Since the
 * passes before the phases do not run here, the helper sets the import time zone by hand. The
 * tests cover how names become keys, which source wins when the row and its document disagree, and
 * when a member is left out.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/source/v1_time.h"
#include "core/importer/walk/phases.h"
#include "core/json/write.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::v1_of;

// The settings the automations of `v1` become; the state stays alive with the test.
struct AutomationRun {
  // Held on the heap so that the state keeps its address when the run is returned by value; the
  // pointers in settings refer to commands in that state.
  std::unique_ptr<ConversionState> state = std::make_unique<ConversionState>();
  std::vector<const core::SetSetting*> settings;
};

// The state borrows the copy, so the caller's copy must outlive the run.
AutomationRun automations_of(const V1Copy& v1, std::optional<std::string> zone) {
  AutomationRun run;
  run.state->v1 = &v1;
  run.state->import_time_zone = std::move(zone);
  convert_automations(*run.state);
  run.settings = commands_of<core::SetSetting>(*run.state, Slot::Settings);
  return run;
}

TEST(WalkAutomations, FileNames) {
  struct Case {
    std::string_view name;
    std::string_view want;
  };
  // Separators and the control character each become a dash, and names with nothing usable left
  // fall back to "Automation".
  const Case cases[] = {{"a/b:c", "a-b-c"}, {" . ", "Automation"}, {"..", "Automation"}, {"", "Automation"},
                        {"x\\y\x01z", "x-y-z"}, {" Daily ", "Daily"}};
  for (const auto& c : cases) EXPECT_EQ(automation_file_name(c.name), c.want) << c.name;
}

TEST(WalkAutomations, KeysClashIgnoringCase) {
  // The two unnamed rows both want "Automation", so the second takes the first eight characters of
  // its id, "b1234567". The id d1 is shorter than eight and is used whole.
  const V1Copy v1 = v1_of({{"automations",
                            {{"a1234567890", "{}"},
                             {"b1234567890", "{}"},
                             {"c1", R"({"name":"Daily"})"},
                             {"d1", R"({"name":"daily"})"},
                             {"e1", R"({"name":"a/b:c"})"}}}});
  std::vector<std::string> keys;
  const AutomationRun run = automations_of(v1, std::nullopt);
  for (const auto* s : run.settings) keys.push_back(s->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Automations/Automation", "Automations/Automation b1234567",
                                            "Automations/Daily", "Automations/daily d1", "Automations/a-b-c"}));
}

TEST(WalkAutomations, SwitchedOffWhateverTheV1DocumentSays) {
  // The document of a1 tries to set enabled, id, version and enabledInV1, and none of these may
  // get through; its run_at must, as runAt. The row a2 has an empty trigger and an enabled that is
  // not a bool.
  const V1Copy v1 = v1_of({{"automations",
                            {{"a1", R"({"name":"Morning","enabled":true,"trigger_kind":"schedule","system_key":"morning",
                                        "collection_id":"c1","created_at":"2024-01-01","deleted_at":"2024-02-01",
                                        "document":"{\"enabled\":true,\"id\":\"evil\",\"version\":7,\"run_at\":\"08:00\",\"enabledInV1\":false}"})"},
                             {"a2", R"({"trigger_kind":"","timezone":"Asia/Tokyo","enabled":"yes"})"}}}});
  const AutomationRun run = automations_of(v1, "Europe/Oslo");
  const auto& settings = run.settings;
  ASSERT_EQ(settings.size(), 2u);
  // Comparing the whole text also catches members that should not be there. The zone comes from
  // the import because a1 names none.
  EXPECT_EQ(json::to_text(*settings[0]->json),
            std::string(R"({"collectionId":"c1","createdAt":)") + std::to_string(*parse_v1_time_ms("2024-01-01")) +
                R"(,"deletedAt":)" + std::to_string(*parse_v1_time_ms("2024-02-01")) +
                R"(,"enabled":false,"enabledInV1":true,"id":"a1","name":"Morning","runAt":"08:00",)"
                R"("systemKey":"morning","timezone":"Europe/Oslo","trigger":"schedule","version":1})");
  // The row's own zone stands against the import's Europe/Oslo, and the empty trigger and the
  // absent times leave no members behind.
  EXPECT_EQ(json::to_text(*settings[1]->json),
            R"({"enabled":false,"enabledInV1":false,"id":"a2","name":"Automation","timezone":"Asia/Tokyo","version":1})");
}

TEST(WalkAutomations, NoTimeZoneKnownLeavesItOut) {
  const V1Copy v1 = v1_of({{"automations", {{"a1", "{}"}}}});
  const AutomationRun run = automations_of(v1, std::nullopt);
  const auto& settings = run.settings;
  // The member must be missing, not null or empty.
  EXPECT_EQ(settings[0]->json->find("timezone"), nullptr);
}

}  // namespace
}  // namespace tw::importer
