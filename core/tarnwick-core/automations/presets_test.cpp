/*
 * Runs both ways of creating entries against a real collection setup and checks what ends up in
 * the database. Most tests fetch a stored preset, create from it in one write, and then query the
 * entry, its values, document, tags and sub-items. Whether a preset was taught its category is
 * seen from the number of updateCollection lines in the log, compared before and after. The last
 * test needs no database and covers the two small lookup helpers.
 */
#include "core/tarnwick-core/automations/presets.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/automations/steps_test_support.h"

namespace tw::core::automations {
namespace {

constexpr int64_t kPresetDayStart = 1'767'571'200'000;  // 2026-01-05T00:00:00Z

// The collection "K" (Days) with a category, a document, a stopwatch and a number, and the
// collection "S" (Steps) whose preset "sp" the sub-items use.
class PresetsTest : public steps_test::StepsTest {
 public:
  // The children of "kids" are chosen one per case: too high a count, a count of 0, an unknown
  // preset id, a collection that never existed (listed twice) and one in the Trash.
  void SetUp() override {
    StepsTest::SetUp();
    // A collection is created ahead of its properties, though its presets already name their ids.
    // "Old" is created and then deleted so that a row remains in the Trash, unlike "gone", which
    // has no row.
    apply_ok({R"({"op":"createCollection","id":"S","name":"Steps","settings":{"version":1,"presets":[)"
              R"({"id":"sp","name":"Step","icon":"dot","values":{"s1":"from preset"},"blocks":{"sdoc":"# Step"}}]}})",
              R"({"op":"createProperty","id":"s1","collectionId":"S","name":"What","kind":"text"})",
              R"({"op":"createProperty","id":"sdoc","collectionId":"S","name":"Notes","kind":"document"})",
              R"({"op":"createProperty","id":"scat","collectionId":"S","name":"Category","kind":"tags"})",
              R"({"op":"createCollection","id":"Old","name":"Old"})", R"({"op":"deleteCollection","id":"Old"})",
              R"({"op":"createCollection","id":"K","name":"Days","settings":{"version":1,"presets":[)"
              R"({"id":"plain","name":"Morning","icon":"sun","values":{"k1":1},"blocks":{"kdoc":"# Morning"},)"
              R"("behavior":{"timer":true}},)"
              R"({"id":"kids","name":"Routine","children":[{"collectionId":"S","presetId":"sp","count":50},)"
              R"({"collectionId":"S","count":0,"values":{"s1":"own"}},{"collectionId":"S","presetId":"none"},)"
              R"({"collectionId":"gone"},{"collectionId":"Old"},{"collectionId":"gone"}]}]}})",
              R"({"op":"createProperty","id":"k1","collectionId":"K","name":"One","kind":"number"})",
              R"({"op":"createProperty","id":"kdoc","collectionId":"K","name":"Notes","kind":"document"})",
              R"({"op":"createProperty","id":"kcat","collectionId":"K","name":"Category","kind":"tags"})",
              R"({"op":"createProperty","id":"sw1","collectionId":"K","name":"Timer","kind":"stopwatch"})"});
  }

  // Reads the collection anew at each call, so a call after a creation sees what the preset has
  // learnt. If nothing is found the test fails but goes on with an empty preset.
  Preset preset_of(std::string_view collection_id, std::string_view id) {
    auto c = collection(collection_id);
    EXPECT_TRUE(c);
    auto p = c ? find_preset(c->settings.presets, id) : std::nullopt;
    EXPECT_TRUE(p) << id;
    return p.value_or(Preset{});
  }
  // One hour after the day's start: 3,600,000 ms is 01:00 UTC.
  static EntryDate date() { return EntryDate{kPresetDayStart + 3'600'000, std::nullopt, std::nullopt, false}; }

