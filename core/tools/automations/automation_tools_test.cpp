// The automation write tools through the tool road, on the seeded account with the person's
// permission for AI automations: making, changing, switching and deleting, what each stores,
// what each answers, and the refusals that come before anything is written.
#include "core/tools/automations/automation_tools.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/write.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/context/write_answers.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lib/tool_def.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::answer_text;
using test_support::json_of;
namespace ids = test_support;

// The time the writers get unless a test passes another one, so that createdAt and updatedAt can
// be compared with exact numbers. Later calls add 1000 or 5 to it to show which of the two moves.
constexpr int64_t kAutomationToolsNow = 1700000000000;  // 2023-11-14T22:13:20Z
// Compared whole with an answer's "note" and as the ending of a refusal's fix, so the tool's
// wording and this text have to change together.
constexpr std::string_view kModelNote = "An agent step uses the agent's model. Set it in the agent's settings.";

// Each test starts on the seeded account with AI automations allowed. The helpers differ in who
// acts: `store` and `stored` work for the person, while `at` and `set_at` act as the AI twk unless
// another actor is passed.
class AutomationToolsTest : public test_support::SeededAccountTest {
 protected:
  // The base runs first, because `allow` writes a setting and needs the seeded account to be
  // there.
  void SetUp() override {
    SeededAccountTest::SetUp();
    allow(R"({"automations":true})");
  }
  // The person's AI choices in the setting "security".
  void allow(std::string_view ai) {
    // `ai` goes into the command as raw JSON, so it must be a whole object; the doubled braces are
    // fmt's escape for a single one. A failing ASSERT_TRUE ends only this helper, and the test
    // that called it goes on.
    auto r = apply({fmt::format(R"({{"op":"setSetting","key":"security","json":{{"version":1,"ai":{}}}}})", ai)});
    ASSERT_TRUE(r) << r.error().text();
  }
  // An automation document stored by the person as written, under "Automations/{name}".
  void store(std::string_view name, std::string_view body) {
    // Name and body are put in unescaped: a quote or backslash in the name would break the
    // command's JSON, and the body must be a complete JSON value.
    auto r = apply({fmt::format(R"({{"op":"setSetting","key":"Automations/{}","json":{}}})", name, body)});
    ASSERT_TRUE(r) << r.error().text();
  }
  // The stored document of a key as compact JSON, or "<none>".
  std::string stored(std::string_view key) {
    // Read as the person, so that a document held back from AIs can be seen here too.
    auto snap = core::host_snapshot(engine(), ids::user_actor());
    EXPECT_TRUE(snap) << snap.error().text();
    if (!snap) return "<none>";
    for (const auto& s : snap->settings) {
      // Keys are compared with their case, so "Automations/morning log" and "Automations/Morning
      // log" are two different answers. MakingRefusalsWriteNothing relies on that.
      if (s.key == key) return json::to_text(s.json);
    }
    return "<none>";
  }
  json::Value stored_value(std::string_view key) { return json_of(stored(key)); }
  // A writer called with the time given, as the tool road calls it after the argument check.
  ToolAnswer at(ToolAnswer (*writer)(ToolContext&, const ToolArgs&, int64_t), std::string_view tool,
                std::string_view arguments, const core::Actor& as = ids::twk_actor(), int64_t now = kAutomationToolsNow) {
    const ToolDef* def = find_tool(tool);
    EXPECT_NE(def, nullptr);
    // The writers take arguments that have passed the check against the schema. A refusal by that
    // check returns in the same form as the writer's own, so a test can compare either with
    // `answer_text`.
    auto args = check_tool_args(tool, json_of(arguments), tool_input_schema(*def));
    if (!args) return fail(std::move(args.error()));
    // Each call gets its own context, so a call made after a change does not work from what an
    // earlier call had read.
    ToolContext ctx = make_tool_context(engine(), as, tool);
    return writer(ctx, *args, now);
  }
  ToolAnswer set_at(std::string_view arguments, const core::Actor& as = ids::twk_actor(), int64_t now = kAutomationToolsNow) {
    return at(set_automation_at, "set_automation", arguments, as, now);
  }
  // "Morning log": on a change of Tags to Easy in Runs, set Comment.
  std::string make_morning_log() {
    auto made = set_at(R"({"name":"Morning log","collection":"Runs","when":{"changed":"Tags","to":"Easy"},
                           "then":[{"op":"setValue","key":"Comment","value":"logged"}]})");
    EXPECT_TRUE(made) << made.error().text();
    // Gives the group for undo, or an empty string when the making failed; the failure is already
    // recorded by the EXPECT above, and the caller goes on.
    return made ? made->find("group")->as_string() : "";
  }
};

