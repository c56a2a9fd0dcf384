// The pieces of `twk automations`: finding an automation by what the person typed, the run line
// and local times, the switched-off text and the listing row, and the handlers over an engine.
#include "core/twk/automations/automations_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/automations/runs_test_support.h"
#include "core/tarnwick-core/automations/summary.h"
#include "core/twk/cli/tool_runner.h"

namespace tw::cli {
namespace {

using core::automations::AutomationRun;
using core::automations::AutomationSummary;

// Sets only what the pieces under test read. The zone is UTC so that expected times can be written
// without an offset, and enabled is left alone, which is why a fresh summary shows as "no" in the
// row test.
AutomationSummary cli_summary_of(std::string key, std::string id, std::string name) {
  AutomationSummary s;
  s.key = std::move(key);
  s.id = std::move(id);
  s.name = std::move(name);
  s.timezone = "UTC";
  s.trigger = "schedule";
  return s;
}

// The list is built so that the steps of the lookup disagree: "Beta" is the id of the third
// automation and the name of the second. Changing the order of the steps therefore changes which
// key comes back.
TEST(FindAutomationByName, TriesKeyOrIdThenKeyInAnyCaseThenName) {
  const std::vector<AutomationSummary> list = {
      cli_summary_of("Automations/daily-review", "d1", "Morning review"),
      cli_summary_of("Automations/alpha", "a1", "Beta"),
      cli_summary_of("Automations/beta", "Beta", "Gamma"),
  };
  struct Case {
    std::string typed;
    std::string key;
  };
  // The first two rows hit a full key and an id exactly. "  DAILY-REVIEW " needs the spaces
  // trimmed, the case ignored and the part after "Automations/" compared alone. "morning REVIEW"
  // matches no key or id and is found by name.
  const Case cases[] = {
      {"Automations/alpha", "Automations/alpha"},   {"d1", "Automations/daily-review"},
      {"  DAILY-REVIEW ", "Automations/daily-review"}, {"automations/ALPHA", "Automations/alpha"},
      {"morning REVIEW", "Automations/daily-review"}, {"Beta", "Automations/beta"},  // an id wins over a name
  };
  for (const Case& c : cases) {
    auto found = find_automation_by_name(list, c.typed);
    ASSERT_TRUE(found) << c.typed;
    EXPECT_EQ(found->key, c.key) << c.typed;
  }
  // The message quotes the trimmed text, so " x " is reported as "x", and the fix tells the person
  // where the names can be read.
  auto none = find_automation_by_name(list, " x ");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::Invalid);
  EXPECT_EQ(none.error().message, "No automation is called \"x\".");
  EXPECT_EQ(none.error().fix, "Run twk automations list to see their names.");
}

TEST(RunLineText, JoinsTimeStatusNoteAndReason) {
  AutomationRun run;
  run.ran_at = 1'714'555'800'000;  // 2024-05-01 09:30 UTC
  run.status = "skipped_exists";
  run.error = "no room";
  // The underscore of the status is shown as a space. The note was never set, so it leaves no
  // empty place between two dots, and the error comes last behind "why: ".
  EXPECT_EQ(run_line_text(run, "UTC"), "2024-05-01 09:30 \u00b7 skipped exists \u00b7 why: no room");
  run.status = "nothing_to_report";
  run.note = "quiet";
  run.error = "";
  // Vilnius is three hours ahead of UTC on this date, so 09:30 becomes 12:30. With the error
  // emptied, the "why: " part disappears as well.
  EXPECT_EQ(run_line_text(run, "Europe/Vilnius"), "2024-05-01 12:30 \u00b7 nothing to report \u00b7 quiet");
  // A zone name that cannot be found must not fail the line: the time falls back to UTC and reads
  // 09:30 again.
  EXPECT_EQ(run_line_text(run, "No/Such_Zone"), "2024-05-01 09:30 \u00b7 nothing to report \u00b7 quiet");
}

TEST(FormatLocalTime, KeepsToTheSupportedYears) {
  EXPECT_EQ(format_local_time(0, "UTC"), "1970-01-01 00:00");
  // This is the last millisecond that still gets a text. One more, on the next line, gives the
  // empty string instead of a wrong or five-digit year.
  EXPECT_EQ(format_local_time(253'402'207'200'000, "UTC"), "9999-12-30 22:00");
  EXPECT_EQ(format_local_time(253'402'207'200'001, "UTC"), "");
  // The lower end is checked from outside the range: this value, far before year 0, gives the
  // empty string too.
  EXPECT_EQ(format_local_time(-377'705'023'201'001, "UTC"), "");
}

TEST(SwitchedOffText, AddsTheTrimmedLastError) {
  AutomationSummary s = cli_summary_of("Automations/a", "a", "A");
  // Without a switched_off record there is no text at all, which differs from an empty one.
  EXPECT_EQ(switched_off_text(s), std::nullopt);
  s.switched_off.emplace();
  s.switched_off->message = "Switched off after 5 failed runs";
  // An error of nothing but white space is empty once trimmed, so the message stands alone without
  // a dangling ". Last time: ".
  s.switched_off->last_error = " \n ";
  EXPECT_EQ(switched_off_text(s), std::optional<std::string>("Switched off after 5 failed runs"));
  s.switched_off->last_error = "  timeout ";
  EXPECT_EQ(switched_off_text(s), std::optional<std::string>("Switched off after 5 failed runs. Last time: timeout"));
}

TEST(AutomationListRow, HoldsThePresentMembers) {
  AutomationSummary s = cli_summary_of("Automations/a", "a", "A");
  json::Value row = automation_list_row(s);
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.as_object()) keys.push_back(k);
  // Members without a value are left out of the row rather than shown empty. A new automation has
  // no last run, next run, problem, switched-off text or warning, so four keys remain. The
  // comparison also fixes the order in which the row gives them.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "on", "trigger"}));
  EXPECT_EQ(row.find("on")->as_string(), "no");
  s.enabled = true;
  s.next_run_at = 1'714'555'800'000;
  s.problem = "p";
  // The third text of a clash is its message. The row joins the messages of both clashes with one
  // space, giving "one. two." as a single warning.
  s.clashes.push_back({"Automations/b", "B", "one."});
  s.clashes.push_back({"Automations/c", "C", "two."});
  row = automation_list_row(s);
  EXPECT_EQ(row.find("next run")->as_string(), "2024-05-01 09:30");
  EXPECT_EQ(row.find("warning")->as_string(), "one. two.");
  EXPECT_EQ(row.find("on")->as_string(), "yes");
}

