/*
 * Runs make_setup against a seeded account and compares its answers, refusals and pack contents
 * with exact JSON and text. The fixture's helpers add Skills entries and automations through the
 * same command path as other changes, and made() calls the tool and returns its answer. Most
 * expectations turn on two things: which collections are pulled in and why, and that account ids
 * are replaced by "@pack:" references or dropped. One test calls make_setup_tool directly to look
 * at the context afterwards, and a table test covers describe_added without an account.
 */
#include "core/tools/setup/make_setup.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/write.h"
#include "core/tarnwick-core/read/property_lookup.h"
#include "core/tools/setup/pack_refs.h"
#include "core/tools/setup/setup_test_support.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace test_support;
using setup_testing::holds_id;

constexpr std::string_view kSkillKind = "01890000-0000-7000-8000-000000000901";
constexpr std::string_view kSkillApplies = "01890000-0000-7000-8000-000000000902";
constexpr std::string_view kSkillSteps = "01890000-0000-7000-8000-000000000903";
constexpr std::string_view kReview = "01890000-0000-7000-8000-000000000904";
constexpr std::string_view kPlanUpper = "01890000-0000-7000-8000-000000000905";
// Holds the letters "ab" in its last group, unlike the ids above, so that putting it in capitals
// really changes the text. The id lookup test depends on this.
constexpr std::string_view kPlanLower = "01890000-0000-7000-8000-00000000ab06";
constexpr std::string_view kProcedure = "01890000-0000-7000-8000-000000000907";

class MakeSetupTest : public SeededAccountTest {
 protected:
  // Adds a Skills collection with three entries. "Weekly Review" has its Kind tag, applies to
  // Notes and names Books by id in its instructions, so one entry covers a collection pulled in by
  // a skill and a reference that may fall outside the pack. "Plan" and "plan" differ only in case,
  // to test which one a name finds. The commands are ordered so that each collection, tag and
  // property exists before a later command refers to it.
  void add_skills() {
    const std::string skills(core::kSkillsCollectionId);
    auto r = apply({
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Skills"}})", skills),
        fmt::format(R"({{"op":"createTag","id":"{}","name":"Procedure"}})", kProcedure),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Kind","kind":"tags","tagOptions":["{}"]}})",
                    kSkillKind, skills, kProcedure),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Applies to","kind":"json"}})",
                    kSkillApplies, skills),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Instructions","kind":"document"}})",
                    kSkillSteps, skills),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Weekly Review"}})", kReview, skills),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Plan"}})", kPlanUpper, skills),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"plan"}})", kPlanLower, skills),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"json":["{}"]}}}})", kReview,
                    kSkillApplies, kNotes),
        fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})", kReview,
                    kSkillKind, kProcedure),
        fmt::format(R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"Read {} first."}}}})",
                    kReview, kSkillSteps, kBooks),
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // Automations are stored as settings, so one is added by a setSetting command whose key, such as
  // "Automations/stamp", can later be used to pick it. The command is built as a JSON value so the
  // document can be nested in it without escaping.
  void add_automation(std::string_view key, std::string_view document) {
    auto c = core::command_from_value(json::Value(json::Object{{"op", "setSetting"}, {"key", key}, {"json", json_of(document)}}));
    ASSERT_TRUE(c) << c.error().text();
    std::vector<core::Command> commands;
    commands.push_back(std::move(*c));
    auto r = core::apply_commands(engine(), user_actor(), std::nullopt, std::move(commands));
    ASSERT_TRUE(r) << r.error().text();
  }

  // Returns a value, so it has to use EXPECT: the ASSERT macros of GoogleTest work only in
  // functions returning void. A failed call is reported with its text and gives a null value.
  json::Value made(std::string_view arguments) {
    auto answer = call("make_setup", arguments);
    EXPECT_TRUE(answer) << answer_text(answer);
    return answer ? *answer : json::Value();
  }
};