// The arguments differ from what must be stored: "  Morning log " has to become the key
// "Automations/Morning log" and the same trimmed name, and "runs" has to be found without regard
// to case and stored as the collection's id.
TEST_F(AutomationToolsTest, MakingStoresIdsAndAnswersTheAutomation) {
  auto made = set_at(R"({"name":"  Morning log ","collection":"runs","when":{"changed":"Tags","to":"Easy"},
                         "if":{"all":[{"key":"Distance","op":"gt","value":3}]},
                         "then":[{"op":"setValue","key":"Comment","value":"logged"}]})");
  ASSERT_TRUE(made) << made.error().text();
  json::Value doc = stored_value("Automations/Morning log");
  ASSERT_TRUE(doc.is_object()) << stored("Automations/Morning log");
  // The tags property and its option are stored by id.
  EXPECT_EQ(json::to_text(*doc.find("when")), fmt::format(R"({{"changed":"{}","to":"{}"}})", ids::kLabels, ids::kEasy));
  // Only the property name turns into an id; the operator and the number 3 stay as given.
  EXPECT_EQ(json::to_text(*doc.find("if")),
            fmt::format(R"({{"all":[{{"key":"{}","op":"gt","value":3}}]}})", ids::kDistance));
  // The comparison is on text, so member order counts: "key" is expected ahead of "op" although
  // the arguments give them the other way round.
  EXPECT_EQ(json::to_text(*doc.find("then")),
            fmt::format(R"([{{"key":"{}","op":"setValue","value":"logged"}}])", ids::kComment));
  EXPECT_EQ(*doc.find("name"), json::Value("Morning log"));
  EXPECT_EQ(*doc.find("collectionId"), json::Value(ids::kRuns));
  // No "trigger" was passed; it is worked out from the "changed" in "when".
  EXPECT_EQ(*doc.find("trigger"), json::Value("changed"));
  EXPECT_EQ(*doc.find("enabled"), json::Value(true));
  EXPECT_EQ(*doc.find("version"), json::Value(1));
  EXPECT_EQ(*doc.find("createdAt"), json::Value(kAutomationToolsNow));
  EXPECT_EQ(*doc.find("updatedAt"), json::Value(kAutomationToolsNow));
  // Without a "timezone" argument the zone depends on the machine, so the expectation is worked
  // out at run time: the name found, or null when there is none.
  const std::optional<std::string> zone = time_zone_by_name(std::nullopt);
  EXPECT_EQ(*doc.find("timezone"), zone ? json::Value(*zone) : json::Value());
  const std::string id = doc.find("id")->as_string();
  // The id cannot be known beforehand, so only its length is checked: a UUID written with hyphens
  // has 32 hex digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);

  EXPECT_EQ(*made->find("ok"), json::Value(true));
  EXPECT_EQ(*made->find("made"), json::Value(true));
  // With nothing to tell, "note" and "warning" are left out of the answer and not set to null, so
  // a reader has to test for the member.
  EXPECT_EQ(made->find("note"), nullptr);
  EXPECT_EQ(made->find("warning"), nullptr);
  const json::Value* automation = made->find("automation");
  ASSERT_NE(automation, nullptr);
  EXPECT_EQ(*automation->find("key"), json::Value("Automations/Morning log"));
  EXPECT_EQ(*automation->find("id"), json::Value(id));
  EXPECT_EQ(*automation->find("collection"), json::Value("Runs"));
  // Made by the asking AI (twk) itself.
  EXPECT_EQ(*automation->find("made_by_you"), json::Value(true));
  EXPECT_EQ(*automation->find("trigger"), json::Value("changed"));
  // The answer must carry the same document that the engine stored, with ids in place of names.
  EXPECT_EQ(*automation->find("document"), doc);

  // The group takes the making back.
  ASSERT_TRUE(call("undo", fmt::format(R"({{"group":"{}"}})", made->find("group")->as_string())));
  EXPECT_EQ(stored("Automations/Morning log"), "<none>");
}