TEST(FindAutomationByKey, ComparesTextKeysExactly) {
  // The first two items must be passed over without failing: one has a number as its key, the
  // other has no key. The last two differ only in the case of one letter, so a comparison that
  // ignores case would stop at index 2 instead of 3.
  const json::Value items = core::automation_test::automation_json(R"([{"key":5},{"name":"x"},{"key":"Automations/A"},{"key":"Automations/a"}])");
  // The result points into items rather than at a copy, so it is good only while items lives and
  // stays unchanged.
  EXPECT_EQ(find_automation_by_key("Automations/a", items), &items.as_array()[3]);
  EXPECT_EQ(find_automation_by_key("automations/a", items), nullptr);
}

// Adds nothing to the shared fixture, which supplies engine() and save_automation; the separate
// name groups these tests as a suite of their own.
class AutomationsCommandTest : public core::automation_test::AutomationTest {};

TEST_F(AutomationsCommandTest, AnEmptyListSaysSoInBothForms) {
  auto text = automations_list_output(engine(), false);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "No automations yet.\n");
  auto json = automations_list_output(engine(), true);
  ASSERT_TRUE(json);
  auto value = parse_json_text(*json);
  ASSERT_TRUE(value);
  // Compares parsed values, so spacing and line ends in the printed JSON do not matter.
  EXPECT_EQ(core::automation_test::automation_json(R"({"automations":[]})"), *value);
}

TEST_F(AutomationsCommandTest, ARunThatMakesAnEntryPrintsItsLineAndHowToUndoIt) {
  save_automation("daily-review", "Daily review",
                  R"({"when":{"schedule":{"kind":"daily","time":"07:00"}},"then":[{"op":"createEntry","name":"Review"}]})");
  // The name is typed in capitals to go through the lookup as a person might. The fixed time makes
  // both the printed minute and the day the entry is created for predictable.
  auto text = automations_run_output(engine(), "DAILY-REVIEW", false, 1'714'555'800'000);
  ASSERT_TRUE(text) << text.error().text();
  const std::string first = "Daily review: 2024-05-01 09:30 \u00b7 created \u00b7 created for 2024-05-01\nUndo it with: twk undo ";
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check. The group id after "twk undo " is not known beforehand and stays out of the comparison.
  EXPECT_EQ(text->rfind(first, 0), 0u) << *text;
  // One minute later is still 2024-05-01, so the entry for that day is already there. The run is
  // reported as skipped_exists and, having written nothing, carries no group to undo.
  auto json = automations_run_output(engine(), "Daily review", true, 1'714'555'800'000 + 60'000);
  ASSERT_TRUE(json) << json.error().text();
  auto value = parse_json_text(*json);
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->find("manual")->as_bool());
  EXPECT_EQ(value->find("status")->as_string(), "skipped_exists");
  EXPECT_EQ(value->find("group"), nullptr);

  auto listed = automations_list_output(engine(), false);
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("- Daily review"), std::string::npos) << *listed;
  EXPECT_NE(listed->find("[daily-review]"), std::string::npos) << *listed;
}

TEST_F(AutomationsCommandTest, ShowGivesTheDocumentAndSwitchingWritesTheSetting) {
  save_automation("daily-review", "Daily review",
                  R"({"when":{"schedule":{"kind":"daily","time":"07:00"}},"then":[{"op":"createEntry"}]})");
  auto shown = automations_show_output(engine(), "daily-review", true);
  ASSERT_TRUE(shown) << shown.error().text();
  auto value = parse_json_text(*shown);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("key")->as_string(), "Automations/daily-review");
  EXPECT_EQ(value->find("document")->find("name")->as_string(), "Daily review");
  // Optional members are absent from the JSON, not null, when there is nothing to tell.
  EXPECT_EQ(value->find("switched_off"), nullptr);
  EXPECT_EQ(value->find("agent_models"), nullptr);

  // Asking for the state the automation already has is a success with its own message, not an
  // error.
  auto already = automations_switch_output(engine(), "daily-review", true, false);
  ASSERT_TRUE(already) << already.error().text();
  EXPECT_EQ(*already, "Daily review is on already.\n");
}

}  // namespace
}  // namespace tw::cli
