// Automations that a change starts, through the one write path: in the same write and undo
// group as the change, with their notes, their savepoint, the passes and their limits, and the
// batches that start nothing.
#include "core/tarnwick-core/automations/change_runs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/tarnwick-core/automations/runs_test_support.h"

namespace tw::core::automations {
namespace {


class ChangeRunsTest : public automation_test::AutomationTest {
 public:
  // Each call is a batch of its own with a single command. Doubled braces are fmt's escape for
  // literal ones. Both arguments go into the JSON text as they are, so neither may hold a quote or
  // a backslash.
  ApplyOutcome set_status(std::string_view entry, std::string_view status) {
    return apply_ok({fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"pStatus","value":{{"text":"{}"}}}})",
                                 entry, status)});
  }
  // An automation row written straight into the file, with no log line: nobody is known to have
  // written it, so it is not the person's.
  void seed_foreign_automation(std::string_view id, std::string body) {
    // `body` brings only `when` and `then`; the fields set here complete the document, with the id
    // doubling as the name. The collection is always c1.
    json::Value doc = automation_test::automation_json(body);
    doc.set("version", json::Value(1));
    doc.set("id", json::Value(id));
    doc.set("name", json::Value(id));
    doc.set("enabled", json::Value(true));
    doc.set("collectionId", json::Value("c1"));
    // The document's text is placed between single quotes in the SQL, so a body with an apostrophe
    // would end the literal early and break the statement.
    exec(fmt::format("INSERT INTO setting (key, json, hlc, updated_at) VALUES ('Automations/{}', '{}', "
                     "'000000000000001:00000000:other', 1)",
                     id, json::to_text(doc)));
  }
};

// Follows one run from start to end: the note on the outcome, the value written, the log lines
// with their actor and reason, and the undo of the whole group.
TEST_F(ChangeRunsTest, ADoneStatusFillsDoneAtInTheSameGroupAndUndoTakesBothBack) {
  save_automation("stamp", "Done stamp",
                  R"({"when":{"changed":"pStatus","to":"Done"},"then":[{"op":"setValueNow","key":"pDoneAt"}]})");
  ApplyOutcome out = set_status("e1", "Done");
  EXPECT_EQ(codes(out), std::vector<std::string>{"automationRan"});
  ASSERT_EQ(out.problems.size(), 1u);
  EXPECT_EQ(out.problems[0].message, "\"Done stamp\" ran");
  EXPECT_EQ(out.problems[0].entry_id, std::optional<std::string>("e1"));
  ASSERT_TRUE(text_value("e1", "pDoneAt"));
  // The stamp is the time of the run, so no fixed text can be expected; the test looks only for
  // the T between date and time.
  EXPECT_NE(text_value("e1", "pDoneAt")->find('T'), std::string::npos);

  const std::string group = out.group;
  // One line is the status change and the other the automation's own command. The automation runs
  // after the batch's last command, so its line has the highest seq and the two queries below pick
  // it with DESC LIMIT 1.
  EXPECT_EQ(count(fmt::format("log WHERE group_id = '{}'", group)), 2);
  EXPECT_EQ(one<std::string>(fmt::format("SELECT actor_kind || '/' || actor_name FROM log WHERE group_id = '{}' "
                                         "ORDER BY seq DESC LIMIT 1",
                                         group)),
            "automation/Done stamp");
  const json::Value reason = automation_test::automation_json(one<std::string>(
      fmt::format("SELECT reason_json FROM log WHERE group_id = '{}' ORDER BY seq DESC LIMIT 1", group)));
  EXPECT_EQ(reason.find("automation")->as_string(), "Automations/stamp");
  EXPECT_EQ(reason.find("note")->as_string(), "Ran on a change");

  // One undo of the group must clear both values, since neither was set before the batch.
  undo_ok(group);
  EXPECT_EQ(text_value("e1", "pStatus"), std::nullopt);
  EXPECT_EQ(text_value("e1", "pDoneAt"), std::nullopt);
}

TEST_F(ChangeRunsTest, AChangeThatDoesNotMatchFillsNothing) {
  save_automation("stamp", "Done stamp",
                  R"({"when":{"changed":"Status","to":"Done"},"then":[{"op":"setValueNow","key":"pDoneAt"}]})");
  ApplyOutcome out = set_status("e1", "Open");
  EXPECT_TRUE(out.problems.empty());
  EXPECT_EQ(text_value("e1", "pDoneAt"), std::nullopt);
  // Put back to the old value within one batch: no change is left, nothing runs.
  apply_ok({R"({"op":"setValue","entryId":"e2","propertyId":"pStatus","value":{"text":"Done"}})",
            R"({"op":"setValue","entryId":"e2","propertyId":"pStatus","value":{}})"});
  // Facts before the first command are compared with those after the last. The empty value object
  // clears the status again, so the Done in between is never seen as a change.
  EXPECT_EQ(text_value("e2", "pDoneAt"), std::nullopt);
}