// The cases also show the order of the checks. With nothing passed, the name is asked for; with
// only a name, the collection; "when" and "then" are asked for once both are there. The existing
// names are refused even with an empty "then", so that check comes before the engine judges the
// document.
TEST_F(AutomationToolsTest, MakingRefusalsWriteNothing) {
  // One row that blocks two names: "Morning log" meets its key "Automations/morning log", and "old
  // MORNING" meets the name inside the document.
  store("morning log", R"({"version":1,"id":"m1","name":"Old morning","enabled":true,"collectionId":"x"})");
  store("gone", R"({"version":1,"id":"g1","name":"Gone","deletedAt":5})");
  // The expected fixes take the help from the description itself, from "The document:" up to "
  // Returns the automation". Both marks must stay in the description: without the first one
  // `substr` throws, without the second the help would run on to the end.
  const std::string help = fmt::format("{}", set_automation_description().substr(set_automation_description().find("The document:")));
  const std::string doc_help = help.substr(0, help.find(" Returns the automation"));
  struct Case {
    std::string_view args;
    std::string want;
  };
  const Case cases[] = {
      {R"({})", R"(invalid: set_automation needs "name" to make a new automation. | Add "name", or pass "automation" )"
                R"((a key, id or name from list_automations) to change one.)"},
      {R"({"name":"  ","collection":"Runs"})",
       R"(invalid: set_automation needs "name" to make a new automation. | Add "name", or pass "automation" )"
       R"((a key, id or name from list_automations) to change one.)"},
      {R"({"name":"A"})", R"(invalid: set_automation needs "collection" to make a new automation. | Add "collection". )" + doc_help},
      {R"({"name":"A","collection":"Runs","when":{"created":true}})",
       R"(invalid: set_automation needs "then" to make a new automation. | Add "then". )" + doc_help},
      {R"({"name":"A","collection":"Runs","then":[]})",
       R"(invalid: set_automation needs "when" to make a new automation. | Add "when". )" + doc_help},
      // A listed automation's key in another case, and a listed name.
      {R"({"name":"Morning log","collection":"Runs","when":{"created":true},"then":[]})",
       R"(invalid: An automation named "Morning log" exists already. | Pass "automation" with its name to change it, or )"
       R"(pick another name.)"},
      {R"({"name":"old MORNING","collection":"Runs","when":{"created":true},"then":[]})",
       R"(invalid: An automation named "old MORNING" exists already. | Pass "automation" with its name to change it, or )"
       R"(pick another name.)"},
      // A stored row under the key that the list does not show.
      {R"({"name":"GONE","collection":"Runs","when":{"created":true},"then":[]})",
       R"(invalid: An automation named "GONE" exists already. | Pass "automation" with its name to change it, or )"
       R"(pick another name.)"},
      {R"({"name":"A","collection":"Everything","when":{"created":true},"then":[]})",
       R"(invalid: "Everything" (01890000-0000-7000-8000-000000000005) is a global collection, which shows entries of )"
       R"(several collections. | Pass one of the collections it shows instead (describe_collection lists them).)"},
      {R"({"name":"A","collection":"Runs","when":{"changed":"Pace"},"then":[]})",
       R"(notFound: when.changed: No property in "Runs" named "Pace". Did you mean: Date (date, )"
       R"(01890000-0000-7000-8000-000000000102)? | Use one of its properties: )"
       R"(Distance, Date, Done, Tags, Comment. describe_collection shows them with their kinds.)"},
      {R"({"automation":"Nope","name":"A"})",
       R"(notFound: No automation named "Nope". | Pass a key, id or name from list_automations.)"},
  };
  // The cases share one account and none may write, so no case depends on the one before it. The
  // arguments are printed on a failure to tell which case it was.
  for (const Case& c : cases) EXPECT_EQ(answer_text(set_at(c.args)), c.want) << c.args;
  // "Automations/A" is the key that the cases named "A" would have made. "Automations/Morning log"
  // is checked in exactly this case, since the row stored at the start has a small m.
  EXPECT_EQ(stored("Automations/A"), "<none>");
  EXPECT_EQ(stored("Automations/Morning log"), "<none>");
}

