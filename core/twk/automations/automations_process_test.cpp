// twk automations and a change-triggered automation through the built program, on a data folder
// whose automations the test writes as the person does in the app.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/person_commands_test_support.h"
#include "core/twk/cli/program_run_test_support.h"
#include "core/twk/cli/tool_runner.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// Runs the built program against a data folder inside a temporary directory that belongs to one
// test. Each twk call is a new process, so whatever one step leaves for the next must have reached
// that folder. The helpers write as the person and read values back through an engine opened on
// the same folder.
class AutomationsProcess : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }
  // Every place the program gets to know lies under the temporary directory, which keeps a run
  // away from the data of whoever starts the tests.
  std::map<std::string, std::string> env() const { return isolated_twk_env(dir_.path(), data(), dir_ / "Tarnwick"); }
  ProgramRun twk(const std::vector<std::string>& args) const { return run_twk_program(args, env()); }
  // Failed expectations here are recorded but do not stop the test; when the output does not
  // parse, the caller gets a default JSON value. The arguments and both output streams go into the
  // message, since the failing process is gone by then.
  json::Value twk_json(const std::vector<std::string>& args) const {
    const ProgramRun run = twk(args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(args) << "\n" << run.out << run.err;
    auto value = parse_json_text(run.out);
    EXPECT_TRUE(value.has_value()) << run.out << run.err;
    return value ? std::move(*value) : json::Value();
  }

  void apply_as_person(std::initializer_list<std::string_view> texts) { apply_as_person_at(data(), texts); }

  // The ids are fixed so that tests can read values by id while the commands use the names a
  // person types, such as "Call Ana" and "Status".
  void make_tasks() {
    apply_as_person({
        R"({"op":"createCollection","id":"tasks","name":"Tasks"})",
        R"({"op":"createProperty","collectionId":"tasks","id":"p-status","name":"Status","kind":"text"})",
        R"({"op":"createProperty","collectionId":"tasks","id":"p-done-at","name":"Done at","kind":"text"})",
        R"({"op":"createEntry","id":"0195f0a0-0000-7000-8000-00000000a001","collectionId":"tasks","title":"Call Ana"})",
    });
  }

  // Opens the engine only for this one read and closes it before returning, so that it is not open
  // when the next twk process starts. An absent value gives no text; a failed read does too, but
  // also fails the test.
  std::optional<std::string> value_text(std::string_view entry, std::string_view property) {
    auto engine = core::Engine::open_at({data(), std::nullopt});
    EXPECT_TRUE(engine) << engine.error().text();
    auto v = engine->read([&](core::Connection& c) { return core::read_value_row(c, entry, property); });
    engine->close();
    EXPECT_TRUE(v);
    if (!v || !*v) return std::nullopt;
    return (*v)->text;
  }

  tw::testing::TempDir dir_;
};

TEST_F(AutomationsProcess, AStatusChangeFillsDoneAtInTheSameUndoableGroup) {
  make_tasks();
  // The rule waits for one property to become one value: p-status changing to Done writes the
  // current time into p-done-at. The person's own command never mentions p-done-at, so a value
  // there can only come from the automation.
  apply_as_person({R"({"op":"setSetting","key":"Automations/done-stamp","json":{"version":1,"id":"done-stamp","name":"Done stamp",
      "enabled":true,"collectionId":"tasks","when":{"changed":"p-status","to":"Done"},
      "then":[{"op":"setValueNow","key":"p-done-at"}]}})"});

  // A change of the watched property to another value must leave the automation idle, so Done at
  // stays empty after this step.
  ProgramRun open = twk({"update", "Call Ana", "--set", "Status=Open"});
  ASSERT_EQ(open.status, 0) << open.out << open.err;
  EXPECT_EQ(value_text("0195f0a0-0000-7000-8000-00000000a001", "p-done-at"), std::nullopt);

  ProgramRun done = twk({"update", "Call Ana", "--set", "Status=Done"});
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  ASSERT_TRUE(value_text("0195f0a0-0000-7000-8000-00000000a001", "p-done-at"));

  // Newest first: the automation's line and the person's change share one group.
  const json::Value history = twk_json({"history", "--json"});
  const json::Value* lines = history.find("lines");
  ASSERT_TRUE(lines && lines->is_array() && lines->as_array().size() >= 2) << json::to_text(history);
  const json::Value& automation = lines->as_array()[0];
  const json::Value& change = lines->as_array()[1];
  // The two lines share a group but keep separate actors: the automation under its display name,
  // and twk for the change that set it off.
  EXPECT_EQ(automation.find("actor")->as_string(), "automation");
  EXPECT_EQ(automation.find("actor_name")->as_string(), "Done stamp");
  EXPECT_EQ(change.find("actor")->as_string(), "twk");
  const json::Value* group = automation.find("group");
  ASSERT_TRUE(group && group->is_string());
  EXPECT_EQ(*change.find("group"), *group);
  // The next older line belongs to the update that set Open. Its different group shows that
  // sharing is limited to one change and what followed from it.
  EXPECT_NE(*lines->as_array()[2].find("group"), *group);
  // One undo of the shared group takes back both writes. Done at is empty again, and Status
  // returns to Open, the value before the group, rather than to no value.
  ProgramRun undone = twk({"undo", group->as_string()});
  ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_EQ(value_text("0195f0a0-0000-7000-8000-00000000a001", "p-done-at"), std::nullopt);
  EXPECT_EQ(value_text("0195f0a0-0000-7000-8000-00000000a001", "p-status"), "Open");
}

