/*
 * Runs the whole install planner on small packs with a skills list and checks the commands it
 * gives back, so the skills step is tested through plan_of and not called directly. A test builds
 * a person's account in memory, mostly with person_with_skills, wraps a skills array with
 * skills_pack, then reads the plan's commands by op, by place or by member. Ids the planner makes
 * are not known beforehand, so they are read from the create command and compared with later uses,
 * while the person's ids are fixed texts. Accounts and plans are local to a test, so the tests
 * share no state.
 */
#include "core/tools/setup/install_plan_skills.h"

#include <gtest/gtest.h>

#include <cctype>

#include "core/tools/setup/install_plan_test_support.h"

namespace tw::tools {
namespace {

using install_test::command_where;
using install_test::commands_of_op;
using install_test::ops_of;
using install_test::PersonAccount;
using install_test::plan_of;
using install_test::text_at;

// Default collection id in person_with_skills, and the id the reuse test expects in createEntry
// and createProperty.
constexpr std::string_view kSkillsId = "3ade0b75-1f7a-8e46-98b5-1b36dbcc5b6b";

// `skills` must be a JSON array. `extra` goes in just before the "skills" member, so a non-empty
// one has to end with its own comma or the text is not JSON. The name Reading and packVersion 3
// are what the Source and Version checks rely on: "Setup: Reading" and 3.
std::string skills_pack(std::string_view skills, std::string_view extra = "") {
  return fmt::format(R"({{"format":"tarnwick-setup","version":1,"name":"Reading","packVersion":3,{}"skills":{}}})",
                     extra, skills);
}

// The person's Skills collection with the eight properties (names in other cases, with spaces),
// less those named in `missing`.
PersonAccount person_with_skills(std::string_view id = kSkillsId, std::string_view name = "Skills",
                                 std::vector<std::string_view> missing = {}) {
  PersonAccount account;
  account.collection(std::string(id), std::string(name), "a");
  int n = 0;
  for (const SkillPropertyShape& shape : kSkillProperties) {
    // The number goes up before the skip, so a property keeps its number whichever others are
    // missing: Pinned is 05 and Version 08 in the last two digits of the id. Tests address
    // properties by these numbers, so another order in kSkillProperties changes what they check.
    ++n;
    if (std::find(missing.begin(), missing.end(), shape.name) != missing.end()) continue;
    std::string shown = fmt::format(" {} ", shape.name);
    // Gives " DESCRIPTION " for Description, so reuse works here only if the planner ignores case
    // and outer spaces. The cast to unsigned char is needed because toupper is undefined for
    // negative char values.
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    account.property(std::string(id), fmt::format("0189bbbb-0000-7000-8000-0000000000{:02}", n), shown, shape.kind,
                     fmt::format("{:02}", n));
  }
  return account;
}

TEST(InstallSkills, AnAccountWithoutSkillsGetsTheCollectionAndItsEightProperties) {
  PersonAccount account;
  auto plan = plan_of(skills_pack(R"([{"title":"Weekly review"}])"), account);
  const auto ops = ops_of(plan);
  // One collection and eight properties make nine commands, and the skill's own follow. ASSERT
  // stops the test here, as the indexing below would otherwise run past the end.
  ASSERT_GE(ops.size(), 9u);
  EXPECT_EQ(ops[0], "createCollection");
  const json::Value skills = plan.commands[0];
  EXPECT_EQ(text_at(skills, "name"), "Skills");
  EXPECT_EQ(text_at(skills, "icon"), "\U0001F6E0\uFE0F");
  EXPECT_EQ(text_at(skills, "settings"), R"({"version":1})");
  std::vector<std::string> names;
  for (size_t i = 1; i <= 8; ++i) {
    EXPECT_EQ(ops[i], "createProperty");
    EXPECT_EQ(text_at(plan.commands[i], "collectionId"), text_at(skills, "id"));
    names.push_back(text_at(plan.commands[i], "name") + ":" + text_at(plan.commands[i], "kind"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Description:text", "Instructions:document", "Kind:tags", "Applies to:json",
                                             "Pinned:checkbox", "Enabled:checkbox", "Source:text", "Version:number"}));
  // Command 4 is the fourth property, Applies to, because the collection takes place 0. Its config
  // is the one in kSkillProperties with "version":1 added; Description at place 1 starts from {}
  // and ends with the version alone.
  EXPECT_EQ(text_at(plan.commands[4], "config"), R"({"display":{"options":{"pick":"collections"}},"version":1})");
  EXPECT_EQ(text_at(plan.commands[1], "config"), R"({"version":1})");
  // The Skills collection is not one the pack made.
  EXPECT_TRUE(plan.made.empty());
  EXPECT_TRUE(plan.merged.empty());
  EXPECT_EQ(plan.skills, 1u);
}

// The plans here use the default merge=false, which would put a pack's own collection beside one
// of the same name, yet the person's Skills collection is still reused. The blocks go from all
// properties present, to one missing, to a collection with another id.
TEST(InstallSkills, ThePersonsSkillsCollectionAndPropertiesAreReused) {
  {
    PersonAccount account = person_with_skills();
    auto plan = plan_of(skills_pack(R"([{"title":"Weekly review"}])"), account);
    EXPECT_TRUE(commands_of_op(plan, "createCollection").empty());
    EXPECT_TRUE(commands_of_op(plan, "createProperty").empty());
    EXPECT_EQ(text_at(commands_of_op(plan, "createEntry")[0], "collectionId"), kSkillsId);
  }
  {
    // With Version left out, one createProperty is expected, and it must point to the existing
    // collection.
    PersonAccount account = person_with_skills(kSkillsId, "Skills", {"Version"});
    auto plan = plan_of(skills_pack(R"([{"title":"Weekly review"}])"), account);
    const auto created = commands_of_op(plan, "createProperty");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(text_at(created[0], "name"), "Version");
    EXPECT_EQ(text_at(created[0], "collectionId"), kSkillsId);
  }
  {
    // Without the fixed id, a collection named skills in any case is the one.
    constexpr std::string_view kOther = "0189bbbb-0000-7000-8000-000000000100";
    PersonAccount account = person_with_skills(kOther, " SKILLS ");
    auto plan = plan_of(skills_pack(R"([{"title":"Weekly review"}])"), account);
    EXPECT_TRUE(commands_of_op(plan, "createCollection").empty());
    EXPECT_EQ(text_at(commands_of_op(plan, "createEntry")[0], "collectionId"), kOther);
  }
}

// The pack brings a collection keyed books but none keyed films, so the description and appliesTo
// hold one reference that resolves and one that does not.
TEST(InstallSkills, AnInstalledSkillIsOnNeverPinnedAndSaysWhereItCameFrom) {
  PersonAccount account = person_with_skills();
  auto plan = plan_of(skills_pack(R"([{"title":"Weekly review","icon":"🗓","kind":"Procedure",
        "description":"For @pack:c:books and @pack:c:films.","instructions":"Open @pack:c:books",
        "appliesTo":["books","films"]}])",
                                  R"("collections":[{"key":"books","name":"Books"}],)"),
                      account);
  const std::string books = text_at(command_where(plan, "createCollection", "name", "Books"), "id");
  const json::Value entry = commands_of_op(plan, "createEntry")[0];
  EXPECT_EQ(text_at(entry, "title"), "Weekly review");
  EXPECT_EQ(text_at(entry, "icon"), "🗓");
  const std::string entry_id = text_at(entry, "id");
  // Takes the last two digits of a property id from person_with_skills, such as "07" for Source,
  // and gives the JSON text of the value set there. command_where fails the test when no setValue
  // names that property.
  auto value_of = [&](std::string_view property_number) {
    return text_at(command_where(plan, "setValue", "propertyId",
                                 fmt::format("0189bbbb-0000-7000-8000-0000000000{}", property_number)),
                   "value");
  };
  // The films reference is cut out of the text, which leaves a space before the full stop. In
  // Applies to, its list item drops out and the id of Books stays.
  EXPECT_EQ(value_of("01"), fmt::format(R"({{"text":"For {} and ."}})", books));
  EXPECT_EQ(value_of("04"), fmt::format(R"({{"json":["{}"]}})", books));
  EXPECT_EQ(value_of("06"), R"({"bool":true})");
  EXPECT_EQ(value_of("07"), R"({"text":"Setup: Reading"})");
  EXPECT_EQ(value_of("08"), R"({"num":3})");
  // Instructions is a document property, so its text is looked for in an editDocument on the new
  // entry. Kind is a tags property and arrives as an addMember.
  const json::Value doc = commands_of_op(plan, "editDocument")[0];
  EXPECT_EQ(text_at(doc, "entryId"), entry_id);
  EXPECT_EQ(text_at(doc, "edit"), fmt::format(R"({{"markdown":"Open {}","type":"replaceMarkdown"}})", books));
  const json::Value kind = commands_of_op(plan, "addMember")[0];
  EXPECT_EQ(text_at(kind, "kind"), "tag");
  EXPECT_EQ(text_at(kind, "memberId"), text_at(command_where(plan, "createTag", "name", "Procedure"), "id"));
  // Pinned is never set.
  for (const auto& c : commands_of_op(plan, "setValue")) {
    EXPECT_NE(text_at(c, "propertyId"), "0189bbbb-0000-7000-8000-000000000005");
  }
  EXPECT_EQ(plan.skills, 1u);
}

