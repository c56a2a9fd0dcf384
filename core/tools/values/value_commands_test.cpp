/*
 * Runs values_to_commands and member_commands against a seeded account and compares what they
 * return with exact command JSON or exact error text. The fixture adds extra property kinds to the
 * Runs collection. The table test sends each case through commands_for, which resolves the
 * collection and entry, reads the values and hands back one string for either outcome. The other
 * tests inspect typed commands, and several commit them, because some rules, such as whether a
 * relation's target exists, are enforced only by the engine. Passing an entry's fields makes
 * removals possible; passing nullptr leaves creations and additions.
 */
#include "core/tools/values/value_commands.h"

#include <gtest/gtest.h>

#include "core/tools/resolve/resolvers.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

// std::string has no implicit conversion from a string_view, so the Case rows and the default
// argument below need this explicit copy.
std::string owned(std::string_view v) { return std::string(v); }

// Extends the seeded Runs collection with one property each of the grid, document, media and json
// kinds, under fixed ids such as p-grid that the expected commands can quote.
class ValueCommandsTest : public SeededAccountTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, as the properties are created through its engine in a
    // collection it seeds.
    SeededAccountTest::SetUp();
    // The doubled braces are fmt escapes for the literal braces of the JSON; the single pair takes
    // the collection id.
    auto r = apply({
        fmt::format(R"({{"op":"createProperty","id":"p-grid","collectionId":"{}","name":"Board","kind":"grid"}})", kRuns),
        fmt::format(R"({{"op":"createProperty","id":"p-doc","collectionId":"{}","name":"Notes","kind":"document"}})",
                    kRuns),
        fmt::format(R"({{"op":"createProperty","id":"p-pic","collectionId":"{}","name":"Photo","kind":"media"}})", kRuns),
        fmt::format(R"({{"op":"createProperty","id":"p-json","collectionId":"{}","name":"Raw","kind":"json"}})", kRuns),
    });
    // A fatal failure in SetUp keeps the test body from running, so a missing property cannot show
    // up as a misleading mismatch later.
    ASSERT_TRUE(r) << r.error().text();
  }

  // Callers store the result in a local, because values_to_commands takes the context by non-const
  // reference and a temporary would not bind.
  ToolContext context() { return make_tool_context(engine(), twk_actor(), "update_entry"); }

  // The commands for `values` on an entry of Runs (its current fields read when it exists), as
  // one compact JSON text, or the error's message.
  std::string commands_for(std::string_view entry, std::string_view values, std::string_view collection = kRuns) {
    auto ctx = context();
    auto coll = resolve_plain_collection(ctx, collection).value();
    // Declared outside the if so that the fields outlive it: values_to_commands gets a pointer
    // into this view. An entry that does not resolve leaves it empty, and nullptr is passed as for
    // a new entry.
    std::optional<core::EntryView> view;
    if (auto e = resolve_entry(ctx, entry)) view = std::move(*e);
    auto pairs = read_values_argument(json_of(values)).value();
    // The fixed zone keeps the date cases independent of the machine: 07:00 in Vilnius on
    // 2026-10-11 is 04:00 UTC, hence 1791691200000, while the all-day value stays at UTC midnight,
    // 1791676800000.
    auto commands = values_to_commands(ctx, coll, entry, pairs, view ? &view->fields : nullptr, "Europe/Vilnius");
    // Only the message comes back, so the table does not check an error's code or fix.
    if (!commands) return commands.error().message;
    return core::commands_to_json(*commands);
  }
};