TEST_F(AutomationsProcess, ListRunAndTheirRefusals) {
  make_tasks();
  ProgramRun none = twk({"automations", "list"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "No automations yet.\n");
  EXPECT_EQ(json::to_text(twk_json({"automations", "list", "--json"})), R"({"automations":[]})");

  // The key ends in "Daily Review" while the id is "daily-review", so the runs below can reach the
  // same automation in two ways. The second automation waits for a change and has no steps; it is
  // there to be refused by run.
  apply_as_person({R"({"op":"createCollection","id":"reviews","name":"Reviews"})",
                   R"({"op":"setSetting","key":"Automations/Daily Review","json":{"version":1,"id":"daily-review","name":"Daily review",
      "enabled":true,"collectionId":"reviews","when":{"schedule":{"kind":"daily","time":"07:00"}},
      "then":[{"op":"createEntry","name":"Review the day"}]}})",
                   R"({"op":"setSetting","key":"Automations/stamp","json":{"version":1,"id":"stamp","name":"Stamp",
      "enabled":true,"collectionId":"tasks","when":{"changed":"p-status"},"then":[]}})"});

  // The spaces are trimmed, no key or id matches exactly, and the part of the key after
  // "Automations/" matches once case is ignored.
  ProgramRun run = twk({"automations", "run", "  daily review "});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.rfind("Daily review: ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find(" \u00b7 created \u00b7 created for "), std::string::npos) << run.out;
  const size_t undo_at = run.out.find("Undo it with: twk undo ");
  ASSERT_NE(undo_at, std::string::npos) << run.out;

  // This time the text is the exact id. The entry made by the run before is found, so nothing is
  // written: the status is skipped_exists and there is no group.
  const json::Value again = twk_json({"automations", "run", "daily-review", "--json"});
  EXPECT_TRUE(again.find("manual")->as_bool());
  EXPECT_EQ(again.find("status")->as_string(), "skipped_exists");
  EXPECT_EQ(again.find("group"), nullptr);

  // Only a scheduled automation can be run by hand. The refusal goes to standard error with its
  // advice, and standard output stays empty, so a script reading it never takes half an answer for
  // a result.
  ProgramRun change = twk({"automations", "run", "stamp"});
  EXPECT_NE(change.status, 0);
  EXPECT_EQ(change.out, "");
  EXPECT_NE(change.err.find("\"Stamp\" runs on a change, not on a schedule."), std::string::npos) << change.err;
  EXPECT_NE(change.err.find("Make the change it waits for instead."), std::string::npos) << change.err;

  ProgramRun unknown = twk({"automations", "run", "x"});
  EXPECT_NE(unknown.status, 0);
  EXPECT_EQ(unknown.out, "");
  EXPECT_NE(unknown.err.find("No automation is called \"x\"."), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("Run twk automations list to see their names."), std::string::npos) << unknown.err;

  ProgramRun listed = twk({"automations", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The refused and unknown runs changed nothing in the listing: it still counts the two
  // automations saved above.
  EXPECT_NE(listed.out.find("automations (2):"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("- Daily review"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace tw::cli
