/*
 * Tests the record readers directly on small JSON lists, without a whole pack around them. Each
 * list mixes usable items with wrong ones to show what is skipped and what is filled in.
 * Automations are read with stub functions in place of the real code check, so the flag rule is
 * tested on its own.
 */
#include "core/tools/setup/pack_records.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "core/tools/setup/pack_refs.h"

namespace tw::tools {
namespace {

json::Array list(std::string_view text) { return json::from_text<json::Value>(text).value().as_array(); }

// The two stubs fix the document check's answer, so a result can only come from the flag in one
// case and from the check in the other.
bool never_runs_code(const json::Value&) { return false; }
bool always_runs_code(const json::Value&) { return true; }

TEST(PackRecords, CollectionsAndPropertiesTakeTheirDefaults) {
  // The number and the text disappear, but the empty object stays and becomes a record made wholly
  // of defaults.
  auto collections = read_pack_collections(list(R"([5, "x", {"name": "  Morning Runs  "}, {}])"));
  ASSERT_EQ(collections.size(), 2u);
  EXPECT_EQ(collections[0].name, "Morning Runs");
  EXPECT_EQ(collections[0].key, "morning-runs");
  EXPECT_EQ(collections[0].icon, std::nullopt);
  EXPECT_EQ(collections[0].settings, json::from_text<json::Value>(R"({"version":1})").value());
  EXPECT_TRUE(collections[0].tags.empty());
  EXPECT_EQ(collections[1].name, "Untitled");
  EXPECT_EQ(collections[1].key, "item");

  auto properties = read_pack_properties(list(
      R"([{"name": "Pace", "key": "", "config": {}}, {"key": " Ünder  the_Sea! ", "config": null, "tagOptions": null},
          {"name": "  ", "tagOptions": ["a", 3, ""]}, {"tagOptions": []}])"));
  ASSERT_EQ(properties.size(), 4u);
  EXPECT_EQ(properties[0].key, "pace");
  EXPECT_EQ(properties[0].config, json::Value(json::Object{}));
  // Ü folds to u, the double space and the underscore each become one dash, and the breaks at both
  // ends leave nothing.
  EXPECT_EQ(properties[1].key, "under-the-sea");
  EXPECT_EQ(properties[1].config, json::from_text<json::Value>(R"({"version":1})").value());
  EXPECT_EQ(properties[1].tag_options, std::nullopt);
  EXPECT_EQ(properties[2].name, "Property");
  // The number is dropped, while the empty text is still a text and stays.
  EXPECT_EQ(properties[2].tag_options, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(properties[3].tag_options, std::vector<std::string>{});
}

TEST(PackRecords, SkillsAutomationsAndTags) {
  auto skills = read_pack_skills(list(R"([{"title": "Plan", "kind": "procedure"}, {"title": "Rules", "kind": "Guideline"}])"));
  EXPECT_EQ(skills[0].kind, "Skill");
  EXPECT_EQ(skills[1].kind, "Guideline");
  auto automations = read_pack_automations(list(R"([{"name": "Nightly", "hasScript": false, "doc": {"when": 1}}])"),
                                           always_runs_code);
  EXPECT_TRUE(automations[0].has_script);
  // "yes" is not a boolean, so it does not raise the flag.
  EXPECT_FALSE(read_pack_automations(list(R"([{"hasScript": "yes"}])"), never_runs_code)[0].has_script);
  EXPECT_TRUE(read_pack_automations(list(R"([{"hasScript": true}])"), never_runs_code)[0].has_script);
  auto tags = read_pack_tags(list(R"([{"name": "   ", "color": 3}])"));
  EXPECT_EQ(tags[0].name, "Tag");
  EXPECT_EQ(tags[0].color, std::nullopt);
  EXPECT_EQ(strip_tag_refs(list(R"(["@pack:t:easy", "@pack:t:", "plain", 4])")),
            (std::vector<std::string>{"easy", "", "plain"}));
  // The limit is reached within the run of letters, so the " b" after it is never looked at.
  EXPECT_EQ(make_pack_key(std::string(60, 'a') + " b"), std::string(40, 'a'));
}

}  // namespace
}  // namespace tw::tools
