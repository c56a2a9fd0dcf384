/*
 * Builds small v1 copies in memory, runs convert_skills on them and inspects what it leaves in the
 * ConversionState. Both skill rows and the slash commands kept in a user's preferences become
 * entries of one Skills collection. The tests first cover a source with neither, then the
 * collection and its built-in properties, then the values of single rows. Each state must point at
 * its v1 copy before the conversion runs.
 */
#include "core/importer/convert/skills.h"

#include <gtest/gtest.h>

#include "core/importer/convert/convert_test_support.h"
#include "core/importer/source/row_ids.h"
#include "core/tarnwick-core/catalogue/builtin_skills.h"
#include "core/tarnwick-core/read/property_lookup.h"

namespace tw::importer {
namespace {

using test_support::commands_of;
using test_support::entry_of;
using test_support::note_count;
using test_support::property_named;
using test_support::values_of;

TEST(Skills, NothingToConvertMakesNoSkillsCollection) {
  // A user row exists, but its preferences text does not parse, so it yields no command and no
  // collection.
  V1Copy v1 = test_support::v1_of({{"agent_skills", {}}, {"user_metadata", {{"u", R"({"preferences":"not json"})"}}}});
  ConversionState state;
  state.v1 = &v1;
  convert_skills(state, state);
  EXPECT_TRUE(state.slot(Slot::Collections).empty());
}

TEST(Skills, TheCollectionAndItsPropertiesTakeTheRunningSystemsIds) {
  // Preferences are stored here as JSON text inside the JSON row; SkillRowsAndSlashCommands stores
  // them as a plain object, and both forms have to be read.
  V1Copy v1 = test_support::v1_of(
      {{"user_metadata", {{"u", R"({"preferences":"{\"log_routing\":{\"commands\":[{\"name\":\"Log\"}]}}"})"}}}});
  ConversionState state;
  state.v1 = &v1;
  convert_skills(state, state);
  auto collections = commands_of<core::CreateCollection>(state, Slot::Collections);
  ASSERT_EQ(collections.size(), 1u);
  EXPECT_EQ(collections[0]->id, core::kSkillsCollectionId);
  EXPECT_EQ(collections[0]->icon, "\U0001F6E0\uFE0F");
  auto properties = commands_of<core::CreateProperty>(state, Slot::Properties);
  ASSERT_EQ(properties.size(), 17u);
  // The ids the skills hook and tools look the properties up by, not ids made from the names.
  const auto builtin = core::builtin_skill_properties();
  for (size_t i = 0; i < 17; ++i) {
    EXPECT_EQ(properties[i]->id, builtin[i].id) << properties[i]->name;
    EXPECT_EQ(properties[i]->name, builtin[i].name);
    EXPECT_EQ(properties[i]->kind, builtin[i].kind) << properties[i]->name;
    // The first thirteen properties carry no configuration; three of the later ones are compared
    // by name below.
    if (i < 13) {
      EXPECT_FALSE(properties[i]->config) << properties[i]->name;
    }
  }
  EXPECT_EQ(property_named(state, "Kind")->tag_options,
            (std::vector<std::string>{"1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d11", "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d12",
                                      "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d13"}));
  EXPECT_EQ(core::property_config_to_json(*property_named(state, "Applies to")->config),
            R"({"version":1,"display":{"options":{"pick":"collections"}}})");
  for (std::string_view protected_name : {"Uses", "Last used"}) {
    EXPECT_EQ(core::property_config_to_json(*property_named(state, protected_name)->config),
              R"({"version":1,"managedBy":"tarnwick","syncLevel":"protected"})")
        << protected_name;
  }
  // Every built-in configuration read, so nothing stopped the conversion.
  EXPECT_FALSE(state.internal_fault);
  // Order keys count up from 100000000000, so index 16, the last of 17 properties, ends in 16.
  EXPECT_EQ(property_named(state, "Last used")->order_key, "100000000016");
  EXPECT_EQ(commands_of<core::CreateTag>(state, Slot::Tags).size(), 3u);
  EXPECT_EQ(state.entries.size(), 1u);
  EXPECT_EQ(note_count(state, "slashCommandToSkill"), 1u);
}

TEST(Skills, SkillRowsAndSlashCommands) {
  // Upper case on purpose: the command's own UUID has to come through as the entry id exactly as
  // spelled.
  const std::string uuid = "1F0B7C55-6A3E-4D2B-9E61-0C7A2F4B8D99";
  V1Copy v1 = test_support::v1_of({
      {"agent_skills",
       {
           {"s1", R"({"name":"Plan","enabled":false,"pinned":"yes","version":" 3 ","digest_of_guide_version":"3.1",)"
                  R"("topics":["a","b"],"body":"Do it","guide_entry_id":"g","deleted_at":"2024-01-01","source":""})"},
           {"s2", R"({"enabled":true,"version":"three","topics":"","description":"D"})"},
           {"s3", R"({"topics":"sleep","version":3})"},
       }},
      {"user_metadata",
       {{"u", R"({"preferences":{"log_routing":{"commands":[)"
              R"({"id":")" + uuid + R"(","name":"Log","instructions":"Write","action":"","enabled":true},)"
              R"({"collectionId":"c9"},)"
              R"({"id":"not-a-uuid"}]}}})"}}},
  });
  ConversionState state;
  state.v1 = &v1;
  convert_skills(state, state);
  auto prop = [&](std::string_view name) { return property_named(state, name)->id; };

  // False is a value to store, while the text "yes" is no boolean and an empty source is no text,
  // so those two store nothing.
  EXPECT_EQ(values_of(state, "s1", prop("Enabled"))[0].boolean, false);
  EXPECT_TRUE(values_of(state, "s1", prop("Pinned")).empty());
  EXPECT_TRUE(values_of(state, "s1", prop("Source")).empty());
  // Numbers held as text are read with the blanks around them ignored: " 3 " gives 3.0, whereas
  // "three" on s2 gives no value.
  EXPECT_EQ(values_of(state, "s1", prop("Version"))[0].num, 3.0);
  EXPECT_EQ(values_of(state, "s1", prop("Guide version"))[0].num, 3.1);
  EXPECT_EQ(json::to_text(*values_of(state, "s1", prop("Topics"))[0].json), R"(["a","b"])");
  EXPECT_TRUE(values_of(state, "s2", prop("Topics")).empty());
  EXPECT_TRUE(values_of(state, "s2", prop("Version")).empty());
  // A lone topic text stays a JSON string and is not wrapped in a list.
  EXPECT_EQ(json::to_text(*values_of(state, "s3", prop("Topics"))[0].json), R"("sleep")");
  // Midnight UTC of 2024-01-01 in milliseconds.
  EXPECT_EQ(entry_of(state, "s1")->deleted_at, 1704067200000);
  EXPECT_EQ(entry_of(state, "s2")->title, "");
  EXPECT_EQ(*find_row_fate(state.tally, "agent_skills", "s3"),
            RowFate::converted("skill → an entry in Skills (decision 43)"));

  // Without a valid UUID the id is made from the command's position and its id text, so "1/" is
  // the second command, which has no id.
  const std::string second = import_row_id("slash-command", "1/");
  const std::string third = import_row_id("slash-command", "2/not-a-uuid");
  ASSERT_NE(entry_of(state, uuid), nullptr);
  ASSERT_NE(entry_of(state, second), nullptr);
  ASSERT_NE(entry_of(state, third), nullptr);
  // An action that is present but empty is stored as empty text; a missing action stores nothing.
  EXPECT_EQ(values_of(state, uuid, prop("Command action"))[0].text, "");
  EXPECT_TRUE(values_of(state, second, prop("Command action")).empty());
  EXPECT_EQ(values_of(state, second, prop("Command collection"))[0].text, "c9");
  EXPECT_EQ(values_of(state, third, prop("Slash command"))[0].boolean, true);
  // The instructions "Write" gain a line end in the collected document text.
  EXPECT_EQ(state.document_texts.at(uuid), "Write\n");
  EXPECT_EQ(note_count(state, "slashCommandToSkill"), 3u);
}

}  // namespace
}  // namespace tw::importer
