/*
 * Checks the path from stored entries to a ranked list of skills: choosing the collection, reading
 * an entry into a SkillInfo, then filtering and sorting. The tests of the single steps build rows,
 * entries and skills in memory, so each rule shows without an engine. The LoadSkillsTest cases
 * write commands to a seeded account's engine and read them back with load_skills, which joins the
 * first two steps. Table cases carry a short text that is printed when one fails.
 */
#include "core/tools/skills/skill_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/schema/unicode_text.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/skills/skill_records_test_support.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace test_support;

// A trashed row differs from a live one only in having a deletion time, so a case can give both
// kinds the same id or name.
core::CollectionRow collection_row(std::string id, std::string name, bool trashed = false) {
  core::CollectionRow c;
  c.id = std::move(id);
  c.name = std::move(name);
  if (trashed) c.deleted_at = 1;
  return c;
}

TEST(SkillsCollection, FoundByFixedIdThenByNameNeverInTheTrash) {
  // The cases keep views of this string as their expected id, so it has to outlive the table.
  const std::string fixed(kSkillsCollectionFixedId);
  struct Case {
    std::string_view what;
    std::vector<core::CollectionRow> collections;
    std::string_view expected;  // the id found, "" for none
  };
  // The trashed row of the second case matches by id and by name, so neither rule may pick it.
  // "Skills 2" and " skills" show that the whole name is compared, without trimming.
  const std::vector<Case> cases = {
      {"fixed id wins over an earlier name", {collection_row("a", "Skills"), collection_row(fixed, "Renamed")}, fixed},
      {"fixed id in the Trash, live name in capitals",
       {collection_row(fixed, "Skills", true), collection_row("b", "SKILLS")},
       "b"},
      {"only a trashed name", {collection_row("c", "skills", true)}, ""},
      {"a longer name is not it", {collection_row("d", "Skills 2"), collection_row("e", " skills")}, ""},
      {"first of two names", {collection_row("f", "skills"), collection_row("g", "Skills")}, "f"},
  };
  for (const Case& c : cases) {
    ToolCatalogue cat;
    cat.collections = c.collections;
    const core::CollectionRow* found = find_skills_collection(cat);
    // Null becomes an empty view, so one comparison serves both outcomes. The pointer leads into
    // `cat` and is used before this turn of the loop ends.
    EXPECT_EQ(found == nullptr ? std::string_view() : std::string_view(found->id), c.expected) << c.what;
  }
}

core::FieldValue field(std::string name, json::Value value) {
  core::FieldValue f;
  f.name = std::move(name);
  f.value = std::move(value);
  return f;
}

// All tags share the id "t", because a skill's kind is taken from the first tag's name.
json::Value tags_value(std::initializer_list<std::string_view> names) {
  json::Array items;
  for (std::string_view n : names) items.push_back(json::Object{{"id", "t"}, {"name", n}});
  return json::Value(std::move(items));
}