TEST_F(AutomationToolsTest, AHeldBackAutomationIsNeverOverwritten) {
  // A collection with "ai" set to "none" is closed to AIs, and the automation below belongs to it
  // through its collectionId. That is what holds the automation back.
  ASSERT_TRUE(apply({R"({"op":"createCollection","id":"01890000-0000-7000-8000-0000000000bb","name":"Diary","ai":"none"})"}));
  const std::string secret = R"({"version":1,"id":"s1","name":"Secret","enabled":true,)"
                             R"("collectionId":"01890000-0000-7000-8000-0000000000bb"})";
  store("Secret", secret);
  auto listed = call("list_automations");
  ASSERT_TRUE(listed) << listed.error().text();
  // The list gives only the number of automations held back, which is how an AI can know that
  // there are some.
  EXPECT_EQ(*listed->find("held_back"), json::Value(1));

  // The list does not show it, but the key is taken.
  auto made = set_at(R"({"name":"secret","collection":"Runs","when":{"created":true},
                         "then":[{"op":"setValue","key":"Done","value":true}]})");
  // The name asked for is "secret" and the stored key ends in "Secret": the key is taken without
  // regard to case, otherwise a second row would appear beside the first.
  EXPECT_EQ(answer_text(made), R"(invalid: An automation named "secret" exists already. | Pass "automation" with its )"
                               R"(name to change it, or pick another name.)");
  // Both sides are parsed and written by the same functions, so spacing and member order in the
  // literal do not matter.
  EXPECT_EQ(stored("Automations/Secret"), json::to_text(json_of(secret)));
  // Even the exact name gets the same notFound as a name nobody uses; compare "Nope" in
  // MakingRefusalsWriteNothing.
  EXPECT_EQ(answer_text(call("delete_automation", R"({"automation":"Secret"})")),
            R"(notFound: No automation named "Secret". | Pass a key, id or name from list_automations.)");
}