// Books has a relation to Runs, so picking Books alone has to bring Runs along. The padded name
// and the blank icon also check the trimming: the name becomes "Reading log" and the icon null.
TEST_F(MakeSetupTest, ARelationPullsItsTargetIn) {
  json::Value a = made(R"({"collections":["Books"],"name":"  Reading log ","icon":"   "})");
  EXPECT_EQ(a.find("file_name")->as_string(), "reading-log.tarnwick.json");
  // Picked collections come first and added ones after them.
  EXPECT_EQ(json::to_text(*a.find("collections")), R"(["Books","Runs"])");
  EXPECT_EQ(json::to_text(*a.find("added")), R"([{"by":"Books","name":"Runs","why":"relation"}])");
  EXPECT_EQ(a.find("added_line")->as_string(), "Runs was added too: what you picked links to it.");
  EXPECT_EQ(json::to_text(*a.find("left")), "[]");
  EXPECT_EQ(a.find("skills")->as_uint(), 0u);
  EXPECT_EQ(a.find("automations")->as_uint(), 0u);
  const json::Value& pack = *a.find("pack");
  EXPECT_EQ(pack.find("name")->as_string(), "Reading log");
  EXPECT_TRUE(pack.find("icon")->is_null());
  EXPECT_EQ(pack.find("description")->as_string(), "");
  const std::string text = json::to_text(pack);
  // No account id may be left anywhere in the written pack, whether in settings, configs or texts.
  EXPECT_FALSE(holds_id(text)) << text;
  // The relation's target is written as the key of a collection in the pack, so it can be followed
  // without the account it came from.
  EXPECT_NE(text.find(R"("targets":["@pack:c:runs"])"), std::string::npos) << text;
  // The options of Runs' tags property travel as tags of the pack.
  EXPECT_NE(text.find(R"("tagOptions":["easy","hard"])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"color":null,"key":"easy","name":"Easy"})"), std::string::npos) << text;
}

// The first call passes a plain string instead of a list and must give the same result as a list
// of one. The second names Books by title, by title in capitals and by id, which all resolve to
// one id.
TEST_F(MakeSetupTest, TheSameCollectionNamedSeveralWaysIsPickedOnce) {
  const std::string once = json::to_text(*made(R"({"collections":"Books","name":"N"})").find("collections"));
  const std::string many = json::to_text(
      *made(fmt::format(R"({{"collections":["Books","BOOKS","{}"],"name":"N"}})", kBooks)).find("collections"));
  EXPECT_EQ(once, R"(["Books","Runs"])");
  EXPECT_EQ(many, once);
}

// The cases follow the steps of make_setup_tool, and some carry a second mistake to show which is
// met first. An empty collections list is refused before the unknown skill "x" is looked up, and
// where both a skill and an automation are called "Nope", the answer speaks of the Skills entry.
// "Bookz" also checks that a near name is offered together with its id.
TEST_F(MakeSetupTest, RefusalsComeInTheOrderOfTheSteps) {
  struct Case {
    std::string arguments;
    std::string answer;
  };
  const std::vector<Case> cases = {
      // A missing or null list is refused by the argument check before the tool runs.
      {R"({"name":"N"})", R"(invalid: make_setup needs "collections". | Add "collections": The collections to share, by name or id.)"},
      {R"({"collections":null,"skills":["x"],"name":"N"})", ""},
      {R"({"collections":[],"skills":["x"],"name":"N"})",
       R"(invalid: make_setup needs at least one collection. | Pass collections: ["Tasks"] (names or ids from list_collections).)"},
      {R"({"collections":["Bookz"],"name":"N"})",
       fmt::format(R"(notFound: No collection named "Bookz". Did you mean: Books ({})? | Pass a collection name or id from list_collections.)",
                   kBooks)},
      {R"({"collections":["Books"],"skills":["Nope"],"automations":["Nope"],"name":"N"})",
       R"(notFound: No Skills entry named "Nope". | Pass a Skills entry's title or id (query_entries on Skills lists them).)"},
      {R"({"collections":["Books"],"automations":["Nightly"],"name":"N"})",
       R"(notFound: No automation named "Nightly". | Pass an automation's name or id from list_automations.)"},
      {R"({"collections":["Books"],"name":"   "})", ""},
      {R"({"collections":["Books"],"name":"N","icon":5})", ""},
  };
  for (const auto& c : cases) {
    auto answer = call("make_setup", c.arguments);
    ASSERT_FALSE(answer) << c.arguments;
    // An empty expected answer means the wording is left open and only the Invalid code is
    // checked.
    if (!c.answer.empty()) EXPECT_EQ(answer_text(answer), c.answer) << c.arguments;
    else EXPECT_EQ(answer.error().code, ErrorCode::Invalid) << c.arguments;
  }
  // A global collection is found by name and still refused, because only plain collections can be
  // packed. Only the end of the message is compared.
  auto global = call("make_setup", R"({"collections":["Everything"],"name":"N"})");
  ASSERT_FALSE(global);
  EXPECT_TRUE(global.error().message.ends_with("is a global collection, which shows entries of several collections."))
      << global.error().message;
}

