// How the tools find and show automations: lookups by key, id and name in the host's order, the
// setting key made from a name, the automation object of the answers, list_automations, and the
// tail of the write answers when the read after the write fails.
#include "core/tools/automations/automation_list.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "core/json/write.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::answer_text;
using test_support::json_of;

// Parses each text into a record and keeps the order given, which stands for the host's order: the
// lookups below depend on it when several records match.
std::vector<StoredAutomation> records_of(std::initializer_list<std::string_view> texts) {
  std::vector<StoredAutomation> out;
  for (std::string_view t : texts) out.push_back(json_of(t));
  return out;
}

// Each record is built to compete with another one: "morning log" is the id of the second record
// and, without case, the key and the name of the first. So a change in the order of the matching
// steps shows up as another key found.
TEST(AutomationLookup, KeyAndIdExactlyThenKeyThenNameInListOrder) {
  const std::vector<StoredAutomation> records = records_of({
      R"({"key":"Automations/Morning Log","id":"a1","name":"Morning Log"})",
      R"({"key":"Automations/x","id":"morning log","name":"Weekly"})",
      R"({"key":"Automations/k1","id":"a3","name":"Tidy"})",
      R"({"key":"Automations/k2","id":"a4","name":"TIDY"})",
      R"({"name":"Nameless"})",
      R"({"key":"Automations/k5","id":"a5"})",
  });
  struct Case {
    std::string_view text;
    std::string_view want;  // the key found, or the error
  };
  // "  a1  " is found because the text is trimmed before the exact comparison, while "A1" fails
  // since ids get no comparison without case. "Mornin" matches nothing, yet is near enough to
  // "Morning Log" to be suggested in the error.
  const Case cases[] = {
      {"  a1  ", "Automations/Morning Log"},
      {"Automations/Morning Log", "Automations/Morning Log"},
      // An id equal to the text comes before a key that matches only without case.
      {"morning log", "Automations/x"},
      {"automations/morning log", "Automations/Morning Log"},
      {"MORNING LOG", "Automations/Morning Log"},
      {" Weekly ", "Automations/x"},
      // Two names that differ in case: the first in the host's order.
      {"tidy", "Automations/k1"},
      {"Nameless", ""},
      // Ids only match exactly.
      {"A1", R"(notFound: No automation named "A1". | Pass a key, id or name from list_automations.)"},
      {"Mornin",
       R"(notFound: No automation named "Mornin". Did you mean: Morning Log? | Pass a key, id or name from list_automations.)"},
      // A record without a key has the empty key, which the empty text names exactly.
      {"", ""},
  };
  for (const Case& c : cases) {
    auto found = find_automation(records, c.text);
    // A record found without a "key" member reads as the empty string, so "Nameless" expects ""
    // and still counts as found. A failed lookup gives its error text, which is not empty, so the
    // two outcomes cannot be confused.
    std::string got = found ? (found->find("key") ? found->find("key")->as_string() : "") : answer_text(found);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// The name is trimmed before characters are replaced. In "  Morning log \t" the tab goes away with
// the blanks; replaced first, it would leave a "-" at the end.
TEST(AutomationLookup, KeyFromName) {
  struct Case {
    std::string_view name;
    std::string_view key;
  };
  // In "./x/." the outer dots go and both slashes become "-", which gives "-x-": dashes at the
  // ends stay, only dots are removed there. The control character U+0085 takes two bytes in UTF-8
  // but becomes a single "-", so the replacement has to work on characters and not on bytes.
  const Case cases[] = {
      {"Morning log", "Automations/Morning log"},
      {"  Morning log \t", "Automations/Morning log"},
      {"Daily/Weekly", "Automations/Daily-Weekly"},
      {"...Notes...", "Automations/Notes"},
      {"a:b\\c", "Automations/a-b-c"},
      {"tab\there\nand", "Automations/tab-here-and"},
      {"del\x7f", "Automations/del-"},
      {"next\u0085line", "Automations/next-line"},
      // Not a control character: kept.
      {"no\u00a0break", "Automations/no\u00a0break"},
      {"é/ü", "Automations/é-ü"},
      {"./x/.", "Automations/-x-"},
  };
  for (const Case& c : cases) EXPECT_EQ(automation_key(c.name), c.key) << c.name;
}

// Holds one collection, so "c-runs" gets the name "Runs" and another id such as "c-gone" is
// unknown to the catalogue.
ToolCatalogue runs_catalogue() {
  ToolCatalogue cat;
  core::CollectionRow runs;
  runs.id = "c-runs";
  runs.name = "Runs";
  cat.collections.push_back(runs);
  return cat;
}

// The whole object is compared as text, so a member that should have been left out fails the test
// just as a wrong value does. The empty record shows which members are there in every case, with
// false, "" or null as their value.
TEST(AutomationItem, ReadsEachKeyAsFound) {
  const ToolCatalogue cat = runs_catalogue();
  struct Case {
    std::string_view record;
    std::string_view want;
  };
  // Times are milliseconds since 1970: 1700000000000 is 22:13:20 UTC on 14 November 2023, and
  // 3600000 more is one hour later. In Vilnius, two hours ahead in November, the same moment is
  // 00:13:20 on the 15th. 1700000000000.0 counts as a whole number, 1.5 does not. Of the three
  // clashes only the one with a message that is not empty is kept, and a null note and a false
  // "manual" are left out of last_run.
  const Case cases[] = {
      {"{}",
       R"({"document":null,"enabled":false,"id":"","key":"","made_by_you":false,"name":"","timezone":"","trigger":""})"},
      {R"({"key":"Automations/Log","id":"a1","name":"Log","collectionId":"c-runs","enabled":true,"madeByCaller":true,
          "trigger":"schedule","timezone":"UTC",
          "lastRun":{"ranAt":1700000000000,"status":"created","note":null,"error":"e","group":"g1","manual":false},
          "nextRunAt":1700003600000,"problem":{"why":"x"},
          "switchedOff":{"message":"Switched off after 5 failed runs","lastError":"  boom  "},
          "clashes":[{"message":""},{"message":"Clashes with \"B\"."},{"key":"k"}],
          "agentModels":[{"line":"Coach: Model: m, its own"},{"line":""}],
          "document":{"version":1}})",
       R"({"agent_models":["Coach: Model: m, its own"],"clashes":["Clashes with \"B\"."],"collection":"Runs",)"
       R"("collection_id":"c-runs","document":{"version":1},"enabled":true,"id":"a1","key":"Automations/Log",)"
       R"("last_run":{"at":"2023-11-14T22:13:20+00:00","error":"e","group":"g1","status":"created"},)"
       R"("made_by_you":true,"name":"Log","next_run":"2023-11-14T23:13:20+00:00","problem":{"why":"x"},)"
       R"("switched_off":"Switched off after 5 failed runs. Last time: boom","timezone":"UTC","trigger":"schedule"})"},
      // Times in the automation's own zone. Made by the person is not made by the asking AI.
      {R"({"timezone":"Europe/Vilnius","madeByYou":true,"lastRun":{"ranAt":1700000000000},"nextRunAt":1700000000000.0})",
       R"({"document":null,"enabled":false,"id":"","key":"","last_run":{"at":"2023-11-15T00:13:20+02:00"},)"
       R"("made_by_you":false,"name":"","next_run":"2023-11-15T00:13:20+02:00","timezone":"Europe/Vilnius","trigger":""})"},
      // No whole number, no time; a blank last error, the message alone; a collection not in the
      // catalogue has the empty name; values of the wrong type read as missing.
      {R"({"collectionId":"c-gone","enabled":"yes","key":7,"lastRun":{"ranAt":1.5,"status":"failed"},
          "nextRunAt":"soon","problem":null,"switchedOff":{"message":"Off","lastError":" \t "},
          "clashes":[],"agentModels":"x"})",
       R"({"collection":"","collection_id":"c-gone","document":null,"enabled":false,"id":"","key":"",)"
       R"("last_run":{"status":"failed"},"made_by_you":false,"name":"","switched_off":"Off","timezone":"","trigger":""})"},
      {R"({"lastRun":"yesterday","switchedOff":{"lastError":"boom"},"collectionId":null})",
       R"({"document":null,"enabled":false,"id":"","key":"","made_by_you":false,"name":"","timezone":"","trigger":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::to_text(automation_item_json(json_of(c.record), cat)), c.want) << c.record;
  }
}