// The arguments are complete and the names can be read, so the tool has no reason to refuse and
// sends the command. The refusal is the engine's, made when the command is applied.
TEST_F(AutomationToolsTest, TheEnginesDocumentCheckDecides) {
  // A change automation cannot make entries: the engine's message comes back as it is.
  auto refused = set_at(R"({"name":"Maker","collection":"Runs","when":{"created":true},"then":[{"op":"createEntry"}]})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Invalid);
  // Only the start is compared, which leaves the rest of the sentence to the engine. The message
  // names the setting key, and steps are counted from 0.
  EXPECT_TRUE(refused.error().message.starts_with(R"(Automation "Automations/Maker": then[0]: "createEntry" cannot run on a change)"))
      << refused.error().message;
  EXPECT_EQ(stored("Automations/Maker"), "<none>");
}

// One automation goes through several changes, and each step builds on the one before: after the
// rename it is found as "Early log", while its row is still read under "Automations/Morning log".
TEST_F(AutomationToolsTest, ChangingKeepsWhatIsNotPassed) {
  make_morning_log();
  const json::Value before = stored_value("Automations/Morning log");

  // A rename keeps the key; "if" given is converted, then null removes it again.
  auto renamed = set_at(R"({"automation":"morning log","name":"Early log","if":{"all":[{"key":"Done","op":"eq","value":true}]}})",
                        ids::twk_actor(), kAutomationToolsNow + 1000);
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(*renamed->find("made"), json::Value(false));
  json::Value doc = stored_value("Automations/Morning log");
  EXPECT_EQ(*doc.find("name"), json::Value("Early log"));
  EXPECT_EQ(*doc.find("id"), *before.find("id"));
  // The change came 1000 ms later: createdAt stays at 1700000000000 and updatedAt moves to
  // 1700000001000.
  EXPECT_EQ(*doc.find("createdAt"), json::Value(kAutomationToolsNow));
  EXPECT_EQ(*doc.find("updatedAt"), json::Value(kAutomationToolsNow + 1000));
  EXPECT_EQ(*doc.find("when"), *before.find("when"));
  EXPECT_EQ(json::to_text(*doc.find("if")), fmt::format(R"({{"all":[{{"key":"{}","op":"eq","value":true}}]}})", ids::kDone));
  EXPECT_EQ(stored("Automations/Early log"), "<none>");
  EXPECT_EQ(*renamed->find("automation")->find("key"), json::Value("Automations/Morning log"));

  // Left out, the condition stays; null removes it.
  ASSERT_TRUE(set_at(R"({"automation":"Early log","timezone":"Europe/Vilnius"})"));
  // `doc` is a copy from before this change, so it has to be read again.
  doc = stored_value("Automations/Morning log");
  EXPECT_NE(doc.find("if"), nullptr);
  EXPECT_EQ(*doc.find("timezone"), json::Value("Europe/Vilnius"));
  ASSERT_TRUE(set_at(R"({"automation":"Early log","if":null})"));
  // Null takes the member out of the document; a stored null would still be found here.
  EXPECT_EQ(stored_value("Automations/Morning log").find("if"), nullptr);

  // A new "when" sets the trigger it implies; a "trigger" given replaces it and the engine judges the pair.
  auto clash = set_at(R"({"automation":"Early log","when":{"created":true},"trigger":"schedule"})");
  ASSERT_FALSE(clash);
  // The engine refuses the pair as a whole, so the next step still starts from the "changed"
  // automation.
  EXPECT_TRUE(clash.error().message.starts_with(R"(Automation "Automations/Morning log": "trigger" is "schedule", but "when" makes it "created")"))
      << clash.error().message;
  // The stored trigger is still "changed" at this point. Were it kept beside the new "when", the
  // engine would refuse the pair as it did above.
  ASSERT_TRUE(set_at(R"({"automation":"Early log","when":{"created":true}})"));
  EXPECT_EQ(*stored_value("Automations/Morning log").find("trigger"), json::Value("created"));
}

TEST_F(AutomationToolsTest, NamesNeedTheAutomationsCollection) {
  // The document has no collectionId, so there is no collection in which a name like "Done" could
  // be looked up.
  store("Loose", R"({"version":1,"id":"l1","name":"Loose","enabled":false,"when":{"created":true},"then":[]})");
  const std::string refusal =
      R"(invalid: The automation names no collection, so its property names cannot be read. | Pass "collection".)";
  // Passing "when", "if" or "then" with content is enough for the refusal, even if no property is
  // named in it, as in {"created":true} or the empty "all".
  for (std::string_view args : {R"({"automation":"Loose","when":{"created":true}})",
                                R"({"automation":"Loose","if":{"all":[]}})",
                                R"({"automation":"Loose","then":[{"op":"setValue","key":"Done","value":true}]})"}) {
    EXPECT_EQ(answer_text(set_at(args)), refusal) << args;
  }
  // What needs no names goes on to the engine, which judges the document.
  auto renamed = set_at(R"({"automation":"Loose","if":null,"name":"Still loose"})", ids::user_actor());
  // A null "if" holds no names to read, so it passes where an "if" with content was refused.
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(*stored_value("Automations/Loose").find("name"), json::Value("Still loose"));
  // With the collection given, the names are read in it.
  auto placed = set_at(R"({"automation":"l1","collection":"Runs","then":[{"op":"setValue","key":"Done","value":true}]})",
                       ids::user_actor());
  // Found by its id "l1": by now the name is "Still loose", while the key still ends in "Loose".
  ASSERT_TRUE(placed) << placed.error().text();
  EXPECT_EQ(json::to_text(*stored_value("Automations/Loose").find("then")),
            fmt::format(R"([{{"key":"{}","op":"setValue","value":true}}])", ids::kDone));
}

// A document that was switched off after failures carries "switchedOff" beside "enabled": false.
// Turning only "enabled" would leave the old failure on a running automation, so both writers have
// to clear the two together.
TEST_F(AutomationToolsTest, SwitchingOnClearsTheSwitchOff) {
  store("Nightly", fmt::format(R"({{"version":1,"id":"n1","name":"Nightly","enabled":false,"collectionId":"{}",)"
                               R"("trigger":"schedule","when":{{"schedule":{{"kind":"daily","time":"22:00"}}}},)"
                               R"("then":[{{"op":"createEntry","name":"Night"}}],)"
                               R"("switchedOff":{{"at":5,"failures":5,"lastError":"boom"}}}})",
                               ids::kRuns));
  // Only "enabled" true, through set_automation: the switch-off goes with it.
  auto on = set_at(R"({"automation":"Nightly","enabled":true})");
  ASSERT_TRUE(on) << on.error().text();
  json::Value doc = stored_value("Automations/Nightly");
  EXPECT_EQ(*doc.find("enabled"), json::Value(true));
  EXPECT_EQ(doc.find("switchedOff"), nullptr);

  // Through set_automation_enabled: off keeps nothing to clear, on again writes "switchedOff": null.
  store("Nightly", fmt::format(R"({{"version":1,"id":"n1","name":"Nightly","enabled":false,"collectionId":"{}",)"
                               R"("trigger":"schedule","when":{{"schedule":{{"kind":"daily","time":"22:00"}}}},)"
                               R"("then":[{{"op":"createEntry","name":"Night"}}],"switchedOff":{{"at":5}}}})",
                               ids::kRuns));
  // The same key was stored afresh just above, so this half starts from a switched-off automation
  // whatever the first half did.
  auto enabled = at(set_automation_enabled_at, "set_automation_enabled", R"({"automation":"n1","enabled":true})",
                    ids::twk_actor(), kAutomationToolsNow + 5);
  ASSERT_TRUE(enabled) << enabled.error().text();
  EXPECT_EQ(*enabled->find("changed"), json::Value(true));
  EXPECT_NE(enabled->find("group"), nullptr);
  doc = stored_value("Automations/Nightly");
  EXPECT_EQ(*doc.find("enabled"), json::Value(true));
  // The null sent in the command ends as a missing member in the stored document.
  EXPECT_EQ(doc.find("switchedOff"), nullptr);
  // The document was stored without updatedAt, so this value can only come from the switch.
  EXPECT_EQ(*doc.find("updatedAt"), json::Value(kAutomationToolsNow + 5));
  EXPECT_EQ(*enabled->find("automation")->find("enabled"), json::Value(true));
}

// A switch to the state the automation already has is a success that writes nothing: "ok" is true,
// "changed" is false and the answer still shows the automation.
TEST_F(AutomationToolsTest, SwitchingTwiceWritesOnce) {
  make_morning_log();
  auto off = call("set_automation_enabled", R"({"automation":"Morning log","enabled":false})");
  ASSERT_TRUE(off) << off.error().text();
  EXPECT_EQ(*off->find("changed"), json::Value(true));
  ASSERT_NE(off->find("group"), nullptr);
  EXPECT_EQ(*stored_value("Automations/Morning log").find("enabled"), json::Value(false));

  auto again = call("set_automation_enabled", R"({"automation":"Morning log","enabled":false})");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again->find("changed"), json::Value(false));
  // Without a write there is no change group, so a caller must look for "group" before it offers
  // an undo.
  EXPECT_EQ(again->find("group"), nullptr);
  EXPECT_EQ(*again->find("ok"), json::Value(true));
  EXPECT_EQ(*again->find("automation")->find("enabled"), json::Value(false));

  // Undo of the first switch brings the automation back on.
  ASSERT_TRUE(call("undo", fmt::format(R"({{"group":"{}"}})", off->find("group")->as_string())));
  // True is the value that the making stored without being asked, and undo puts it back.
  EXPECT_EQ(*stored_value("Automations/Morning log").find("enabled"), json::Value(true));

  // The fix ends with the description of the missing argument, the same words that the last test
  // expects in the schema of delete_automation.
  EXPECT_EQ(call_text("set_automation_enabled", R"({"enabled":true})"),
            R"(invalid: set_automation_enabled needs "automation". | Add "automation": The automation: its key, id or )"
            R"(name from list_automations.)");
}