// Covers the two ways to name a Skills entry, the collections it pulls in and the form it has in
// the pack.
TEST_F(MakeSetupTest, SkillsAreFoundByTitleOrExactIdAndPullInTheirCollections) {
  add_skills();
  // The title in capitals with outer spaces and the exact id both lead to the same entry, so the
  // count must be 1 although two texts were passed.
  json::Value a = made(fmt::format(R"({{"collections":["Runs"],"skills":[" WEEKLY REVIEW ","{}"],"name":"Weekly"}})", kReview));
  EXPECT_EQ(a.find("skills")->as_uint(), 1u);
  // Notes was not picked. It comes in because the entry applies to it, which is why the reason is
  // "skill" and the entry's title stands under "by".
  EXPECT_EQ(json::to_text(*a.find("added")), R"([{"by":"Weekly Review","name":"Notes","why":"skill"}])");
  EXPECT_EQ(a.find("added_line")->as_string(), "Notes was added too: a skill you picked applies to it.");
  // The instructions were "Read <id of Books> first." Books is not in this pack, so its id is
  // dropped and the two spaces around it remain, giving "Read  first." The collection the entry
  // applies to is written as its bare key, "notes", without the "@pack:c:" prefix.
  const json::Value& skill = a.find("pack")->find("skills")->as_array()[0];
  EXPECT_EQ(json::to_text(skill),
            R"({"appliesTo":["notes"],"description":"","icon":null,"instructions":"Read  first.","key":"weekly-review","kind":"Procedure","title":"Weekly Review"})");

  // PLAN finds the first in title order; an id in capitals is no id and no title.
  json::Value plan = made(R"({"collections":["Runs"],"skills":["PLAN"],"name":"P"})");
  EXPECT_EQ(plan.find("pack")->find("skills")->as_array()[0].find("title")->as_string(), "Plan");
  std::string upper(kPlanLower);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto by_upper = call("make_setup", fmt::format(R"({{"collections":["Runs"],"skills":["{}"],"name":"P"}})", upper));
  ASSERT_FALSE(by_upper);
  EXPECT_EQ(by_upper.error().code, ErrorCode::NotFound);
  // By id, both entries can be picked even though their titles match when case is ignored. Both
  // must be packed, and neither may replace the other.
  json::Value both = made(fmt::format(R"({{"collections":["Runs"],"skills":["{}","{}"],"name":"P"}})", kPlanLower, kPlanUpper));
  EXPECT_EQ(both.find("skills")->as_uint(), 2u);
}

