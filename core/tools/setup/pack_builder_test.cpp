/*
 * Checks build_setup_pack on small accounts made in memory. A test fills an AccountBuilder,
 * build() turns its snapshot into an index and runs the builder, and the assertions compare the
 * resulting records or their JSON text. Ids come from id_of, so a number such as id_of(2) is what
 * ties a declared part to the documents that mention it and to the reference expected for it;
 * change a number in all those places together. Parts may be added after a document that names
 * them, because the index is made only when build() runs.
 */
#include "core/tools/setup/pack_builder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/write.h"
#include "core/tarnwick-core/read/property_lookup.h"
#include "core/tools/setup/pack_refs.h"
#include "core/tools/setup/setup_test_support.h"

namespace tw::tools {
namespace {

using setup_testing::AccountBuilder;
using setup_testing::holds_id;
using setup_testing::id_of;

// PackRequest wants a name that is not empty, so one is set here; skills, automations and
// description stay empty until a test fills them.
PackRequest request_for(std::vector<std::string> collections) {
  PackRequest r;
  r.name = "Pack";
  r.collections = std::move(collections);
  return r;
}

// The index is a temporary that ends with the return statement, while the tests read the result
// afterwards, so a PackBuild has to own what it holds.
PackBuild build(const AccountBuilder& a, const PackRequest& r) {
  return build_setup_pack(account_index_from_snapshot(a.snapshot), r);
}

// The first target opens with a quote and later ones with a comma and a quote, so A and B give
// "targets":["A","B"] and no targets give []. Targets are pasted in without escaping, so they must
// hold no quotes or backslashes.
std::string relation_config(const std::vector<std::string>& targets) {
  std::string list;
  for (const auto& t : targets) list += (list.empty() ? "\"" : ",\"") + t + "\"";
  return R"({"version":1,"targets":[)" + list + "]}";
}

std::vector<std::string> names_of(const SetupPack& pack) {
  std::vector<std::string> out;
  for (const auto& c : pack.collections) out.push_back(c.name);
  return out;
}

TEST(PackBuilder, RelationsArePulledInBreadthFirstWithoutLooping) {
  AccountBuilder a;
  a.collection(id_of(1), "Books", "a");
  a.collection(id_of(2), "Authors", "b");
  a.collection(id_of(3), "Countries", "c");
  a.collection(id_of(4), "Shelves", "d");
  a.collection(id_of(5), "Unrelated", "e");
  // Two loops are set up on purpose: Author also targets Books itself, and Writers below leads
  // from Countries back to Authors. A build that did not remember what it had already taken would
  // repeat collections or not end.
  a.property(id_of(10), id_of(1), "Author", core::PropertyKind::Relation, "a", relation_config({id_of(2), id_of(1)}));
  a.property(id_of(11), id_of(1), "Shelf", core::PropertyKind::Children, "b",
             fmt::format(R"({{"version":1,"childCollection":"{}"}})", id_of(4)));
  a.property(id_of(12), id_of(2), "From", core::PropertyKind::Relation, "a", relation_config({id_of(3)}));
  a.property(id_of(13), id_of(3), "Writers", core::PropertyKind::Relation, "a", relation_config({id_of(2)}));

  PackBuild b = build(a, request_for({id_of(1)}));
  // Books is handled first and yields Authors and Shelves; Authors then yields Countries. Going
  // depth first would put Countries before Shelves. Unrelated is reached by no property and stays
  // out.
  EXPECT_EQ(names_of(b.pack), (std::vector<std::string>{"Books", "Authors", "Shelves", "Countries"}));
  // The second field names the direct source, so Countries is credited to Authors and not to the
  // picked Books, which is itself no addition.
  EXPECT_EQ(b.added, (std::vector<PackAddition>{{"Authors", "Books", "relation"},
                                                {"Shelves", "Books", "children"},
                                                {"Countries", "Authors", "relation"}}));
  // References point at the keys of the pack, never at ids.
  EXPECT_EQ(json::to_text(b.pack.collections[0].properties[0].config),
            R"({"targets":["@pack:c:authors","@pack:c:books"],"version":1})");
  EXPECT_EQ(b.pack.collections[0].properties[1].config.find("childCollection")->as_string(), "@pack:c:shelves");
  // Searching the text of the whole document also catches an id left in a part that the checks
  // above do not look at.
  EXPECT_FALSE(holds_id(json::to_text(setup_pack_to_value(b.pack))));
}

TEST(PackBuilder, TargetsOutsideThePackAreDropped) {
  AccountBuilder a;
  a.collection(id_of(1), "Books", "a");
  a.collection(id_of(2), "Trashed", "b").deleted_at = 1;
  a.property(id_of(10), id_of(1), "Only gone", core::PropertyKind::Relation, "a", relation_config({id_of(2)}));
  a.property(id_of(11), id_of(1), "One of two", core::PropertyKind::Relation, "b",
             relation_config({id_of(2), id_of(1)}));
  // Id 77 belongs to no collection at all, which is a different case from the trashed collection 2
  // used by the two properties before it.
  a.property(id_of(12), id_of(1), "Nowhere", core::PropertyKind::Relation, "c", relation_config({id_of(77)}));
  PackBuild b = build(a, request_for({id_of(1)}));
  ASSERT_EQ(b.pack.collections.size(), 1u);
  EXPECT_TRUE(b.added.empty());
  const auto& props = b.pack.collections[0].properties;
  // When no target is left the "targets" member itself goes, instead of staying as an empty list;
  // a list that keeps one target, as in the next check, stays.
  EXPECT_EQ(props[0].config.find("targets"), nullptr);
  EXPECT_EQ(json::to_text(*props[1].config.find("targets")), R"(["@pack:c:books"])");
  EXPECT_EQ(props[2].config.find("targets"), nullptr);
}

TEST(PackBuilder, KeysAreUniqueInTheirScope) {
  AccountBuilder a;
  // Both collections get this same text, so the same view and preset ids occur twice and must
  // still end up as separate references under each collection's key.
  const std::string views = fmt::format(
      R"({{"version":1,"views":[{{"id":"{}","kind":"table","name":"  "}},{{"id":"{}","kind":"table","name":""}},
          {{"id":"{}","kind":"table","name":""}},{{"id":"plain-view","kind":"table","name":"Plain"}}],
          "presets":[{{"id":"{}","name":""}}]}})",
      id_of(20), id_of(21), id_of(22), id_of(23));
  a.collection(id_of(1), "Notes", "a", views);
  a.collection(id_of(2), "Notes", "b", views);
  // At 45 characters the name is past the limit of 40, and both long names are equal up to there,
  // so cutting alone would give two equal keys.
  const std::string long_name(45, 'x');
  a.collection(id_of(3), long_name, "c");
  a.collection(id_of(4), long_name + " again", "d");
  a.property(id_of(10), id_of(1), "Status", core::PropertyKind::Text, "a");
  a.property(id_of(11), id_of(1), "status", core::PropertyKind::Text, "b");
  a.property(id_of(12), id_of(2), "Status", core::PropertyKind::Text, "a");

  PackBuild b = build(a, request_for({id_of(1), id_of(2), id_of(3), id_of(4)}));
  ASSERT_EQ(b.pack.collections.size(), 4u);
  EXPECT_EQ(b.pack.collections[0].key, "notes");
  EXPECT_EQ(b.pack.collections[1].key, "notes-2");
  // A key with its counter stays within 40 characters, so it reads back as itself.
  EXPECT_EQ(b.pack.collections[2].key, std::string(40, 'x'));
  // The name is cut further to make room for the counter: 38 letters plus the two characters of
  // "-2" make 40.
  EXPECT_EQ(b.pack.collections[3].key, std::string(38, 'x') + "-2");
  // Status and status give the same key, so the second gets a counter. The scope is one
  // collection, which is why Status in the second collection has the bare key again.
  EXPECT_EQ(b.pack.collections[0].properties[1].key, "status-2");
  EXPECT_EQ(b.pack.collections[1].properties[0].key, "status");
  // The views' ids became references with keys of their own; the id that is no UUID stays as it was.
  const json::Value& v = *b.pack.collections[1].settings.find("views");
  // The name made of blanks ends up as "item", while the empty names use "view" and then "view-2".
  // The collection's own key, notes-2, stands before the slash, which keeps these apart from the
  // first collection's views.
  EXPECT_EQ(v.as_array()[0].find("id")->as_string(), "@pack:v:notes-2/item");
  EXPECT_EQ(v.as_array()[1].find("id")->as_string(), "@pack:v:notes-2/view");
  EXPECT_EQ(v.as_array()[2].find("id")->as_string(), "@pack:v:notes-2/view-2");
  EXPECT_EQ(v.as_array()[3].find("id")->as_string(), "plain-view");
  EXPECT_EQ(b.pack.collections[1].settings.find("presets")->as_array()[0].find("id")->as_string(),
            "@pack:r:notes-2/preset");
}