// The two halves differ in who calls: the person may store an agent step, and the AI twk is
// refused. Both get the model note, the first in the answer and the second in the error.
TEST_F(AutomationToolsTest, AgentStepsLoseTheirModel) {
  // The person's own call stores an agent step; its model is never stored.
  auto made = set_at(R"({"name":"Coach","collection":"Runs","when":{"schedule":{"kind":"daily","time":"07:00"}},
                         "then":[{"op":"runAgent","agent":"coach","model":"big-model","instructions":"Plan"}]})",
                     ids::user_actor());
  ASSERT_TRUE(made) << made.error().text();
  // The call succeeds although part of it was dropped, so the answer has to say so, or the caller
  // would believe the model was stored.
  EXPECT_EQ(*made->find("note"), json::Value(kModelNote));
  EXPECT_EQ(json::to_text(*stored_value("Automations/Coach").find("then")),
            R"([{"agent":"coach","instructions":"Plan","op":"runAgent"}])");

  // An AI cannot store an agent step at all: the engine's refusal gets the note in its fix.
  auto refused = set_at(R"({"name":"Coach 2","collection":"Runs","when":{"schedule":{"kind":"daily","time":"07:00"}},
                            "then":[{"op":"runAgent","agent":"coach","model":"big-model"}]})");
  ASSERT_FALSE(refused);
  // The note is added after the engine's own fix with one space between them. Only the ending is
  // compared, so the engine's wording is free to change.
  EXPECT_TRUE(refused.error().fix.ends_with(std::string(" ") + std::string(kModelNote))) << refused.error().fix;
  EXPECT_EQ(stored("Automations/Coach 2"), "<none>");
}