// Stamp works on Runs, which is picked, so it can travel. Far works on Notes, which is not, so it
// has to stay out and be named in left.
TEST_F(MakeSetupTest, AutomationsTravelWithoutTheirRunState) {
  add_automation("Automations/stamp", fmt::format(R"({{"version":1,"id":"auto-1","name":"Stamp","enabled":true,
      "collectionId":"{}","when":{{"changed":"Done","to":true}},"then":[{{"op":"setValueNow","key":"Date"}}]}})",
                                                  kRuns));
  add_automation("Automations/far", fmt::format(R"({{"version":1,"id":"auto-2","name":"Far","enabled":true,
      "collectionId":"{}","when":{{"created":true}},"then":[{{"op":"setValue","key":"Comment","value":"x"}}]}})",
                                                kNotes));
  // Uses the three ways of naming an automation: settings key, id and name in another case. The
  // first two mean Stamp, so it is counted once, and the third finds "Far".
  json::Value a = made(R"({"collections":["Runs"],"automations":["Automations/stamp","auto-1","far"],"name":"Runs"})");
  EXPECT_EQ(a.find("automations")->as_uint(), 1u);
  EXPECT_EQ(json::to_text(*a.find("left")), R"(["The automation “Far” stayed out: it uses something outside this setup."])");
  const json::Value& automation = a.find("pack")->find("automations")->as_array()[0];
  EXPECT_EQ(automation.find("name")->as_string(), "Stamp");
  const json::Value& doc = *automation.find("doc");
  // The id and the enabled flag belong to the account the automation ran in. They must be absent
  // from the document, not merely null, so find has to return nullptr.
  EXPECT_EQ(doc.find("id"), nullptr);
  EXPECT_EQ(doc.find("enabled"), nullptr);
  // The collection id inside the document is rewritten as well, so the automation points at the
  // pack's own Runs.
  EXPECT_EQ(doc.find("collectionId")->as_string(), "@pack:c:runs");
}

// Calls the tool function directly, because the context has to be inspected after the call. Books
// pulls Runs into the pack, yet only Books may appear in collections_used.
TEST_F(MakeSetupTest, OnlyThePickedCollectionsAreNotedAsUsed) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "make_setup");
  ToolArgs args{"make_setup", json_of(R"({"collections":["Books"],"name":"N"})")};
  auto answer = make_setup_tool(ctx, args);
  ASSERT_TRUE(answer) << answer_text(answer);
  EXPECT_EQ(ctx.collections_used, (std::vector<std::string>{std::string(kBooks)}));
}

// Goes over each of the two limits in turn. The first part breaks the count of collections while
// the text stays small; the second breaks the size with just two collections.
TEST_F(MakeSetupTest, APackInstallWouldRefuseIsRefusedHere) {
  std::vector<std::string> commands;
  std::string names;
  // 41 collections is one more than the 40 allowed.
  for (int i = 0; i < 41; ++i) {
    // The counter is padded to two digits, so the last group of the id keeps its 12 characters:
    // 0000000010 followed by 07, for example.
    commands.push_back(fmt::format(R"({{"op":"createCollection","id":"01890000-0000-7000-8000-0000000010{:02}","name":"Many {}"}})", i, i));
    names += fmt::format(R"({}"Many {}")", i == 0 ? "" : ",", i);
  }
  std::vector<core::Command> parsed;
  for (const auto& t : commands) parsed.push_back(*core::command_from_text(t));
  ASSERT_TRUE(core::apply_commands(engine(), user_actor(), std::nullopt, std::move(parsed)));
  EXPECT_EQ(call_text("make_setup", R"({"collections":[)" + names + R"(],"name":"All"})"),
            "invalid: This setup holds more than a setup may: at most 40 collections, 400 properties, 100 skills and 40 "
            "automations. | Split it into smaller setups.");

  // One description of 300000 characters would fit within 512 KB. Books brings Runs along, so both
  // descriptions are counted and the text passes 600000 characters.
  const std::string big(300000, 'w');
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"updateCollection","id":"{}","description":"{}"}})", kRuns, big),
                     fmt::format(R"({{"op":"updateCollection","id":"{}","description":"{}"}})", kBooks, big)}));
  EXPECT_EQ(call_text("make_setup", R"({"collections":["Books"],"name":"Big"})"),
            "invalid: This setup is too big to be a Tarnwick setup (at most 512 KB). | Split it into smaller setups.");
}