TEST(PackBuilder, IdsInDocumentsBecomeReferencesOrLeave) {
  AccountBuilder a;
  const std::string tag = id_of(30);
  const std::string entry = id_of(40);
  // Both filters use a field that travels, so their values decide what happens: the first holds an
  // entry id, the second a tag id. The id written in capitals has to spell the same id as the Due
  // property, id_of(10).
  const std::string settings = fmt::format(
      R"({{"version":1,"views":[{{"id":"{}","kind":"table","name":"Open","filters":[
            {{"field":"{}","op":"eq","value":"{}"}}]}},
          {{"id":"{}","kind":"table","name":"Mine","filters":[{{"field":"{}","op":"eq","value":"{}"}}]}}],
          "aiInstructions":"Sort by {} first."}})",
      id_of(20), id_of(11), entry, id_of(21), id_of(12), tag, "0198C3A1-0000-7000-8000-000000000010");
  a.collection(id_of(1), "Tasks", "a", settings).description = "Tagged " + tag + " in the middle.";
  // back() is the collection added just above, so no other collection may be added in between. The
  // list mixes a live tag, a trashed one (31) and an unknown one (77), of which the live one alone
  // is expected back.
  a.snapshot.collections.back().tags = {tag, id_of(31), id_of(77)};
  a.property(id_of(10), id_of(1), "Due", core::PropertyKind::Date, "a");
  a.property(id_of(11), id_of(1), "Parent", core::PropertyKind::Text, "b");
  a.property(id_of(12), id_of(1), "Labels", core::PropertyKind::Tags, "c");
  a.property(id_of(13), id_of(1), "Empty labels", core::PropertyKind::Tags, "d");
  a.tag(tag, "Urgent", "red");
  a.tag(id_of(31), "Old").deleted_at = 2;
  a.tag(id_of(32), "Later");
  a.tag_option(id_of(12), id_of(32), "a");
  a.tag_option(id_of(12), tag, "b");
  a.entry(entry, id_of(1), "Some task");

  PackBuild b = build(a, request_for({id_of(1)}));
  const PackCollection& c = b.pack.collections[0];
  EXPECT_EQ(c.description, "Tagged @pack:t:urgent in the middle.");
  EXPECT_EQ(c.tags, (std::vector<std::string>{"urgent"}));
  const json::Value& views = *c.settings.find("views");
  // The filter on an entry is gone, and so is its emptied list; the tag filter points at the tag.
  EXPECT_EQ(views.as_array()[0].find("filters"), nullptr);
  EXPECT_EQ(views.as_array()[1].find("filters")->as_array()[0].find("value")->as_string(), "@pack:t:urgent");
  EXPECT_EQ(views.as_array()[1].find("filters")->as_array()[0].find("field")->as_string(), "@pack:p:tasks/labels");
  // An id in capitals finds the property whose id is in small letters.
  EXPECT_EQ(c.settings.find("aiInstructions")->as_string(), "Sort by @pack:p:tasks/due first.");
  EXPECT_EQ(c.properties[2].tag_options, (std::vector<std::string>{"later", "urgent"}));
  // Three cases are kept apart: a tags property with options, one without options (an empty list)
  // and a property of another kind (no list). The last two differ in the document, since an empty
  // list is still written.
  EXPECT_EQ(c.properties[3].tag_options, std::vector<std::string>{});
  EXPECT_EQ(c.properties[0].tag_options, std::nullopt);
  EXPECT_EQ(c.properties[0].kind, "date");
  // Tags in the order first met: the description's, then the option list's.
  ASSERT_EQ(b.pack.tags.size(), 2u);
  EXPECT_EQ(b.pack.tags[0], (PackTag{"urgent", "Urgent", "red"}));
  EXPECT_EQ(b.pack.tags[1], (PackTag{"later", "Later", std::nullopt}));
  EXPECT_FALSE(holds_id(json::to_text(setup_pack_to_value(b.pack))));
  EXPECT_FALSE(mentions_gone(setup_pack_to_value(b.pack)));
}