// The seeded account with automations stored by the person, and AI automations allowed.
class AutomationListTool : public test_support::SeededAccountTest {
 protected:
  // The base class has to run first, since apply needs its account. The Diary collection is
  // created with "ai":"none" before an automation is stored in it, which gives the tests one
  // automation that an AI caller may not see. The automations are stored out of key order on
  // purpose of the listing test: "run log" goes in before "book club" but is listed after it.
  void SetUp() override {
    SeededAccountTest::SetUp();
    ASSERT_TRUE(apply({R"({"op":"createCollection","id":"01890000-0000-7000-8000-0000000000aa","name":"Diary","ai":"none"})"}));
    store("Automations/run log", R"({"name":"Run log","collectionId":"01890000-0000-7000-8000-000000000001"})");
    store("Automations/book club", R"({"name":"Book club","collectionId":"01890000-0000-7000-8000-000000000002"})");
    store("Automations/diary", R"({"name":"Diary","collectionId":"01890000-0000-7000-8000-0000000000aa"})");
    store("Automations/runs two", R"({"name":"Runs two","collectionId":"01890000-0000-7000-8000-000000000001"})");
  }
  // Stores the body as a setting row and fills in the members the tests do not care about. The key
  // goes into the JSON text without escaping, so it must not hold quotes or backslashes.
  void store(std::string_view key, std::string_view body) {
    json::Value doc = json_of(body);
    doc.set("version", 1);
    // "Automations/" is 12 characters long, so "Automations/run log" gets the id "run log". A key
    // shorter than that would make substr throw.
    doc.set("id", std::string(key.substr(12)));
    doc.set("enabled", true);
    auto r = apply({fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", key, json::to_text(doc))});
    // A failed ASSERT leaves only this helper, so SetUp goes on with the next store; googletest
    // then skips the test body because a fatal failure was recorded.
    ASSERT_TRUE(r) << r.error().text();
  }
  // Keeps the order of the answer, so the tests can check sorting too. Call it only on an answer
  // known to have succeeded: "automations" and each "key" are read without a check for null.
  std::vector<std::string> listed_keys(const json::Value& answer) {
    std::vector<std::string> keys;
    for (const json::Value& item : answer.find("automations")->as_array()) keys.push_back(item.find("key")->as_string());
    return keys;
  }
};

TEST_F(AutomationListTool, ListsInKeyOrderAndHoldsBackClosedCollections) {
  auto all = call("list_automations");
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(listed_keys(*all),
            (std::vector<std::string>{"Automations/book club", "Automations/run log", "Automations/runs two"}));
  // Four automations are stored and the one in Diary is held back, so three are listed and one is
  // counted as held back.
  EXPECT_EQ(*all->find("count"), json::Value(3));
  EXPECT_EQ(*all->find("held_back"), json::Value(1));
  const json::Value& first = all->find("automations")->as_array().front();
  EXPECT_EQ(*first.find("collection"), json::Value("Books"));
  EXPECT_EQ(first.find("document")->find("name")->as_string(), "Book club");

  // The collection is given as "runs" although its name is "Runs": names in this argument match
  // without case.
  auto runs = call("list_automations", R"({"collection":"runs"})");
  ASSERT_TRUE(runs) << runs.error().text();
  EXPECT_EQ(listed_keys(*runs), (std::vector<std::string>{"Automations/run log", "Automations/runs two"}));
  EXPECT_EQ(*runs->find("count"), json::Value(2));
  // The held-back count is the host's, whatever the filter.
  EXPECT_EQ(*runs->find("held_back"), json::Value(1));

  // A known collection without automations gives an empty list, not an error, and can be named by
  // its id.
  auto notes = call("list_automations", R"({"collection":"01890000-0000-7000-8000-000000000003"})");
  ASSERT_TRUE(notes) << notes.error().text();
  EXPECT_EQ(json::to_text(*notes), R"({"automations":[],"count":0,"held_back":1})");

  // The person sees every automation.
  auto person = call("list_automations", "{}", test_support::user_actor());
  ASSERT_TRUE(person) << person.error().text();
  EXPECT_EQ(*person->find("count"), json::Value(4));
  EXPECT_EQ(*person->find("held_back"), json::Value(0));
}

// "made_by_you" tells the asking AI what it made itself: never the person's automations, and
// not those of another AI program.
TEST_F(AutomationListTool, MadeByYouIsTheAskingAisOwnAutomation) {
  // The setting has to allow automations made by an AI before the set_automation call below.
  ASSERT_TRUE(apply({R"({"op":"setSetting","key":"security","json":{"version":1,"ai":{"automations":true}}})"}));
  const core::Actor claude = test_support::mcp_actor("claude");
  auto made = call("set_automation",
                   R"({"name":"Long runs","collection":"Runs","when":{"created":true},
                       "then":[{"op":"setValue","key":"Comment","value":"logged"}]})",
                   claude);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(*made->find("automation")->find("made_by_you"), json::Value(true)) << "set_automation's answer";