// One table row per conversion rule or refusal. A clearing null differs by kind: a text property
// gets an empty value object, a document gets empty markdown, and tags get removals.
TEST_F(ValueCommandsTest, ValuesByKind) {
  std::string m(kMorningRun), e(kEveningRun);
  // Builds the expected JSON of a single setValue, by default on Evening run, the entry used for
  // the rows that do not mention Tags.
  auto set = [&](std::string_view prop, std::string_view value, std::string entry = owned(kEveningRun)) {
    return fmt::format(R"([{{"op":"setValue","entryId":"{}","propertyId":"{}","value":{}}}])", entry, prop, value);
  };
  struct Case {
    std::string values;
    std::string want;
  };
  // Several rows mark a boundary: " 3,5 " is trimmed and its comma read as a point, giving 3.5;
  // for a checkbox 0.0 is false and -1 true, yet "y" is refused although " YES " passes.
  std::vector<Case> cases = {
      {R"({"Comment": 5})", set(kComment, R"({"text":"5"})")},
      {R"({"comment": true})", set(kComment, R"({"text":"true"})")},
      {R"({"Comment": [1]})", "\"Comment\" is a text property; it takes text, not [1]."},
      {R"({"Comment": null})", set(kComment, "{}")},
      {R"({"Distance": " 3,5 "})", set(kDistance, R"({"num":3.5})")},
      {R"({"Done": " YES "})", set(kDone, R"({"bool":true})")},
      {R"({"Done": 0.0})", set(kDone, R"({"bool":false})")},
      {R"({"Done": -1})", set(kDone, R"({"bool":true})")},
      {R"({"Done": "y"})", "\"Done\" is a checkbox property; it takes true or false, not \"y\"."},
      {R"({"Date": "2026-10-11"})", set(kDay, R"({"dateStart":1791676800000,"allDay":true})")},
      {R"({"Date": "2026-10-11T07:00"})",
       set(kDay, R"({"dateStart":1791691200000,"dateTz":"Europe/Vilnius","allDay":false})")},
      {R"({"Date": {"end": "2026-10-11"}})", "\"null\" is not a date."},
      {R"({"Notes": null})",
       fmt::format(
           R"([{{"op":"editDocument","entryId":"{}","propertyId":"p-doc","edit":{{"type":"replaceMarkdown","markdown":""}}}}])",
           e)},
      {R"({"Raw": {"a": [1]}})", set("p-json", R"({"json":{"a":[1]}})")},
      {R"({"Photo": "x.png"})",
       "\"Photo\" is a media property; files are added in the app or through the folder's Attachments."},
      // A Dashboard that passes its check is written like a document; one that fails is refused.
      {R"({"Board": "## Plan"})",
       fmt::format(
           R"([{{"op":"editDocument","entryId":"{}","propertyId":"p-grid","edit":{{"type":"replaceMarkdown","markdown":"## Plan"}}}}])",
           e)},
      {R"({"Board": "<!-- tile: y=0 -->"})",
       "The Dashboard was not stored. tiles[0].tile.y: y=0 is out of range (expected 1 or more)."},
      {R"({"Board": 3})", "\"Board\" is a grid property; it takes markdown text, not 3."},
      {R"({"Heart rate": 5})", "No property in \"Runs\" named \"Heart rate\"."},
      // Tags: both spellings find Easy, which Morning run has already.
      {R"({"Tags": ["Easy", "easy"]})", "[]"},
      {R"({"Tags": "Hard"})",
       fmt::format(R"([{{"op":"removeMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}},)"
                   R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}}])",
                   m, kLabels, kEasy, m, kLabels, kHard)},
      {R"({"Tags": null})",
       fmt::format(R"([{{"op":"removeMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}}])", m,
                   kLabels, kEasy)},
      // Tags has no "multiple": one tag only, never several cut down to the last.
      {R"({"Tags": ["Easy", "Hard"]})", R"("Tags" holds one tag only, not ["Easy","Hard"].)"},
      {R"({"Tags": ["Tempo", "Fartlek"]})", R"("Tags" holds one tag only, not ["Tempo","Fartlek"].)"},
  };
  for (const auto& c : cases) {
    // Tag rows run on Morning run, which already has Easy, so they can show a removal or an empty
    // result. The choice is made by searching the row's text for "Tags", so a new row containing
    // that word also lands there.
    std::string entry = c.values.find("Tags") != std::string::npos ? m : e;
    EXPECT_EQ(commands_for(entry, c.values), c.want) << c.values;
  }
}