TEST(PackBuilder, SkillsPullInWhatTheyApplyTo) {
  AccountBuilder a;
  const std::string skills(core::kSkillsCollectionId);
  a.collection(id_of(1), "Books", "a");
  a.collection(id_of(2), "Reviews", "b");
  a.collection(skills, "Skills", "z");
  a.property(id_of(10), skills, "Applies to", core::PropertyKind::Json, "a");
  a.property(id_of(11), skills, "Instructions", core::PropertyKind::Document, "b");
  a.entry("s1", skills, "plan");
  a.entry("s2", skills, "Plan");
  a.entry("s3", skills, "Not picked");
  // Id 66 names nothing in the account, so it has to vanish from applies_to without stopping
  // Reviews from being pulled in.
  a.value("s1", id_of(10)).json = json::Value(json::Array{json::Value(id_of(2)), json::Value(id_of(66))});
  a.value("s2", id_of(10)).json = json::Value(json::Array{json::Value(id_of(1))});
  // This skill applies to the Skills collection but is not picked; if unpicked skills counted,
  // Skills would turn up among the pack's collections.
  a.value("s3", id_of(10)).json = json::Value(json::Array{json::Value(skills)});
  a.document("s1", id_of(11), "Look at " + id_of(2) + " and at " + id_of(40) + ".");

  PackRequest r = request_for({id_of(1)});
  // s1 is asked for twice and must still give one skill.
  r.skills = {"s1", "s2", "s1"};
  r.description = "  Two lines.  ";
  PackBuild b = build(a, r);
  EXPECT_EQ(names_of(b.pack), (std::vector<std::string>{"Books", "Reviews"}));
  // Plan applies to Books, which is already picked, so it adds nothing.
  EXPECT_EQ(b.added, (std::vector<PackAddition>{{"Reviews", "plan", "skill"}}));
  ASSERT_EQ(b.pack.skills.size(), 2u);
  // The pack does not follow the order of the request: Plan was asked for second, yet comes first
  // and takes the bare key, leaving "plan-2" to the other.
  EXPECT_EQ(b.pack.skills[0].title, "Plan");
  EXPECT_EQ(b.pack.skills[0].key, "plan");
  EXPECT_EQ(b.pack.skills[1].key, "plan-2");
  EXPECT_EQ(b.pack.skills[1].applies_to, (std::vector<std::string>{"reviews"}));
  // The unknown id 40 is cut out of the text and leaves the words around it untouched, hence the
  // blank before the full stop.
  EXPECT_EQ(b.pack.skills[1].instructions, "Look at @pack:c:reviews and at .");
  EXPECT_EQ(b.pack.description, "Two lines.");
}