// Covers no additions, one name, two names and three. The repeated Notes shows that names are
// counted once, which keeps the verb singular. The last case mixes reasons: a single skill among
// links still gives the links wording.
TEST(DescribeAdded, SentencesTable) {
  struct Case {
    std::vector<PackAddition> added;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{"Projects", "Tasks", "relation"}}, "Projects was added too: what you picked links to it."},
      {{{"Areas", "Plan", "skill"}, {"Goals", "Plan", "skill"}}, "Areas and Goals were added too: a skill you picked applies to them."},
      {{{"Notes", "A", "relation"}, {"Notes", "B", "children"}}, "Notes was added too: what you picked links to it."},
      {{{"Areas", "A", "relation"}, {"Goals", "Plan", "skill"}, {"Habits", "A", "children"}},
       "Areas, Goals and Habits were added too: what you picked links to them."},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_added(c.added), c.line);
}

constexpr std::string_view kRlAuthors = "0198d000-0000-7000-8000-000000000001";
constexpr std::string_view kRlBooks = "0198d000-0000-7000-8000-000000000002";
constexpr std::string_view kRlStatus = "0198d000-0000-7000-8000-000000000011";
constexpr std::string_view kRlWrittenBy = "0198d000-0000-7000-8000-000000000012";
constexpr std::string_view kRlToRead = "0198d000-0000-7000-8000-000000000021";
constexpr std::string_view kRlDone = "0198d000-0000-7000-8000-000000000022";
constexpr std::string_view kRlView = "0198d000-0000-7000-8000-000000000031";
constexpr std::string_view kRlPreset = "0198d000-0000-7000-8000-000000000032";
constexpr std::string_view kRlApplies = "0198d000-0000-7000-8000-000000000041";
constexpr std::string_view kRlReview = "0198d000-0000-7000-8000-000000000042";