// An id that matches no tag is taken as a name, even when it is shaped like a UUID; an id that
// does match is found whatever its case or surrounding blanks.
TEST_F(ValueCommandsTest, TagsNamedByAnIdNoTagHasMakeATagOfThatName) {
  std::string hard_upper;
  // The cast to unsigned char is required, since toupper is undefined for a negative char.
  for (char c : kHard) hard_upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // When a tag is made, member stays empty, because the new id is not known beforehand; the test
  // compares with the id inside the CreateTag instead.
  struct Case {
    std::string values;
    std::string made;  // the new tag's name; empty when an existing tag is found
    std::string member;
  };
  const Case cases[] = {
      {R"({"Tags": [{"id": "Tempo"}]})", "Tempo", ""},
      {R"({"Tags": ["0190a5b2-0000-7000-8000-0000000000ff"]})", "0190a5b2-0000-7000-8000-0000000000ff", ""},
      // An existing tag's id in capitals names that tag.
      {fmt::format(R"({{"Tags": [{{"id": "{}"}}]}})", hard_upper), "", owned(kHard)},
      {fmt::format(R"({{"Tags": " {} "}})", hard_upper), "", owned(kHard)},
  };
  for (const Case& c : cases) {
    auto ctx = context();
    auto coll = resolve_plain_collection(ctx, "Runs").value();
    auto pairs = read_values_argument(json_of(c.values)).value();
    // With no current fields there is nothing to remove, so an existing tag gives exactly one
    // command and a new tag exactly two.
    auto commands = values_to_commands(ctx, coll, kEveningRun, pairs, nullptr, std::nullopt);
    ASSERT_TRUE(commands) << c.values << ": " << commands.error().text();
    if (c.made.empty()) {
      ASSERT_EQ(commands->size(), 1u) << c.values;
      EXPECT_EQ(std::get<core::AddMember>(commands->at(0)).member_id, c.member) << c.values;
      continue;
    }
    ASSERT_EQ(commands->size(), 2u) << c.values;
    // The creation has to precede the addition, which refers to the new tag's id.
    auto made = std::get<core::CreateTag>(commands->at(0));
    EXPECT_EQ(made.name, c.made);
    EXPECT_EQ(std::get<core::AddMember>(commands->at(1)).member_id, made.id);
    // Committing shows that the engine accepts the generated tag id and the pair's order, which
    // the checks on the commands alone cannot.
    auto applied = commit_commands(ctx, std::move(*commands));
    ASSERT_TRUE(applied) << applied.error().text();
  }
}

TEST_F(ValueCommandsTest, NewTagNamesMakeOneTagEach) {
  // A property that holds several tags.
  ASSERT_TRUE(
      apply({fmt::format(R"({{"op":"updateProperty","id":"{}","config":{{"version":1,"multiple":true}}}})", kLabels)}));
  // Everything is read after the config update: without "multiple", a list naming several tags is
  // refused.
  auto ctx = context();
  auto coll = resolve_plain_collection(ctx, "Runs").value();
  // " tempo " folds into "Tempo" and the empty text gives nothing, while [1] and true become names
  // through their JSON text.
  auto pairs = read_values_argument(json_of(R"({"Tags": ["Tempo", " tempo ", "Easy", [1], true, ""]})")).value();
  auto commands = values_to_commands(ctx, coll, kEveningRun, pairs, nullptr, std::nullopt).value();
  // Seven is three creations (Tempo, [1], true) followed by four additions, because Easy exists
  // and needs only its addition.
  ASSERT_EQ(commands.size(), 7u);
  auto tempo = std::get<core::CreateTag>(commands[0]);
  EXPECT_EQ(tempo.name, "Tempo");
  EXPECT_EQ(std::get<core::CreateTag>(commands[1]).name, "[1]");
  EXPECT_EQ(std::get<core::CreateTag>(commands[2]).name, "true");
  EXPECT_EQ(std::get<core::AddMember>(commands[3]).member_id, tempo.id);
  EXPECT_EQ(std::get<core::AddMember>(commands[4]).member_id, kEasy);
  // The commands are moved away here, so every check on them has to come before.
  auto applied = commit_commands(ctx, std::move(commands));
  ASSERT_TRUE(applied) << applied.error().text();
}