  // Maps each listed name to its flag, sorted by name, so the comparison does not depend on the
  // order of the list. It needs distinct names, or a later item would overwrite an earlier one.
  // The lambda returns a value, which the ASSERT macros do not allow, hence EXPECT and an early
  // return.
  const auto mine = [&](const core::Actor& as) {
    std::map<std::string, bool> out;
    auto listed = call("list_automations", "{}", as);
    EXPECT_TRUE(listed) << listed.error().text();
    if (!listed) return out;
    for (const json::Value& item : listed->find("automations")->as_array()) {
      out[item.find("name")->as_string()] = item.find("made_by_you")->as_bool();
    }
    return out;
  };
  // "Diary" is missing here because its collection is closed to AI callers.
  const std::map<std::string, bool> for_claude{{"Book club", false}, {"Long runs", true}, {"Run log", false},
                                               {"Runs two", false}};
  EXPECT_EQ(mine(claude), for_claude);
  // "Long runs" was made by an AI, but not by either of these two, so the flag must be false for
  // it as well.
  for (const core::Actor& other : {test_support::mcp_actor("cursor"), test_support::twk_actor()}) {
    for (const auto& [name, by_you] : mine(other)) EXPECT_FALSE(by_you) << name << " for " << other.program;
  }

  // The person's automation, switched by the AI, answers as the person's until the AI writes it.
  auto unchanged = call("set_automation_enabled", R"({"automation":"Run log","enabled":true})", claude);
  ASSERT_TRUE(unchanged) << unchanged.error().text();
  EXPECT_EQ(*unchanged->find("automation")->find("made_by_you"), json::Value(false));
  auto switched = call("set_automation_enabled", R"({"automation":"Run log","enabled":false})", claude);
  ASSERT_TRUE(switched) << switched.error().text();
  EXPECT_EQ(*switched->find("automation")->find("made_by_you"), json::Value(true));