// Two automations start on the same change: the first succeeds and the second fails halfway. The
// person's change and the first automation's value must survive the second one's rollback.
TEST_F(ChangeRunsTest, AFailingStepIsRolledBackAloneAndLeavesOneNote) {
  save_automation("a1", "First", R"({"when":{"changed":"pStatus"},"then":[{"op":"setValue","key":"pDoneAt","value":"kept"}]})");
  // The first step alone would succeed; the second gives text to a number property. The order
  // matters, as only a write made before the failure can show that the savepoint takes it back.
  save_automation("a2", "Broken",
                  R"({"when":{"changed":"pStatus"},"then":[{"op":"setValue","key":"pNote","value":"gone"},
                      {"op":"setValue","key":"pPrio","value":"not a number"}]})");
  ApplyOutcome out = set_status("e1", "Done");
  ASSERT_EQ(codes(out), (std::vector<std::string>{"automationRan", "automationFailed"}));
  // rfind with position 0 matches only at the start, so this checks the beginning of the message
  // and leaves its ending open.
  EXPECT_EQ(out.problems[1].message.rfind("The automation \"Broken\" could not run: A number value must be a number", 0),
            0u)
      << out.problems[1].message;
  EXPECT_EQ(out.problems[1].fix, "Open More → Automations and fix or switch off the automation.");
  EXPECT_EQ(text_value("e1", "pStatus"), "Done");
  EXPECT_EQ(text_value("e1", "pDoneAt"), "kept");
  EXPECT_EQ(text_value("e1", "pNote"), std::nullopt);
  // The rolled-back step left no line behind.
  EXPECT_EQ(count(fmt::format("log WHERE group_id = '{}'", out.group)), 2);
}

// Pass one: the new status lets A set pPrio. Pass two: pPrio lets B set pNote. Pass three: pNote
// lets C set pDoneAt. D waits for pDoneAt and gets no pass.
TEST_F(ChangeRunsTest, PassesFollowTheChangesOfEarlierRunsUpToThree) {
  // Each automation watches what the one before it sets: a fourth pass would be needed for the last.
  save_automation("a1", "A", R"({"when":{"changed":"pStatus"},"then":[{"op":"setValue","key":"pPrio","value":1}]})");
  save_automation("a2", "B", R"({"when":{"changed":"pPrio"},"then":[{"op":"setValue","key":"pNote","value":"b"}]})");
  save_automation("a3", "C", R"({"when":{"changed":"pNote"},"then":[{"op":"setValue","key":"pDoneAt","value":"c"}]})");
  save_automation("a4", "D",
                  R"({"when":{"changed":"pDoneAt"},"then":[{"op":"setValue","key":"pStatus","value":"fourth"}]})");
  ApplyOutcome out = set_status("e1", "Go");
  EXPECT_EQ(number_value("e1", "pPrio"), 1.0);
  EXPECT_EQ(text_value("e1", "pNote"), "b");
  EXPECT_EQ(text_value("e1", "pDoneAt"), "c");
  // D would have overwritten the status with "fourth", so a remaining "Go" shows it did not run.
  EXPECT_EQ(text_value("e1", "pStatus"), "Go");
  // One note each for A, B and C; reaching the pass limit adds no note.
  EXPECT_EQ(out.problems.size(), 3u);
}

// The automation changes the very property it watches, so its own write could start it again. The
// person sets 1 and one run makes it 2; a run in each of the three passes would make it 4.
TEST_F(ChangeRunsTest, OneAutomationRunsOnceForAnEntryInABatch) {
  save_automation("bump", "Bump",
                  R"({"when":{"changed":"pPrio"},"then":[{"op":"incrementValue","key":"pPrio","by":1}]})");
  apply_ok({R"({"op":"setValue","entryId":"e1","propertyId":"pPrio","value":{"num":1}})"});
  EXPECT_EQ(number_value("e1", "pPrio"), 2.0);
}