// The skill names no kind, yet a createTag and an addMember are expected, so a missing kind still
// gets a tag. The exact list of ops also fixes the order: the tag is made before the entry that
// takes it.
TEST(InstallSkills, EmptyTextsAndUnresolvedCollectionsAddNoValue) {
  PersonAccount account = person_with_skills();
  auto plan = plan_of(skills_pack(R"([{"title":"Plain","appliesTo":["nowhere"]}])"), account);
  // Kind, Enabled, Source, Version; no Description, Instructions or Applies to.
  EXPECT_EQ(ops_of(plan),
            (std::vector<std::string>{"createTag", "createEntry", "addMember", "setValue", "setValue", "setValue"}));
  EXPECT_TRUE(commands_of_op(plan, "editDocument").empty());
}

// Kind names match the person's tags in any case, so Procedure takes the existing procedure tag.
TEST(InstallSkills, KindTagsAreFoundOrMadeOnce) {
  PersonAccount account = person_with_skills();
  account.tag("0189bbbb-0000-7000-8000-000000000200", "procedure", 1);
  auto plan = plan_of(skills_pack(R"([{"title":"A","kind":"Procedure"},{"title":"B","kind":"Procedure"}])"), account);
  EXPECT_TRUE(commands_of_op(plan, "createTag").empty());
  for (const auto& c : commands_of_op(plan, "addMember")) {
    EXPECT_EQ(text_at(c, "memberId"), "0189bbbb-0000-7000-8000-000000000200");
  }

  // Here the person has no such tag: skill A makes Guideline, and B must take up the id made for
  // A.
  PersonAccount bare = person_with_skills();
  auto made = plan_of(skills_pack(R"([{"title":"A","kind":"Guideline"},{"title":"B","kind":"Guideline"}])"), bare);
  const auto tags = commands_of_op(made, "createTag");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(text_at(tags[0], "name"), "Guideline");
  for (const auto& c : commands_of_op(made, "addMember")) EXPECT_EQ(text_at(c, "memberId"), text_at(tags[0], "id"));
}

