/*
 * Checks the grouping, set, ordering and tag lookups on small in-memory data. The link helper
 * builds links that differ only in id, way and property, and JSON text stands in for lists from a
 * setup pack. Expected lists are compared whole, so a change of order fails as well as a missing
 * item.
 */
#include "core/tools/lists/link_groups.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/json/codec.h"
#include "core/json/write.h"

namespace tw::tools {
namespace {

// Fills the entry with fixed values; the property name and id are set together or not at all.
core::Link link(std::string id, core::LinkVia via, std::optional<std::string> property = std::nullopt) {
  core::Link l;
  l.entry.id = std::move(id);
  l.entry.title = "T";
  l.entry.collection_id = "c";
  l.entry.collection_name = "C";
  l.entry.all_day = true;
  l.via = via;
  if (property) {
    l.property_name = property;
    l.property_id = "p-" + *property;
  }
  return l;
}

TEST(LinkGroups, GroupsByPropertyOrWayAndLeavesOutTheParent) {
  // e4 must vanish, while e6, a relation without a property name, falls through to "links".
  json::Value groups = group_links_json({link("e1", core::LinkVia::Mention), link("e2", core::LinkVia::Embed),
                                         link("e3", core::LinkVia::Relation, "Projects"),
                                         link("e4", core::LinkVia::Parent), link("e5", core::LinkVia::Relation, "Projects"),
                                         link("e6", core::LinkVia::Relation)});
  std::vector<std::string> keys;
  for (const auto& [k, v] : groups.as_object()) keys.push_back(k);
  // Keys follow byte order, so the capital P sorts before the lower-case names.
  EXPECT_EQ(keys, (std::vector<std::string>{"Projects", "embeds", "links", "mentions"}));
  const auto& projects = groups.find("Projects")->as_array();
  // ASSERT ends the test here on a wrong size, before the indexing below could read past the end.
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_EQ(*projects[0].find("id"), json::Value("e3"));
  EXPECT_EQ(*projects[1].find("id"), json::Value("e5"));
}

TEST(LinkGroups, NameAndIdSets) {
  auto list = json::from_text<json::Value>(R"([{"name": " Runs "}, {"name": "runs"}, {}, {"name": 5}])").value();
  // Four items give three names: " Runs " and "runs" merge, the empty object gives "" and the
  // number 5 gives "5".
  EXPECT_EQ(json_name_set(list.as_array()), (std::set<std::string>{"runs", "", "5"}));
  auto ids = json::from_text<json::Value>(R"([{"id": 5}, {"id": "A"}])").value();
  EXPECT_EQ(json_id_set(ids.as_array()), (std::set<std::string>{"", "A"}));
}

TEST(LinkGroups, SkillOrderAndTagNames) {
  std::map<std::string, uint32_t, std::less<>> ranks = {{"s2", 5}};
  // Only s3 has a text that isn't blank, so it leads. s2's spaces count as no text, yet its rank 5
  // puts it before s4 and s1, which tie at rank 0 and sort as "alp" before "zeta".
  std::vector<SkillRecord> skills = {{"s1", "Zeta", std::nullopt}, {"s2", "beta", "  "}, {"s3", "Alpha", "use it"},
                                     {"s4", "alp", std::nullopt}};
  std::ranges::sort(skills, [&](const SkillRecord& a, const SkillRecord& b) {
    return skill_order_key(a, ranks) < skill_order_key(b, ranks);
  });
  std::vector<std::string> order;
  for (const auto& s : skills) order.push_back(s.id);
  EXPECT_EQ(order, (std::vector<std::string>{"s3", "s2", "s4", "s1"}));

  core::FieldValue state{"p", "State", core::PropertyKind::Tags,
                         json::from_text<json::Value>(R"([{"id":"t","name":"active"}])").value(), ""};
  core::FieldValue empty{"q", "Category", core::PropertyKind::Tags, json::Value(json::Array{}), ""};
  EXPECT_EQ(entry_tag_name({state, empty}, "state"), "active");
  // A field that exists but holds no tags gives the same answer as a field that is absent.
  EXPECT_EQ(entry_tag_name({state, empty}, "Category"), std::nullopt);
  EXPECT_EQ(entry_tag_name({state}, "Sensitivity"), std::nullopt);
}

}  // namespace
}  // namespace tw::tools