  // Inside the engine the flag keeps its own meaning: only the person's automation runs as theirs.
  auto host = core::host_automations(engine(), claude);
  ASSERT_TRUE(host) << host.error().text();
  for (const json::Value& item : host->find("automations")->as_array()) {
    const std::string& name = item.find("name")->as_string();
    EXPECT_EQ(item.find("madeByYou")->as_bool(), name == "Book club" || name == "Runs two") << name;
  }
}

// Three different refusals: a collection that exists but is of the wrong kind, a name that is not
// found, and an argument of the wrong JSON type.
TEST_F(AutomationListTool, CollectionArgumentRefusals) {
  EXPECT_EQ(call_text("list_automations", R"({"collection":"Everything"})"),
            R"(invalid: "Everything" (01890000-0000-7000-8000-000000000005) is a global collection, which shows )"
            R"(entries of several collections. | Pass one of the collections it shows instead (describe_collection )"
            R"(lists them).)");
  // Only the start is compared, so the test does not depend on further suggestions or on the hint
  // that follows.
  EXPECT_TRUE(call_text("list_automations", R"({"collection":"Rnus"})")
                  .starts_with(R"(notFound: No collection named "Rnus". Did you mean: Runs)"));
  EXPECT_EQ(call_text("list_automations", R"({"collection":true})"),
            R"(invalid: list_automations: "collection" must be string, not true. | Pass "collection" as string.)");
}