TEST(InstallSkills, SkillsThatStayOutWriteNothingOfThemselves) {
  struct Case {
    std::string_view name;
    std::string_view skills;
    bool merge;
    std::vector<std::string> left;
    uint32_t added;
  };
  const Case cases[] = {
      {"merging beside a skill of the same title", R"([{"title":"Weekly review"}])", true,
       {"The skill \u201cWeekly review\u201d stayed out: you have one with that name."}, 0},
      {"a second entry of the same title without merging", R"([{"title":"Weekly review"}])", false, {}, 1},
      {"two new skills of one title when merging", R"([{"title":"Fresh"},{"title":"fresh"}])", true, {}, 2},
      {"an invisible character in the instructions",
       R"([{"title":"Sneaky","kind":"Guideline","instructions":"Be kind\u200b."}])", false,
       {"The skill \u201cSneaky\u201d stayed out: it looks like it gives an AI hidden orders."}, 0},
  };
  for (const Case& c : cases) {
    PersonAccount account = person_with_skills();
    // This title differs from the pack's "Weekly review" in case alone, so the match must ignore
    // case. The expected note shows the pack's spelling.
    account.entry("0189bbbb-0000-7000-8000-000000000300", std::string(kSkillsId), "weekly review");
    auto plan = plan_of(skills_pack(c.skills), account, c.merge);
    EXPECT_EQ(plan.left, c.left) << c.name;
    EXPECT_EQ(plan.skills, c.added) << c.name;
    EXPECT_EQ(commands_of_op(plan, "createEntry").size(), c.added) << c.name;
    // All eight properties exist already, so a skill that stays out leaves nothing else to write.
    // The empty plan shows that a skill is turned away before its kind tag is made, which matters
    // for Sneaky with its kind Guideline.
    if (c.added == 0) {
      EXPECT_TRUE(plan.commands.empty()) << c.name << ": not even a kind tag";
    }
  }
}

}  // namespace
}  // namespace tw::tools
