// twk repair-v1-keys on a real engine: a clean account, a leftover card-layout key shown with
// its hint and written nothing, and --apply as one change group that undo takes back.
#include "core/twk/import/repair_v1_keys_command.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/twk/import/v1_commands_test_support.h"

namespace tw::cli {
namespace {

// Changes and reads the account on the engine the command runs on, as the device's user rather
// than as the import actor, so a test can compare the stored layout before and after the command.
class RepairV1Keys : public V1FreshEngineTest {
 protected:
  // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on with
  // its next line.
  void apply(std::string_view commands_json) {
    auto commands = core::commands_from_text(commands_json);
    ASSERT_TRUE(commands) << commands.error().text();
    auto out = core::apply_commands(*engine_, core::Actor::user(engine_->device_id()), std::nullopt, std::move(*commands));
    ASSERT_TRUE(out) << out.error().text();
  }
  // Books with a property whose v1 binding key "status" is left in its card layout.
  void imported_books() {
    // The layout names the property by "status" while its id is "p-status". The
    // Import/propertyBindings row ties the two together, and its presence goes with the v1Record
    // of true that the test expects.
    apply(R"([{"op":"createCollection","id":"c1","name":"Books",
                "settings":{"version":1,"cardLayout":{"elements":[{"type":"field","property":"status"}]}}},
              {"op":"createProperty","id":"p-status","collectionId":"c1","name":"State","kind":"text"},
              {"op":"setSetting","key":"Import/propertyBindings","json":{"version":1,"rows":[
                {"id":"p-status","collection_id":"c1","binding_key":"status"}]}}])");
  }
  // Looks at the first collection only, which is enough for an account that holds just Books. The
  // function returns a text, so it cannot use ASSERT; the check after EXPECT_TRUE keeps a failed
  // snapshot from being dereferenced.
  std::string card_layout() {
    auto account = core::host_snapshot(*engine_, core::Actor::user(engine_->device_id()));
    EXPECT_TRUE(account);
    if (!account || account->collections.empty() || !account->collections[0].settings.card_layout) return "<none>";
    return json::to_text(*account->collections[0].settings.card_layout);
  }
};

TEST_F(RepairV1Keys, CleanAccountHasNothingToRepair) {
  // Both modes leave at the "Nothing to repair." return, so the answers differ in dryRun alone and
  // carry no hint, group or undo.
  for (bool apply : {false, true}) {
    auto out = cmd_repair_v1_keys(*engine_, apply);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(v1_json_text(&*out),
              std::string(R"({"collections":[],"dryRun":)") + (apply ? "false" : "true") +
                  R"(,"fixes":[],"left":[],"result":"Nothing to repair.","v1Record":false})");
  }
}

TEST_F(RepairV1Keys, LeftoverKeyIsShownThenAppliedAsOneUndoableGroup) {
  imported_books();
  // Serves two checks: the dry run must leave this text as it is, and the undo must bring it back
  // exactly.
  const std::string before = card_layout();
  auto dry = cmd_repair_v1_keys(*engine_, false);
  ASSERT_TRUE(dry) << dry.error().text();
  EXPECT_EQ(v1_json_text(&*dry),
            R"({"collections":["Books"],"dryRun":true,"fixes":[{"collection":"Books","collectionId":"c1",)"
            R"("from":"status","place":"cardLayout","to":"p-status","what":"property"}],)"
            R"("hint":"Run twk repair-v1-keys --apply to make these changes as one undoable step.",)"
            R"("left":[],"v1Record":true})");
  EXPECT_EQ(card_layout(), before);

  auto applied = cmd_repair_v1_keys(*engine_, true);
  ASSERT_TRUE(applied) << applied.error().text();
  // Points into the applied answer, which has to stay alive and unchanged until the undo below has
  // read the group.
  const json::Value* group = applied->find("group");
  ASSERT_TRUE(group && group->is_string()) << v1_json_text(&*applied);
  EXPECT_EQ(v1_json_text(applied->find("undo")), "\"twk undo " + group->as_string() + "\"");
  EXPECT_EQ(applied->find("hint"), nullptr);
  EXPECT_NE(card_layout().find("p-status"), std::string::npos) << card_layout();

  auto undone = core::undo_write(*engine_, core::Actor::user(engine_->device_id()), group->as_string());
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(card_layout(), before);
}

}  // namespace
}  // namespace tw::cli