// Each expected property value differs from the SkillInfo default, so a property that was not read
// would show. Of the two Kind tags the first counts, the number 5 is dropped from "Applies to",
// and 3.7 keeps its fraction.
TEST(SkillFromEntry, ReadsEachPropertyByItsNameInAnyCase) {
  core::EntryView e;
  e.ref.id = "s1";
  e.ref.title = "Weekly review";
  e.updated_at = 77;
  e.fields = {
      field("KIND", tags_value({"Procedure", "Skill"})),
      field("description", json::Value("When the week ends")),
      field("Instructions", json::Value("Step one")),
      field("Applies To", json::Array{json::Value("c1"), json::Value(5), json::Value("c2")}),
      field("System key", json::Value("review")),
      field("USES", json::Value(3.7)),
      field("Pinned", json::Value(true)),
      field("Enabled", json::Value(false)),
      field("Slash command", json::Value(true)),
  };
  const SkillInfo s = skill_from_entry(e);
  EXPECT_EQ(s.id, "s1");
  EXPECT_EQ(s.title, "Weekly review");
  EXPECT_EQ(s.kind, "Procedure");
  EXPECT_EQ(s.description, "When the week ends");
  EXPECT_EQ(s.instructions, "Step one");
  EXPECT_EQ(s.applies_to, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(s.system_key, "review");
  EXPECT_EQ(s.uses, 3.7);
  EXPECT_EQ(s.updated_at, 77);
  EXPECT_TRUE(s.pinned);
  EXPECT_FALSE(s.enabled);
  EXPECT_TRUE(s.slash_command);
}

TEST(SkillFromEntry, MissingOrMisshapenValuesGiveTheDefaults) {
  struct Case {
    std::string_view what;
    std::vector<core::FieldValue> fields;
    SkillInfo expected;
  };
  // Starts from the defaults, so a case states only the member that should differ, while the
  // comparison still covers every member.
  auto with = [](auto change) {
    SkillInfo s;
    change(s);
    return s;
  };
  // A value of the wrong type is not converted: the text "12" leaves uses at 0, and the number 0
  // leaves enabled true. In the case of doubled fields, uses goes from 9 to 2, and the later,
  // empty kind brings "Skill" back instead of keeping "Guideline".
  const std::vector<Case> cases = {
      {"no fields", {}, SkillInfo{}},
      {"a Kind without a tag", {field("Kind", json::Array{})}, SkillInfo{}},
      {"a Kind tag with an empty name", {field("Kind", tags_value({""}))}, SkillInfo{}},
      {"texts of the wrong type",
       {field("Description", json::Value(4)), field("Instructions", json::Value(true)),
        field("System key", json::Value(1))},
       SkillInfo{}},
      {"Uses as a text", {field("Uses", json::Value("12"))}, SkillInfo{}},
      {"Uses as a whole number", {field("Uses", json::Value(12))}, with([](SkillInfo& s) { s.uses = 12; })},
      {"flags that are not booleans",
       {field("Pinned", json::Value("yes")), field("Enabled", json::Value(0)), field("Slash command", json::Value())},
       SkillInfo{}},
      {"Applies to that is not a list", {field("Applies to", json::Value("c1"))}, SkillInfo{}},
      {"the later of two fields wins",
       {field("Uses", json::Value(9)), field("uses", json::Value(2)), field("Kind", tags_value({"Guideline"})),
        field("kind", json::Array{})},
       with([](SkillInfo& s) { s.uses = 2; })},
      {"a name with spaces around is another property", {field(" Uses ", json::Value(9))}, SkillInfo{}},
  };
  for (const Case& c : cases) {
    core::EntryView e;
    e.fields = c.fields;
    EXPECT_EQ(skill_from_entry(e), c.expected) << c.what;
  }
}

// The other members keep their defaults, enabled and no slash command, so the skill passes the
// filter unless a test changes that.
SkillInfo ranked(std::string id, bool pinned, double uses, int64_t updated_at) {
  SkillInfo s;
  s.id = std::move(id);
  s.pinned = pinned;
  s.uses = uses;
  s.updated_at = updated_at;
  return s;
}

std::vector<std::string> ids_of(const std::vector<SkillInfo>& skills) {
  std::vector<std::string> out;
  for (const SkillInfo& s : skills) out.push_back(s.id);
  return out;
}

// The disabled and the slash skill are pinned with 99 uses, so they would lead the list if the
// filter let them through.
TEST(UsableSkills, PinnedThenMoreUsesThenNewerWithTiesKeptInOrder) {
  SkillInfo disabled = ranked("disabled", true, 99, 9);
  disabled.enabled = false;
  SkillInfo slash = ranked("slash", true, 99, 9);
  slash.slash_command = true;
  // "pinned-0" beats "plain-50" although it has no uses. 3.7 comes before 3 although "three" is
  // newer, so uses are compared with their fraction. Among those with one use, time 8 comes before
  // 4, and the two ties keep their input order.
  const std::vector<SkillInfo> skills = {
      ranked("plain-50", false, 50, 1), ranked("three", false, 3, 5),   ranked("tie-a", false, 1, 4),
      disabled,                         ranked("pinned-0", true, 0, 1), ranked("three-seven", false, 3.7, 1),
      ranked("tie-b", false, 1, 4),     slash,                          ranked("newer", false, 1, 8),
  };
  EXPECT_EQ(ids_of(usable_skills(skills)),
            (std::vector<std::string>{"pinned-0", "plain-50", "three-seven", "three", "newer", "tie-a", "tie-b"}));
}

// Adds nothing to the seeded account, which has no Skills collection until a test writes one.
class LoadSkillsTest : public SeededAccountTest {};

// A missing collection is a success with an empty list, so callers need not treat it as an error.
TEST_F(LoadSkillsTest, NoSkillsCollectionGivesNoSkills) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "brief");
  auto skills = load_skills(ctx);
  ASSERT_TRUE(skills) << skills.error().text();
  EXPECT_TRUE(skills->empty());
}

TEST_F(LoadSkillsTest, ReadsEveryEntryOfTheCollectionWithItsValues) {
  // The commands that make the collection and its properties come first, because the entry
  // commands appended below refer to their ids.
  std::vector<std::string> texts = skills_collection_command_texts();
  SkillSeed review{.id = "01890000-0000-7000-8000-000000000b01",
                   .title = "Weekly review",
                   .kind_tag = std::string(kKindProcedure),
                   .description = "At the end of a week",
                   .instructions = "Look back over the runs.",
                   .applies_to = {std::string(kRuns), std::string(kBooks)},
                   .uses = 2.5,
                   .pinned = true};
  // Only "Enabled" is set, so the kind read back for this entry has to come from the default.
  SkillSeed bare{.id = "01890000-0000-7000-8000-000000000b02", .title = "Bare", .enabled = false};
  for (const SkillSeed* s : {&review, &bare}) {
    for (std::string& t : skill_command_texts(*s)) texts.push_back(std::move(t));
  }
  apply_command_texts(engine(), user_actor(), texts);

  ToolContext ctx = make_tool_context(engine(), twk_actor(), "brief");
  auto skills = load_skills(ctx);
  ASSERT_TRUE(skills) << skills.error().text();
  ASSERT_EQ(skills->size(), 2u);
  const SkillInfo* first = &(*skills)[0];
  const SkillInfo* second = &(*skills)[1];
  // The order of the answer is not part of what is tested here; with two entries one swap is
  // enough to match them to their seeds.
  if (first->id != review.id) std::swap(first, second);
  EXPECT_EQ(first->id, review.id);
  EXPECT_EQ(first->title, "Weekly review");
  EXPECT_EQ(first->kind, "Procedure");
  EXPECT_EQ(first->description, "At the end of a week");
  // Instructions are written as a document edit, not as a plain text value, so the comparison
  // leaves white space at the ends out of account.
  EXPECT_EQ(schema::trim_unicode_space(first->instructions), "Look back over the runs.");
  EXPECT_EQ(first->applies_to, review.applies_to);
  EXPECT_EQ(first->uses, 2.5);
  EXPECT_TRUE(first->pinned);
  EXPECT_TRUE(first->enabled);
  // The seed gives no time, so the test can only ask that one was read.
  EXPECT_GT(first->updated_at, 0);
  EXPECT_EQ(second->id, bare.id);
  EXPECT_EQ(second->kind, "Skill");
  EXPECT_FALSE(second->enabled);
  // The bare skill is loaded like the other and drops out only here, because it is disabled.
  EXPECT_EQ(usable_skills(*skills).size(), 1u);
}

}  // namespace
}  // namespace tw::tools