// Ids are only normalised at this stage, titles are looked up, and a missing target id is noticed
// at commit.
TEST_F(ValueCommandsTest, RelationIdsInEveryFormAreSentHyphenatedAndCheckedByTheEngine) {
  std::string id(kEveningRun);
  std::string plain, upper;
  for (char c : id) {
    if (c != '-') plain.push_back(c);
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  // Braced, URN, upper-case, unhyphenated and link forms must all give the same hyphenated
  // lower-case id. Nothing is committed inside the loop, so each form starts from the same stored
  // relation.
  for (std::string form : {"{" + upper + "}", "urn:uuid:" + id, upper, plain, "tarnwick://entry/" + id}) {
    auto ctx = context();
    auto books = resolve_plain_collection(ctx, "Books").value();
    // Dune is linked to Morning run, so passing its fields makes the expected result a removal of
    // that run before Evening run is added.
    auto dune = resolve_entry(ctx, kDune).value();
    auto pairs = ValuePairs{{"Runs", json::Array{json::Value(form)}}};
    auto commands = values_to_commands(ctx, books, kDune, pairs, &dune.fields, std::nullopt).value();
    EXPECT_EQ(core::commands_to_json(commands),
              fmt::format(R"([{{"op":"removeMember","entryId":"{}","propertyId":"{}","kind":"relation","memberId":"{}"}},)"
                          R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"relation","memberId":"{}"}}])",
                          kDune, kRunLink, kMorningRun, kDune, kRunLink, kEveningRun))
        << form;
  }

  auto ctx = context();
  auto books = resolve_plain_collection(ctx, "Books").value();
  // The title matches despite blanks and case. With nullptr for the current fields no removal
  // comes first, so the addition is at index 0.
  auto by_title = values_to_commands(ctx, books, kDune, {{"Runs", json::Value(" evening RUN ")}}, nullptr, std::nullopt);
  ASSERT_TRUE(by_title) << by_title.error().text();
  EXPECT_EQ(std::get<core::AddMember>(by_title->at(0)).member_id, kEveningRun);
  // Unlike an unknown id, an unknown title fails before any command exists, since there is no id
  // to send.
  auto unknown = values_to_commands(ctx, books, kDune, {{"Runs", json::Value("Marathon")}}, nullptr, std::nullopt);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
  // The relation holds one entry: two targets are refused, not cut to one.
  auto two = values_to_commands(ctx, books, kDune, {{"Runs", json_of(R"(["Morning run", "Evening run"])")}}, nullptr,
                                std::nullopt);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, R"("Runs" holds one entry only, not ["Morning run","Evening run"].)");
  EXPECT_EQ(two.error().fix,
            R"(Pass one entry for "Runs", or set "multiple": true in its config (set_property_config) to let it hold )"
            "several.");
  // Both titles lead to the same entry, so this counts as one target and passes the limit that
  // refused two different ones.
  auto same_twice = values_to_commands(ctx, books, kDune, {{"Runs", json_of(R"(["Evening run", " evening run "])")}},
                                       nullptr, std::nullopt);
  ASSERT_TRUE(same_twice) << same_twice.error().text();
  auto not_a_target = values_to_commands(ctx, books, kDune, {{"Runs", json::Value(5)}}, nullptr, std::nullopt);
  ASSERT_FALSE(not_a_target);
  EXPECT_EQ(not_a_target.error().message, "\"Runs\" is a relation property; it takes entry titles or ids, not 5.");

  // An id sent unlooked-up meets the engine's own check when the commands apply.
  for (std::string_view missing : {std::string_view("0190a5b2-0000-7000-8000-0000000000fe"), kIdea}) {
    // Calling value() expects the commands to be built without complaint; the failure must come
    // from the commit below.
    auto commands = values_to_commands(ctx, books, kDune, {{"Runs", json::Value(missing)}}, nullptr, std::nullopt).value();
    auto applied = commit_commands(ctx, std::move(commands));
    EXPECT_FALSE(applied) << missing;
  }
}

// Calls the diff directly with made-up ids, without touching the engine.
TEST_F(ValueCommandsTest, MemberCommandsAppendOrReplace) {
  core::PropertyRow p;
  p.id = "p";
  // New {b, c} against current {a, b}: a is removed, b is in both and gives no command, c is
  // added.
  auto replace = member_commands("e", p, core::MemberKind::Relation, {"b", "c"}, {"a", "b"}, false);
  EXPECT_EQ(core::commands_to_json(replace),
            R"([{"op":"removeMember","entryId":"e","propertyId":"p","kind":"relation","memberId":"a"},)"
            R"({"op":"addMember","entryId":"e","propertyId":"p","kind":"relation","memberId":"c"}])");
  // Appending removes nothing and does not compare with the current members, so b is added again
  // although it is already one.
  auto append = member_commands("e", p, core::MemberKind::Relation, {"b"}, {"a", "b"}, true);
  EXPECT_EQ(core::commands_to_json(append),
            R"([{"op":"addMember","entryId":"e","propertyId":"p","kind":"relation","memberId":"b"}])");
}

}  // namespace
}  // namespace tw::tools