TEST_F(ChangeRunsTest, BatchesOfImportAndAutomationActorsStartNothing) {
  save_automation("stamp", "Stamp", R"({"when":{"changed":"pStatus"},"then":[{"op":"setValue","key":"pNote","value":"x"}]})");
  for (schema::ActorKind kind : {schema::ActorKind::Import, schema::ActorKind::Automation}) {
    const Actor actor = Actor::make(kind, "other", std::string(case_test::kDevice));
    auto r = apply_as(actor, {R"({"op":"setValue","entryId":"e1","propertyId":"pStatus","value":{"text":"Done"}})"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->problems.empty());
    EXPECT_EQ(text_value("e1", "pNote"), std::nullopt);
    // Resets e1 for the next actor kind. Clearing the status is itself a change of pStatus and can
    // start Stamp, so pNote has to be cleared after it, not before.
    apply_ok({R"({"op":"setValue","entryId":"e1","propertyId":"pStatus","value":{}})"});
    apply_ok({R"({"op":"setValue","entryId":"e1","propertyId":"pNote","value":{}})"});
  }
}

// The entry did not exist before the batch, so the status set by the second command belongs to its
// creation and does not count as a change. Only the `created` trigger fires, which leaves a single
// note.
TEST_F(ChangeRunsTest, AnEntryMadeAndFilledInOneBatchStartsOnlyCreatedAutomations) {
  save_automation("made", "Made", R"({"when":{"created":true},"then":[{"op":"setValue","key":"pNote","value":"new"}]})");
  save_automation("done", "Done", R"({"when":{"changed":"pStatus"},"then":[{"op":"setValue","key":"pDoneAt","value":"x"}]})");
  ApplyOutcome out = apply_ok({R"({"op":"createEntry","id":"e3","collectionId":"c1","title":"New"})",
                               R"({"op":"setValue","entryId":"e3","propertyId":"pStatus","value":{"text":"Done"}})"});
  EXPECT_EQ(text_value("e3", "pNote"), "new");
  EXPECT_EQ(text_value("e3", "pDoneAt"), std::nullopt);
  EXPECT_EQ(codes(out), std::vector<std::string>{"automationRan"});
}

// The property is closed by noAi, and both seeded automations have no known author. The first
// watches the closed property and must stay silent.
TEST_F(ChangeRunsTest, AnAutomationNotMadeByThePersonNeverSeesAClosedProperty) {
  apply_ok({R"({"op":"createProperty","id":"pSecret","collectionId":"c1","name":"Secret","kind":"text",
               "config":{"version":1,"noAi":true}})"});
  seed_foreign_automation("ai1", R"({"when":{"changed":"pSecret"},"then":[{"op":"setValue","key":"pNote","value":"saw"}]})");
  seed_foreign_automation("ai2", R"({"when":{"changed":"@title"},"then":[{"op":"setValue","key":"pDoneAt","value":"t"}]})");
  apply_ok({R"({"op":"setValue","entryId":"e1","propertyId":"pSecret","value":{"text":"hush"}})"});
  EXPECT_EQ(text_value("e1", "pNote"), std::nullopt);
  // The counterpart: an automation seeded the same way does run on a title change. So the silence
  // above comes from the closed property and not from seeded rows being passed over.
  apply_ok({R"({"op":"updateEntry","id":"e1","title":"Call Ana soon"})"});
  EXPECT_EQ(text_value("e1", "pDoneAt"), "t");
}

// The trigger holds the JSON number 5. It must match a number fact of 5 and, in the second half, a
// status whose text is "5", because both have the same text form.
TEST_F(ChangeRunsTest, ToFiveMatchesTheNumberAndTheText) {
  save_automation("five", "Five", R"({"when":{"changed":"pPrio","to":5},"then":[{"op":"setValue","key":"pNote","value":"5!"}]})");
  apply_ok({R"({"op":"setValue","entryId":"e1","propertyId":"pPrio","value":{"num":5}})"});
  EXPECT_EQ(text_value("e1", "pNote"), "5!");
  save_automation("five-text", "Five text",
                  R"({"when":{"changed":"pStatus","to":5},"then":[{"op":"setValue","key":"pDoneAt","value":"yes"}]})");
  set_status("e2", "5");
  EXPECT_EQ(text_value("e2", "pDoneAt"), "yes");
}

TEST(TriggerValueMatches, ComparesByTextAndNeverMatchesLists) {
  // Both sides are written as JSON text, so 5 is a number and "5" in inner quotes is a string. A
  // missing `fact` stands for a property with no value at all, unlike the text null, which is a
  // JSON null.
  struct Case {
    std::optional<std::string> fact;
    std::string expected;
    bool matches;
  };
  // Besides the number and text pairs, the rows fix that case counts (Done is not done), that a
  // list does not match even its only item, and that null does not match a present value.
  const Case cases[] = {
      {std::nullopt, "null", true}, {"null", "null", true},  {std::nullopt, "\"Done\"", false},
      {"5", "\"5\"", true},         {"\"5\"", "5", true},    {"true", "true", true},
      {"\"Done\"", "\"done\"", false}, {"[\"a\"]", "\"a\"", false}, {"\"x\"", "null", false},
  };
  for (const Case& c : cases) {
    std::optional<json::Value> fact;
    // Without a text the optional stays empty, which keeps the absent fact apart from JSON null.
    if (c.fact) fact = automation_test::automation_json(*c.fact);
    EXPECT_EQ(trigger_value_matches(fact, automation_test::automation_json(c.expected)), c.matches)
        << c.fact.value_or("(absent)") << " against " << c.expected;
  }
}

}  // namespace
}  // namespace tw::core::automations