TEST_F(AutomationToolsTest, AClashIsAWarningToPassOn) {
  // The shared schedule and step make the two automations alike in all but their names, which is
  // what produces the clash.
  const std::string daily = R"("when":{"schedule":{"kind":"daily","time":"07:00"}},"then":[{"op":"createEntry","name":"Run"}])";
  ASSERT_TRUE(set_at(R"({"name":"Log A","collection":"Runs",)" + daily + "}"));
  auto second = set_at(R"({"name":"Log B","collection":"Runs",)" + daily + "}");
  ASSERT_TRUE(second) << second.error().text();
  const json::Value* warning = second->find("warning");
  ASSERT_NE(warning, nullptr) << json::to_text(*second);
  // Asserted rather than expected, because the next line takes element 0.
  ASSERT_EQ(second->find("automation")->find("clashes")->as_array().size(), 1u);
  const std::string clash = second->find("automation")->find("clashes")->as_array()[0].as_string();
  ASSERT_TRUE(clash.starts_with("Clashes with \"Log A\"")) << clash;
  // The warning is the clash sentence told from the new automation's side. Everything after the 20
  // characters of `Clashes with "Log A"` must be carried over unchanged, behind `"Log B" clashes
  // with "Log A"`.
  EXPECT_EQ(warning->as_string(), "\"Log B\" clashes with \"Log A\"" + clash.substr(std::string("Clashes with \"Log A\"").size()));
}