  // Creates from the preset; gives the missing list and the id of the entry made.
  std::pair<std::vector<std::string>, std::string> from_preset(const Preset& preset, std::string_view values = "{}",
                                                               std::optional<std::string> title = std::nullopt) {
    std::vector<std::string> missing;
    std::string made;
    in_write_ok([&](OpenWrite& w) -> Result<void> {
      // The list may already hold entries, so its length is noted first. The main entry is made
      // before its sub-items, which puts it at exactly this index afterwards.
      const size_t before = w.created_entries.size();
      CommandCounter counter;
      const ValueMap map = steps_test::value_map(values);
      // The collection is K whatever preset is passed in, which lets a test use a changed or
      // unstored preset. The null pointer at the end means no seed.
      auto kc = collection("K");
      auto r = create_from_preset(w, counter, *kc, preset, date(), pure::TimeZone::utc(), map, title, nullptr);
      if (!r) return fail(std::move(r.error()));
      missing = std::move(*r);
      if (w.created_entries.size() > before) made = w.created_entries[before];
      return {};
    });
    return {missing, made};
  }
  // Teaching sends one updateCollection command, so a rise of 1 in this count means one preset was
  // taught.
  int64_t update_collection_lines() { return count("log WHERE json_extract(op_json, '$.command.op') = 'updateCollection'"); }
};

// Checks the full effect of a preset and then uses it twice: the first use creates the tag, the
// second finds it among the values.
TEST_F(PresetsTest, APresetWithoutChildrenFillsItsEntryAndLearnsItsCategory) {
  const int64_t updates_before = update_collection_lines();
  const auto [missing, id] = from_preset(preset_of("K", "plain"));
  EXPECT_TRUE(missing.empty());
  ASSERT_FALSE(id.empty());
  const auto e = entry(id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->title, "Morning");
  EXPECT_EQ(e->icon, "sun");
  // json_type gives SQL NULL for a path that is not there, so this demands that the command leaves
  // the flag out altogether, as the preset has no children.
  EXPECT_EQ(count(fmt::format("log WHERE entry_id = '{}' AND json_extract(op_json, '$.command.op') = 'createEntry' "
                              "AND json_type(op_json, '$.command.skipDefaultChildren') IS NULL",
                              id)),
            1);
  EXPECT_EQ(text_of(fmt::format("SELECT markdown FROM document WHERE entry_id = '{}'", id)), "# Morning");
  // The preset's behaviour asks for a timer, so the stopwatch property must have got a value.
  EXPECT_EQ(count(fmt::format("value WHERE entry_id = '{}' AND property_id = 'sw1' AND json IS NOT NULL", id)), 1);
  // The preset's values do not name kcat yet, so this tag can only come from the preset's name.
  ASSERT_EQ(members(id, "kcat").size(), 1u);
  const std::string tag = members(id, "kcat")[0];
  EXPECT_EQ(text_of(fmt::format("SELECT name FROM tag WHERE id = '{}'", tag)), "Morning");

  // The preset learnt the tag; its next use sets it from the values and teaches nothing.
  EXPECT_EQ(update_collection_lines(), updates_before + 1);
  // The copy fetched before the creation would not show the tag, so the preset is read from the
  // collection again.
  const Preset taught = preset_of("K", "plain");
  ASSERT_TRUE(taught.values.contains("kcat"));
  EXPECT_EQ(taught.values.at("kcat"), json::Value(tag));
  // This use must get the identical tag id, not a second tag of the same name, and leave the count
  // of updates as it was.
  const auto [again_missing, again] = from_preset(taught);
  EXPECT_EQ(members(again, "kcat"), std::vector<std::string>{tag});
  EXPECT_EQ(update_collection_lines(), updates_before + 1);
}

// Teaching looks the preset up by id in the stored settings. With an id that is not there it stops
// before sending an update, while the entry is made from the copy it was given.
TEST_F(PresetsTest, APresetTheCollectionNoLongerHoldsIsUsedAsGivenAndTaughtNothing) {
  Preset loose = preset_of("K", "plain");
  loose.id = "not-stored";
  loose.name = "Evening";
  const int64_t updates_before = update_collection_lines();
  const auto [missing, id] = from_preset(loose);
  EXPECT_EQ(entry(id)->title, "Evening");
  EXPECT_EQ(members(id, "kcat").size(), 1u) << "the entry still gets its category tag";
  EXPECT_EQ(update_collection_lines(), updates_before);
}

// Checks the numbering across several children, what a sub-item takes from its child preset, and
// which collections are reported.
TEST_F(PresetsTest, SubItemsAreMadeBelowTheEntryInOrderAndMissingCollectionsReported) {
  const auto [missing, id] = from_preset(preset_of("K", "kids"));
  // "gone" is listed twice among the children but reported once, and it stands before "Old"
  // because it was met first.
  EXPECT_EQ(missing, (std::vector<std::string>{"gone", "Old"}));
  // SQLite reads a JSON true as 1, so this matches a command that has the flag set.
  EXPECT_EQ(count(fmt::format("log WHERE entry_id = '{}' AND json_extract(op_json, '$.command.skipDefaultChildren') = 1", id)),
            1);
  // 20 of the first child (50 asked), 1 of the second (0 asked), 1 of the third.
  EXPECT_EQ(count(fmt::format("entry WHERE parent_id = '{}'", id)), 22);
  EXPECT_EQ(one<std::string>(fmt::format("SELECT group_concat(order_key, ',') FROM (SELECT order_key FROM entry "
                                         "WHERE parent_id = '{}' ORDER BY order_key LIMIT 3)",
                                         id)),
            "000001,000002,000003");
  // The first sub-item comes from the child with preset "sp", so title, icon, value, document and
  // category must all be that preset's.
  const std::string first = one<std::string>(fmt::format("SELECT id FROM entry WHERE parent_id = '{}' AND order_key = '000001'", id));
  EXPECT_EQ(entry(first)->title, "Step");
  EXPECT_EQ(entry(first)->icon, "dot");
  EXPECT_EQ(text_of(fmt::format("SELECT text FROM value WHERE entry_id = '{}' AND property_id = 's1'", first)),
            "from preset");
  EXPECT_EQ(text_of(fmt::format("SELECT markdown FROM document WHERE entry_id = '{}'", first)), "# Step");
  EXPECT_EQ(members(first, "scat").size(), 1u) << "the child preset's name is the sub-item's category";

  // The first child uses up the numbers 1 to 20. Number 21 is the child with count 0 and no
  // preset, and 22 the child whose preset id "none" does not exist; both must come out alike,
  // without category or document.
  for (const char* key : {"000021", "000022"}) {
    SCOPED_TRACE(key);
    const std::string plain = one<std::string>(fmt::format("SELECT id FROM entry WHERE parent_id = '{}' AND order_key = '{}'", id, key));
    EXPECT_TRUE(members(plain, "scat").empty()) << "no child preset: no category";
    EXPECT_EQ(count(fmt::format("document WHERE entry_id = '{}'", plain)), 0);
  }
  // The value stems from the child itself, which shows that a child without a preset still passes
  // on its own values.
  EXPECT_EQ(text_of(fmt::format("SELECT v.text FROM value v JOIN entry e ON e.id = v.entry_id WHERE e.parent_id = '{}' "
                                "AND e.order_key = '000021' AND v.property_id = 's1'",
                                id)),
            "own");
}

// Takes the sources away one by one; the case where just the preset's name is left is covered by
// the "Morning" title in the first test.
TEST_F(PresetsTest, TheStepsTitleWinsOverTheValuesTitleWhichWinsOverThePresetsName) {
  const Preset p = preset_of("K", "plain");
  EXPECT_EQ(entry(from_preset(p, R"({"@title": "From values"})", "From step").second)->title, "From step");
  EXPECT_EQ(entry(from_preset(p, R"({"@title": "From values", "@icon": "moon", "k1": 9})").second)->title, "From values");
  // Without a title in play, this checks the icon and a plain value: the preset has "sun" and 1,
  // the step gives "moon" and 9.
  const auto [m, id] = from_preset(p, R"({"@icon": "moon", "k1": 9})");
  EXPECT_EQ(entry(id)->icon, "moon");
  EXPECT_EQ(one<double>(fmt::format("SELECT num FROM value WHERE entry_id = '{}' AND property_id = 'k1'", id)), 9.0)
      << "the step's values win over the preset's";
}

// The collection has both a tags and a stopwatch property, so their absence on the entry is due to
// the way it was made and not to the collection.
TEST_F(PresetsTest, PlainValuesMakeOneEntryWithoutCategoryOrTimer) {
  std::string id;
  in_write_ok([&](OpenWrite& w) -> Result<void> {
    CommandCounter counter;
    const ValueMap values = steps_test::value_map(R"({"@title": "Plain", "k1": 4})");
    auto r = create_from_values(w, counter, *collection("K"), values, date(), pure::TimeZone::utc(), std::nullopt, nullptr);
    if (!r) return fail(std::move(r.error()));
    id = *r;
    return {};
  });
  EXPECT_EQ(entry(id)->title, "Plain");
  EXPECT_TRUE(members(id, "kcat").empty());
  // No value row may exist at all, which is stricter than a row with an empty value.
  EXPECT_EQ(count(fmt::format("value WHERE entry_id = '{}' AND property_id = 'sw1'", id)), 0);
}

TEST(PresetLookups, OrderKeysAndPresetsById) {
  EXPECT_EQ(sub_item_order_key(1), "000001");
  EXPECT_EQ(sub_item_order_key(999999), "999999");
  // Past six digits the key grows and nothing is cut off.
  EXPECT_EQ(sub_item_order_key(1234567), "1234567");
  Preset a;
  a.id = "a";
  a.name = "first";
  // Both presets have the id "a", so the name shows which one was returned; the last check shows
  // that ids are matched with regard to case.
  Preset a2 = a;
  a2.name = "second";
  EXPECT_EQ(find_preset({a, a2}, "a")->name, "first");
  EXPECT_FALSE(find_preset({a}, "A"));
}

}  // namespace
}  // namespace tw::core::automations

