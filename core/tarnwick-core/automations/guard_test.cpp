/*
 * Feeds automation documents to the check as JSON text and pins which problem is reported and how
 * it is worded. The first test is a table over the document-only check, where a row's expected
 * text needs to match only the start of the answer. The second calls the step walk directly to see
 * which leaf steps it gathers from nested choose steps, and under which paths. The last one uses a
 * database with seeded collections, because the write check also asks whether the collection is
 * live and open to the actor.
 */
#include "core/tarnwick-core/automations/guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/automations/automation_test_support.h"
#include "core/tarnwick-core/cases/case_test_support.h"

namespace tw::core::automations {
namespace {

// A document that passes, with `then` and `when` put in.
std::string checked_document(std::string_view when, std::string_view then, std::string_view more = "") {
  // Doubled braces print as one brace and each `{}` takes an argument as it stands, so the pieces
  // go in unquoted and must already be JSON. `more` lands right behind the value of "then" and
  // therefore has to bring its own leading comma: with `[1]` and `, "if": 5` the text ends in
  // `"then": [1], "if": 5}`.
  return fmt::format(R"({{"name": "N", "collectionId": "c1", "when": {}, "then": {}{}}})", when, then, more);
}

// On this trigger the steps that alter the entry pass, while createEntry is refused, as the rows
// near the end of the table show.
constexpr std::string_view kCheckChangedWhen = R"({"changed": "Status", "to": "Done"})";
// On a schedule the table accepts either createEntry steps or a list made of setValue steps alone.
// Mixing them fails at the setValue: `[createEntry, setValue]` is refused at then[1], and a choose
// after a setValue is refused at its own index.
constexpr std::string_view kCheckDailyWhen = R"({"schedule": {"kind": "daily", "time": "07:00"}})";
// Complete enough to pass under both triggers above. It is a bare object, so a caller has to put
// the list brackets around it.
constexpr std::string_view kCheckSetStep = R"({"op": "setValue", "key": "p", "value": 1})";

// Many rows carry more than one fault, and that is how they fix the order. `{}` lacks everything
// yet is told about "name"; a bad "enabled" or "timezone" wins over a missing "collectionId"; an
// empty "then" wins over a missing "when"; and a bad "when" or "if" wins over the step list `[1]`,
// which is itself refused once those two are right. Reordering the checks changes the answers here
// even if each check stays the same.
TEST(AutomationCheck, FirstProblemInOrder) {
  struct Case {
    // Owned text, because many rows are put together at run time; the expected problem can be a
    // view since each one is a string literal.
    std::string document;
    std::string_view problem;  // empty: passes
  };
  // Some rows differ only in a detail. A null "value" counts as missing in an "eq" condition but
  // is a real value in a set step, which passes. Short or underscored step names are reported
  // under their full form, so "set" is named "setValue" and "add_tag" "addTag". A daily schedule
  // without "time" passes, while "24:00" does not. A choose whose cases hold no steps passes the
  // walk, and the document is then refused for having no step to run.
  const std::vector<Case> cases = {
      {"{}", "\"name\" must be a non-empty text"},
      {"[]", "the document must be a JSON object"},
      {R"({"name": "  "})", "\"name\" must be a non-empty text"},
      {R"({"name": "N", "enabled": "yes"})", "\"enabled\" must be true or false"},
      {R"({"name": "N", "timezone": "Mars/Base", "collectionId": "c1"})",
       "\"timezone\" \"Mars/Base\" is not a time zone name such as \"Europe/Vilnius\" or \"UTC\""},
      {R"({"name": "N", "timezone": 3})", "\"timezone\" 3 is not a time zone name such as \"Europe/Vilnius\" or \"UTC\""},
      {R"({"name": "N", "collection_id": "c1"})", "\"collectionId\" must name the collection the automation works in"},
      {R"({"name": "N", "collectionId": " "})", "\"collectionId\" must name the collection the automation works in"},
      {R"({"name": "N", "collectionId": "c1", "then": []})", "\"then\" must be a list of one or more steps"},
      {R"({"name": "N", "collectionId": "c1", "then": {}})", "\"then\" must be a list of one or more steps"},
      {checked_document("null", std::string("[") + std::string(kCheckSetStep) + "]", R"(, "trigger": "created")"),
       "\"when\" must be {\"changed\": \"<property id>\", \"to\"?: …, \"from\"?: …}, {\"created\": true} or "
       "{\"schedule\": {\"kind\": \"daily\"|\"weekly\"|\"interval\", …}}"},
      {checked_document(R"({"schedule": {"kind": "daily", "time": "24:00"}})", "[1]"),
       "\"when.schedule\" cannot run: use {\"kind\": \"daily\", \"time\": \"HH:MM\"}, {\"kind\": \"weekly\", \"days\": "
       "[1-7, Monday = 1], \"time\": \"HH:MM\"} or {\"kind\": \"interval\", \"everyMinutes\": n ≥ 1}"},
      {checked_document(kCheckDailyWhen, std::string("[") + std::string(kCheckSetStep) + "]", R"(, "trigger": "created")"),
       "\"trigger\" is \"created\", but \"when\" makes it \"schedule\"; leave \"trigger\" out or set it to "
       "\"schedule\""},
      {checked_document(kCheckDailyWhen, std::string("[") + std::string(kCheckSetStep) + "]", R"(, "trigger": 5)"),
       "\"trigger\" is 5, but \"when\" makes it \"schedule\"; leave \"trigger\" out or set it to \"schedule\""},
      {checked_document(kCheckChangedWhen, std::string("[") + std::string(kCheckSetStep) + "]", R"(, "trigger": "changed", "enabled": false)"), ""},
      // Rules.
      {checked_document(kCheckChangedWhen, "[1]", R"(, "if": 5)"),
       "if must be {\"all\": [conditions]}, {\"any\": [...]} or an expression text"},
      {checked_document(kCheckChangedWhen, "[1]", R"(, "if": {"all": [{"op": "zz"}], "zeta": 1})"),
       "if: \"zeta\" is not part of a condition; use all, any or when"},
      {checked_document(kCheckChangedWhen, "[1]", R"(, "if": {"all": {}})"), "if.all must be a list of conditions"},
      {checked_document(kCheckChangedWhen, "[1]", R"(, "if": {"any": [{"key": " ", "op": "eq"}]})"),
       "if.any[0]: a condition needs \"key\", the property id"},
      {checked_document(kCheckChangedWhen, "[1]", R"(, "if": {"all": [{"key": "S", "op": "eq", "value": 1}, {"key": "S", "op": "like"}]})"),
       "if.all[1]: \"op\" must be one of eq, neq, contains, gt, gte, lt, lte, empty, present"},
      {checked_document(kCheckChangedWhen, "[1]", R"(, "if": {"all": [{"key": "Status", "op": "eq", "value": null}]})"),
       "if.all[0]: \"eq\" needs \"value\" (or \"tag\", a tag option id)"},
      {checked_document(kCheckChangedWhen, "[1]", R"(, "if": {"all": [{"key": "Status", "op": "empty"}], "when": 3})"),
       "if.when must be an expression text"},
      {checked_document(kCheckChangedWhen, "[1]", R"(, "if": {"when": "  "})"), "if.when: the expression is empty"},
      {checked_document(kCheckChangedWhen, "[1]", R"(, "if": "")"), "if: the expression is empty"},
      // Steps.
      {checked_document(kCheckChangedWhen, "[1]"),
       "then[0]: a step must be an object such as {\"op\": \"setValue\", \"key\": \"<property id>\", \"value\": true}"},
      {checked_document(kCheckChangedWhen, R"([{"key": "p"}])"), "then[0]: a step needs \"op\""},
      {checked_document(kCheckChangedWhen, R"([{"op": "set", "key": "Status"}])"),
       "then[0]: \"setValue\" needs \"value\" (or \"tag\", a tag option id)"},
      {checked_document(kCheckChangedWhen, R"([{"op": "set", "key": "Status", "value": null}])"), ""},
      {checked_document(kCheckChangedWhen, R"([{"op": "add_tag", "value": "t"}])"), "then[0]: \"addTag\" needs \"key\", the property id"},
      {checked_document(kCheckChangedWhen, R"([{"op": "incrementValue", "key": "n", "by": "2"}])"), "then[0]: \"by\" must be a number"},
      {checked_document(kCheckChangedWhen, R"([{"op": "incrementValue", "key": "n", "by": 2}, {"op": "toggle", "key": "b"}])"), ""},
      {checked_document(kCheckChangedWhen, R"([{"op": "channelIngest"}])"),
       "then[0]: \"channelIngest\" is not a step; use one of setValue, setValueNow, clearValue, toggleValue, "
       "incrementValue, addTag, removeTag, createEntry or choose"},
      {checked_document(kCheckChangedWhen, R"([{"op": "setValueNow", "key": "k", "if": {"when": "("}}])"),
       "then[0].if.when: the expression cannot be read (ParseError"},
      {checked_document(kCheckChangedWhen, R"([{"op": "choose"}])"), "then[0]: choose needs \"cases\": [{\"if\", \"then\"}]"},
      {checked_document(kCheckChangedWhen, R"([{"op": "choose", "cases": [{"if": "1 > 0"}]}])"), "then[0].cases[0]: a case needs \"then\": [steps]"},
      {checked_document(kCheckChangedWhen, R"([{"op": "choose", "cases": [{"then": [5]}]}])"), "then[0].cases[0].then[0]: a step must be"},
      {checked_document(kCheckChangedWhen, R"([{"op": "choose", "cases": [{"if": 4, "then": []}]}])"), "then[0].cases[0].if must be"},
      {checked_document(kCheckChangedWhen, R"([{"op": "choose", "cases": [], "else": {}}])"), "then[0].else must be a list of steps"},
      {checked_document(kCheckChangedWhen, R"([{"op": "choose", "cases": [], "else": [{"op": "clear"}]}])"),
       "then[0].else[0]: \"clearValue\" needs \"key\", the property id"},
      {checked_document(kCheckChangedWhen, R"([{"op": "choose", "cases": [{"then": []}]}])"), "\"then\" has no step to run"},
      {checked_document(kCheckChangedWhen, R"([{"op": "createEntry", "values": []}])"),
       "then[0]: \"values\" must be an object keyed by property id"},
      // Agents, schedules and changes.
      {checked_document(kCheckChangedWhen, R"([{"op": "runAgent", "agent": "a"}])"),
       "then[0]: an automation an AI makes cannot run an agent (runAgent); the person adds agent steps in More → "
       "Automations"},
      {checked_document(kCheckDailyWhen, R"([{"op": "createEntry"}, {"op": "choose", "cases": [{"then": [{"op": "run_agent"}]}]}])"),
       "then[1].cases[0].then[0]: an automation an AI makes cannot run an agent"},
      {checked_document(kCheckDailyWhen, std::string("[") + std::string(kCheckSetStep) +
                        R"(, {"op": "choose", "cases": [{"then": [{"op": "setValue", "key": "p", "value": 2}]}]}])"),
       "then[1]: a scheduled update is {\"op\": \"setValue\", \"key\": \"<property id>\", \"value\" or \"tag\": …}, "
       "with no choose"},
      {checked_document(kCheckDailyWhen, std::string("[") + std::string(kCheckSetStep) + R"(, {"op": "setValue", "key": "p", "tag": "t"}])"), ""},
      {checked_document(kCheckDailyWhen, R"([{"op": "createEntry"}, {"op": "setValue", "key": "p", "value": 1}])"),
       "then[1]: \"setValue\" cannot run on a schedule; a schedule runs createEntry steps (or only setValue steps, to "
       "update its entries)"},
      {checked_document(kCheckDailyWhen, R"([{"op": "toggleValue", "key": "p"}])"), "then[0]: \"toggleValue\" cannot run on a schedule"},
      {checked_document(R"({"schedule": {"kind": "daily"}})", R"([{"op": "createEntry", "values": {}}])"), ""},
      {checked_document(kCheckChangedWhen, R"([{"op": "createEntry"}])"),
       "then[0]: \"createEntry\" cannot run on a change; use one of setValue, setValueNow, clearValue, toggleValue, "
       "incrementValue, addTag, removeTag"},
      {checked_document(R"({"created": true})", R"([{"op": "removeTag", "key": "p", "tag": "t"}])"), ""},
  };
  for (const Case& c : cases) {
    const Problem p = validate_automation(automation_json(c.document));
    // Passing rows need their own branch: any text starts with an empty one, so the prefix test
    // below would accept every problem for them.
    if (c.problem.empty()) {
      EXPECT_EQ(p, std::nullopt) << c.document;
    } else {
      // Guards the dereference on the next line. It also ends the whole test, so rows after a
      // document that wrongly passes are not tried.
      ASSERT_TRUE(p) << c.document;
      // Only the start is compared, which lets rows stop early: the one for the unreadable
      // expression "(" ends at "(ParseError" and leaves the parser's own detail open.
      EXPECT_TRUE(p->starts_with(c.problem)) << c.document << "\n  gave " << *p;
    }
  }
}

// Calls the walk without the rules that depend on the trigger, so steps that could not share one
// automation stand together here. The agent step is gathered and not refused, which shows that
// refusing it is up to the caller of `check_steps`, working from the collected list or after it.
TEST(AutomationCheck, CollectsLeafStepsInWalkOrder) {
  std::vector<CheckedStep> collected;
  // The last step names its operation with "command" in place of "op", and three steps use other
  // spellings than the names expected below.
  const json::Value steps = automation_json(R"([{"op": "set", "key": "a", "value": 1},
      {"op": "choose", "cases": [{"then": [{"op": "clear", "key": "b"}]}, {"then": []}],
       "else": [{"op": "choose", "cases": [{"then": [{"op": "createEntry"}]}]}]},
      {"command": "run_agent"}])");
  // "then" is the prefix from which the walk builds each path, by adding an index and the member
  // names on the way down.
  EXPECT_EQ(check_steps(steps.as_array(), "then", collected), std::nullopt);
  // Choose steps leave no entry of their own but still take up an index: the agent step is the
  // fourth collected, yet its path is then[2] because the choose before it is then[1]. The case
  // with an empty "then" adds nothing.
  EXPECT_EQ(collected, (std::vector<CheckedStep>{{"then[0]", "setValue"},
                                                 {"then[1].cases[0].then[0]", "clearValue"},
                                                 {"then[1].else[0].cases[0].then[0]", "createEntry"},
                                                 {"then[2]", "runAgent"}}));
}

class AutomationWriteCheck : public case_test::CaseTest {};

// Goes through the stages of the write check: a live and open collection passes, a trashed or
// unknown one is invalid, a closed one gets the gate's answer, and a faulty document is refused
// with its own problem.
TEST_F(AutomationWriteCheck, CollectionAndPrivacyGate) {
  seed_collection(case_test::collection_row("c1", "Tasks"));
  CollectionRow trashed = case_test::collection_row("c2", "Old");
  // A set deletion time leaves the row stored but no longer live, so the loop below expects the
  // same answer for it as for an id that was never seeded.
  trashed.deleted_at = 5;
  seed_collection(trashed);
  CollectionRow closed = case_test::collection_row("c3", "Diary");
  // This collection is still live, so it gets past the existence check and only its AI access can
  // cause the refusal.
  closed.ai = AiAccess::None;
  seed_collection(closed);
  const Actor ai = Actor::make(schema::ActorKind::Ai, "claude", std::string(case_test::kDevice));
  // The document is valid apart from the collection id, so any difference between the answers
  // comes from the collection. A read connection is enough, since the check stores nothing.
  auto check = [&](std::string_view collection) {
    return engine().read([&](Connection& c) {
      return check_automation_write(
          c, ai, "Automations/x",
          automation_json(fmt::format(R"({{"name": "N", "collectionId": "{}", "when": {}, "then": [{}]}})", collection, kCheckChangedWhen,
                          kCheckSetStep)));
    });
  };
  EXPECT_TRUE(check("c1"));
  for (std::string_view gone : {"c2", "nope"}) {
    auto r = check(gone);
    ASSERT_FALSE(r) << gone;
    EXPECT_EQ(r.error().code, ErrorCode::Invalid);
    // Compared in full, unlike in the table, so the id, the quoted key and the closing full stop
    // are all pinned.
    EXPECT_EQ(r.error().message,
              fmt::format("Automation \"Automations/x\": \"collectionId\" {} is not a collection that exists.", gone));
    EXPECT_EQ(r.error().fix, "Pass a collection id from list_collections.");
  }
  auto refused = check("c3");
  ASSERT_FALSE(refused);
  // The gate's error must come through as it is. Ruling out Invalid is what tells this refusal
  // apart from that of a missing collection.
  EXPECT_NE(refused.error().code, ErrorCode::Invalid);

  auto bad = engine().read([&](Connection& c) { return check_automation_write(c, ai, "Automations/x", automation_json("{}")); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Invalid);
  // The validator's bare problem text gets the setting key in front and a full stop behind it. The
  // advice that follows also differs from the one for a missing collection.
  EXPECT_EQ(bad.error().message, "Automation \"Automations/x\": \"name\" must be a non-empty text.");
  EXPECT_EQ(bad.error().fix, "Fix that part and send the whole automation again; list_automations shows working ones.");
}

}  // namespace
}  // namespace tw::core::automations