// The reading log of the make-and-install story, made through the tool as `twk tool` calls it. Tags
// are met in the order the documents are walked: "presets" before "views".
TEST_F(MakeSetupTest, AReadingLogPackNamesItsPartsByKeysOnly) {
  const std::string skills(core::kSkillsCollectionId);
  // Places ids in the different spots where settings can hold them: as the id of a view or preset,
  // as a filter's field and value, and as an object key in the preset's values. The rewriting has
  // to reach each of them.
  const std::string settings = fmt::format(
      R"({{"version":1,"views":[{{"id":"{}","kind":"table","name":"To read","filters":[{{"field":"{}","op":"eq","value":"{}"}}]}}],)"
      R"("presets":[{{"id":"{}","name":"Finished","values":{{"{}":["{}"]}}}}]}})",
      kRlView, kRlStatus, kRlToRead, kRlPreset, kRlStatus, kRlDone);
  // Tags and collections are created before the commands that name them, and the settings are
  // stored only once the Status property they mention exists.
  auto made = apply({
      fmt::format(R"({{"op":"createTag","id":"{}","name":"To read"}})", kRlToRead),
      fmt::format(R"({{"op":"createTag","id":"{}","name":"Done","color":"green"}})", kRlDone),
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"Authors"}})", kRlAuthors),
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"Reading"}})", kRlBooks),
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Status","kind":"tags","tagOptions":["{}","{}"]}})",
                  kRlStatus, kRlBooks, kRlToRead, kRlDone),
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Written by","kind":"relation","config":{{"version":1,"targets":["{}"]}}}})",
                  kRlWrittenBy, kRlBooks, kRlAuthors),
      fmt::format(R"({{"op":"updateCollection","id":"{}","settings":{}}})", kRlBooks, settings),
      fmt::format(R"({{"op":"createCollection","id":"{}","name":"Skills"}})", skills),
      fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Applies to","kind":"json"}})", kRlApplies,
                  skills),
      fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Weekly review"}})", kRlReview, skills),
      fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"json":["{}"]}}}})", kRlReview, kRlApplies,
                  kRlBooks),
  });
  ASSERT_TRUE(made) << made.error().text();
  auto automation = core::command_from_value(json::Value(json::Object{
      {"op", "setSetting"},
      {"key", "Automations/finished"},
      {"json", json_of(fmt::format(R"({{"version":1,"id":"auto-rl","name":"Finished","enabled":true,"collectionId":"{}",)"
                                   R"("when":{{"changed":"Status"}},"then":[{{"op":"setValueNow","key":"Status"}}]}})",
                                   kRlBooks))}}));
  ASSERT_TRUE(automation) << automation.error().text();
  std::vector<core::Command> stored;
  stored.push_back(std::move(*automation));
  ASSERT_TRUE(core::apply_commands(engine(), user_actor(), std::nullopt, std::move(stored)));

  // The picks are given by name, with no ids in the call.
  auto answer = call(
      "make_setup", R"({"collections":["Reading"],"skills":["Weekly review"],"automations":["Finished"],"name":"Reading log"})");
  ASSERT_TRUE(answer) << answer_text(answer);
  EXPECT_EQ(answer->find("file_name")->as_string(), "reading-log.tarnwick.json");
  // Only Authors is added. The skill applies to Reading, which was picked and is already in the
  // pack when skills are considered, so it causes no addition.
  EXPECT_EQ(json::to_text(*answer->find("added")), R"([{"by":"Reading","name":"Authors","why":"relation"}])");
  EXPECT_EQ(answer->find("added_line")->as_string(), "Authors was added too: what you picked links to it.");
  EXPECT_EQ(answer->find("skills")->as_uint(), 1u);
  EXPECT_EQ(answer->find("automations")->as_uint(), 1u);
  const json::Value& pack = *answer->find("pack");
  const std::string text = json::to_text(pack);
  EXPECT_FALSE(setup_testing::holds_id(text)) << text;
  const json::Value& reading = pack.find("collections")->as_array()[0];
  const json::Value& view = reading.find("settings")->find("views")->as_array()[0];
  // A view's reference holds the key of its collection and its own key, both made from names:
  // "Reading" and "To read" give reading/to-read.
  EXPECT_EQ(view.find("id")->as_string(), "@pack:v:reading/to-read");
  EXPECT_EQ(json::to_text(*view.find("filters")), R"([{"field":"@pack:p:reading/status","op":"eq","value":"@pack:t:to-read"}])");
  const json::Value& preset = reading.find("settings")->find("presets")->as_array()[0];
  EXPECT_EQ(preset.find("id")->as_string(), "@pack:r:reading/finished");
  // The property id was an object key here, so this checks that keys are rewritten as well as
  // values.
  EXPECT_EQ(json::to_text(*preset.find("values")), R"({"@pack:p:reading/status":["@pack:t:done"]})");
  // Settings are rewritten before a property's tag options, so Done, met in the preset, comes
  // ahead of To read although the Status property lists them the other way round. A tag without a
  // colour is written with null.
  EXPECT_EQ(json::to_text(*pack.find("tags")),
            R"([{"color":"green","key":"done","name":"Done"},{"color":null,"key":"to-read","name":"To read"}])");
  EXPECT_EQ(json::to_text(*pack.find("skills")->as_array()[0].find("appliesTo")), R"(["reading"])");
  EXPECT_EQ(pack.find("automations")->as_array()[0].find("doc")->find("collectionId")->as_string(), "@pack:c:reading");
  // The pack reads back as it was written.
  EXPECT_EQ(setup_pack_to_value(setup_pack_from_value(pack)), pack);
}

}  // namespace
}  // namespace tw::tools