// No write takes place here: the outcome is made by hand with only a group, and the automation
// shown comes from what SetUp stored.
TEST_F(AutomationListTool, WriteAnswerShowsTheAutomationAfterTheWrite) {
  ToolContext ctx = make_tool_context(engine(), test_support::twk_actor(), "set_automation_enabled");
  core::ApplyOutcome outcome;
  outcome.group = "g-1";
  // The members in byte order after "changed", so the expected answer can be put together as text
  // around them.
  const std::string head = R"("group":"g-1","ok":true,"undo":"Call undo with group g-1 to take this change back.")";

  json::Value shown = automation_write_answer(ctx, outcome, "Automations/run log", {{"changed", true}});
  ASSERT_NE(shown.find("automation"), nullptr);
  EXPECT_EQ(shown.find("automation")->find("name")->as_string(), "Run log");
  EXPECT_EQ(*shown.find("changed"), json::Value(true));
  EXPECT_EQ(shown.find("warning"), nullptr);

  // Keys are matched exactly; one the list does not hold (held back, or gone) is left out.
  for (std::string_view key : {"Automations/Run log", "Automations/diary"}) {
    EXPECT_EQ(json::to_text(automation_write_answer(ctx, outcome, key, {{"changed", true}})),
              "{\"changed\":true," + head + "}")
        << key;
  }
}

TEST_F(AutomationListTool, WriteAnswerKeepsTheGroupWhenTheReadBackFails) {
  ToolContext ctx = make_tool_context(engine(), test_support::twk_actor(), "set_automation");
  core::ApplyOutcome outcome;
  outcome.group = "g-2";
  // Stands in for the normal loader and fails each time. Only the message of this error reaches
  // the note; its hint "Try again." must not, as the write itself has been done and should not be
  // repeated.
  AutomationLoader failing = [](ToolContext&) -> Result<AutomationList> {
    return fail(EngineError::make(ErrorCode::Storage, "The database is busy.", "Try again."));
  };
  EXPECT_EQ(json::to_text(automation_write_answer(ctx, outcome, "Automations/run log", {{"made", false}}, failing)),
            R"({"automation":null,"group":"g-2","made":false,"note":"Written; reading it back failed: The database is busy.",)"
            R"("ok":true,"undo":"Call undo with group g-2 to take this change back."})");
  // A note the write already had stays in front.
  EXPECT_EQ(json::to_text(automation_write_answer(ctx, outcome, "Automations/run log",
                                                  {{"made", true}, {"note", "An agent step uses the agent's model."}},
                                                  failing)),
            R"({"automation":null,"group":"g-2","made":true,"note":"An agent step uses the agent's model. Written; reading )"
            R"(it back failed: The database is busy.","ok":true,"undo":"Call undo with group g-2 to take this change back."})");
}

}  // namespace
}  // namespace tw::tools