TEST_F(AutomationToolsTest, DeletingAnswersWhatWentAndUndoBringsItBack) {
  make_morning_log();
  // Stored without a "name", for the second half of the test; its id "x1" is what finds it there.
  store("nameless", fmt::format(R"({{"version":1,"id":"x1","enabled":false,"collectionId":"{}"}})", ids::kRuns));
  auto deleted = call("delete_automation", R"({"automation":"Morning log"})");
  ASSERT_TRUE(deleted) << deleted.error().text();
  // Key and name have to be known before the row goes, since there is nothing left to read them
  // from afterwards.
  EXPECT_EQ(json::to_text(*deleted->find("deleted")), R"({"key":"Automations/Morning log","name":"Morning log"})");
  EXPECT_EQ(stored("Automations/Morning log"), "<none>");
  // This is the group of the deletion, not that of the making, so undoing it restores the row.
  auto back = call("undo", fmt::format(R"({{"group":"{}"}})", deleted->find("group")->as_string()));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_NE(stored("Automations/Morning log"), "<none>");

  auto nameless = call("delete_automation", R"({"automation":"x1"})");
  ASSERT_TRUE(nameless) << nameless.error().text();
  // The engine lists a document without a name under the end of its key.
  EXPECT_EQ(json::to_text(*nameless->find("deleted")), R"({"key":"Automations/nameless","name":"nameless"})");
}

TEST_F(AutomationToolsTest, WithoutThePermissionTheEnginesErrorPassesThrough) {
  make_morning_log();
  // Taken away only after the automation exists, because the making needs the same permission.
  allow(R"({"permissions":{"groups":{"automations":"never"}}})");
  // The same command applied straight, in the tool's name, is refused with this very error.
  core::Actor as = ids::twk_actor();
  // The whole errors are compared below, so the direct command has to name the tool in its reason
  // just as the tool's own command does.
  as.reason = core::Reason{};
  as.reason->tool = "delete_automation";
  // A setSetting without "json" is the command that removes the row.
  auto direct = core::apply_commands(engine(), as, std::nullopt,
                                     ids::commands_of({R"({"op":"setSetting","key":"Automations/Morning log"})"}));
  ASSERT_FALSE(direct);
  // A refusal by the person's permissions carries `permission`; this makes sure that the
  // comparison below is about such a refusal and not about a malformed command.
  ASSERT_TRUE(direct.error().permission) << direct.error().text();

  auto refused = call("delete_automation", R"({"automation":"Morning log"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), direct.error());
  // Another tool and another command, so the error need not be equal word for word. Its code and
  // the presence of `permission` are what must agree.
  for (std::string_view call_args : {R"({"automation":"Morning log","enabled":false})"}) {
    auto r = call("set_automation_enabled", call_args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, direct.error().code);
    EXPECT_TRUE(r.error().permission);
  }
  EXPECT_NE(stored("Automations/Morning log"), "<none>");
}

// The tool list needs no account, so this is a plain test without the fixture.
TEST(AutomationToolList, TheFourToolsAreListedWithTheirSchemas) {
  std::vector<std::string> listed;
  for (const ToolDef* t : listed_tools()) listed.push_back(t->name);
  for (std::string_view name : {"list_automations", "set_automation", "set_automation_enabled", "delete_automation"}) {
    EXPECT_NE(std::ranges::find(listed, name), listed.end()) << name;
    // Only the listing may be marked as reading; the three writers must not be.
    EXPECT_EQ(find_tool(name)->read_only, name == "list_automations") << name;
  }
  EXPECT_EQ(json::to_text(tool_input_schema(*find_tool("delete_automation"))),
            R"({"additionalProperties":false,"properties":{"automation":{"description":"The automation: its key, id or )"
            R"(name from list_automations.","type":"string"}},"required":["automation"],"type":"object"})");
  const json::Value set_schema = tool_input_schema(*find_tool("set_automation"));
  // Nothing is required by the schema because it depends on the call: making needs a name,
  // collection, "when" and "then", changing needs "automation". The tool checks that itself.
  EXPECT_EQ(json::to_text(*set_schema.find("required")), "[]");
  // "null" has to be among the types, or the argument check would stop the {"if":null} that
  // removes a condition.
  EXPECT_EQ(json::to_text(*set_schema.find("properties")->find("if")->find("type")), R"(["object","string","null"])");
  EXPECT_EQ(json::to_text(*set_schema.find("properties")->find("trigger")->find("enum")),
            R"(["changed","created","schedule"])");
}

}  // namespace
}  // namespace tw::tools