TEST(PackBuilder, AutomationsThatNeedMoreStayOut) {
  AccountBuilder a;
  a.collection(id_of(1), "Books", "a");
  a.tag(id_of(30), "Only here");
  a.setting("Automations/tidy", fmt::format(R"({{"id":"a1","name":"Tidy","enabled":true,"runs":[1],"lastRun":{{}},
      "on":{{"collection":"{}"}},"steps":[{{"op":"RenderHTML"}}]}})",
                                            id_of(1)));
  // The entry id is what keeps this automation out, as entries do not travel; the tag beside it
  // could.
  a.setting("Automations/file", fmt::format(R"({{"id":"a2","name":"File","on":{{"entry":"{}","tag":"{}"}}}})", id_of(40),
                                            id_of(30)));
  // The member is "Op" with a capital, which the lookup of "op" does not find, so "script" does
  // not mark this automation.
  a.setting("Automations/plain", R"({"id":"a3","name":"Plain","steps":[{"Op":"script"}]})");
  PackRequest r = request_for({id_of(1)});
  // "Automations/tidy" and "a1" are the same automation, by setting key and by id, so four picks
  // give two packed automations and one left out.
  r.automations = {"a2", "Automations/tidy", "a1", "a3"};
  PackBuild b = build(a, r);
  ASSERT_EQ(b.pack.automations.size(), 2u);
  EXPECT_EQ(b.pack.automations[0].name, "Plain");
  EXPECT_FALSE(b.pack.automations[0].has_script);
  EXPECT_EQ(b.pack.automations[1].name, "Tidy");
  EXPECT_TRUE(b.pack.automations[1].has_script);
  // The id, the enabled switch and the run records are gone from the document; the name, trigger
  // and steps remain.
  EXPECT_EQ(json::to_text(b.pack.automations[1].doc), R"({"name":"Tidy","on":{"collection":"@pack:c:books"},"steps":[{"op":"RenderHTML"}]})");
  EXPECT_EQ(b.left, (std::vector<std::string>{"The automation “File” stayed out: it uses something outside this setup."}));
  // A tag only the left-out automation used still travels.
  ASSERT_EQ(b.pack.tags.size(), 1u);
  EXPECT_EQ(b.pack.tags[0].name, "Only here");
}

}  // namespace
}  // namespace tw::tools
