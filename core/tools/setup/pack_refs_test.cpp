/*
 * Pins the behaviour of the pack key and pack reference functions through tables of literal inputs
 * and outputs. The cases follow the data both ways: names become unique keys, references become
 * ids through a key map, and ids are looked up or replaced on the make side. Between them stand
 * the clean-up of "@pack:gone" and the matching of collections by name. The tests share no state;
 * where a function extends a set or map it is given, the test checks that container as well as the
 * result.
 */
#include "core/tools/setup/pack_refs.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;

// Beyond plain folding, the table holds the cut at the limit. Thirty-nine "b" and " cdef" would
// give 39 letters, "-" and "cdef"; the cut to 40 leaves a "-" at the end, which is dropped, so the
// key has 39 characters. Letters the folding table lacks act as separators: "Łódź" loses its first
// letter and gives "odz", and "Œuvre" gives "uvre".
TEST(PackKeys, MakePackKeyTable) {
  struct Case {
    std::string text;
    std::string key;
  };
  // The last case splits its literal after "\xff" because a hexadecimal escape takes in every
  // hexadecimal digit that follows, and "b" is one.
  const std::vector<Case> cases = {
      {"Areas, projects & goals", "areas-projects-goals"},
      {"  Ärger im Büro!  ", "arger-im-buro"},
      {"C++", "c"},
      {"2024 Goals", "2024-goals"},
      {"Straße", "stra-e"},
      {"日本語", "item"},
      {"", "item"},
      {std::string(50, 'a'), std::string(40, 'a')},
      {std::string(39, 'b') + " cdef", std::string(39, 'b')},
      {"tasks", "tasks"},
      {"Tasks", "tasks"},
      {"already-a-key-2", "already-a-key-2"},
      {"Ĳssel Łódź Œuvre Ørsted", "ijssel-odz-uvre-rsted"},
      {"ſtraight İstanbul ıs", "straight-istanbul-s"},
      {"Ÿes Ñandú Ţara", "yes-nandu-tara"},
      {"--x--", "x"},
      {"a\xff"
       "b",
       "a-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_pack_key(c.text), c.key) << c.text;
}

// All three spellings fold to "notes", so the counter alone tells them apart. Each call depends on
// the keys the earlier calls left in the set, so the order of the calls matters.
TEST(PackKeys, UniqueKeysAndNames) {
  std::set<std::string> taken;
  EXPECT_EQ(unique_key_with_counter("Notes", taken), "notes");
  EXPECT_EQ(unique_key_with_counter("notes!", taken), "notes-2");
  EXPECT_EQ(unique_key_with_counter("NOTES", taken), "notes-3");
  EXPECT_EQ(taken, (std::set<std::string>{"notes", "notes-2", "notes-3"}));

  // "tasks" and "tasks 2" are both taken in compare form, so the first free counter is 3; the
  // result keeps the capital of the name given, while the set receives the lower-cased form.
  std::unordered_set<std::string> names = {"tasks", "tasks 2"};
  EXPECT_EQ(unique_display_name("Tasks", names), "Tasks 3");
  EXPECT_TRUE(names.contains("tasks 3"));
  std::unordered_set<std::string> none;
  // A free name comes back exactly as given, spaces included; trimming affects just the form
  // entered in the set.
  EXPECT_EQ(unique_display_name(" tasks ", none), " tasks ");
  EXPECT_TRUE(none.contains("tasks"));
}

core::CollectionRow collection(std::string id, std::string name) {
  core::CollectionRow c;
  c.id = std::move(id);
  c.name = std::move(name);
  return c;
}

PackCollection pack_collection(std::string key, std::string name) {
  PackCollection c;
  c.key = std::move(key);
  c.name = std::move(name);
  return c;
}

core::TagRow tag_row(std::string id, std::string name, std::optional<std::string> color) {
  core::TagRow t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.color = std::move(color);
  return t;
}

// Rows "b" and "c" both compare equal to "Reading list", and "b" is expected because it stands
// first in the account. The result carries the pack's spelling of the name, not the account's.
TEST(PackKeys, SameNameCollectionsInAccountOrder) {
  std::vector<core::CollectionRow> account = {collection("a", "Books"), collection("b", " reading LIST"),
                                              collection("c", "Reading list")};
  PackCollection reading = pack_collection("reading-list", "Reading list");
  PackCollection films = pack_collection("films", "Films");
  PackCollection books = pack_collection("books", "BOOKS ");
  EXPECT_EQ(find_same_name_collection(account, reading), (SameNameCollision{"reading-list", "Reading list", "b"}));
  EXPECT_EQ(find_same_name_collection(account, films), std::nullopt);
  // Films has no match and adds nothing, so the results follow pack order but their indexes are
  // not those of the pack.
  std::vector<PackCollection> pack = {films, books, reading};
  auto all = find_same_name_collections(account, pack);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (SameNameCollision{"books", "BOOKS ", "a"}));
  EXPECT_EQ(all[1].collection_id, "b");
}

// A reference ends where its key can no longer continue. "@pack:c:tasks." stops at the dot and
// keeps it, whereas "@pack:t:urgentnow" reads "urgentnow" as the whole key, finds no entry and
// becomes "@pack:gone". A capital cannot start a key, so "@pack:c:Tasks" is no reference and stays
// text. In "@pack:@pack:c:tasks" the first "@pack:" is copied and the scan still finds the
// reference behind it.
TEST(PackRefs, ResolveTable) {
  const PackKeyMap keys = {{"c:tasks", "ID-T"}, {"p:tasks/status", "ID-S"}, {"v:tasks", "ID-V"}, {"t:urgent", "ID-U"}};
  struct Case {
    std::string text;
    std::string resolved;
  };
  const std::vector<Case> cases = {
      {"@pack:c:tasks.", "ID-T."},
      {"@pack:c:Tasks", "@pack:c:Tasks"},
      {"@pack:c:other", "@pack:gone"},
      {"@pack:p:tasks", "@pack:gone"},
      {"@pack:p:tasks/status!", "ID-S!"},
      {"@pack:x:tasks", "@pack:x:tasks"},
      {"the end @pack:", "the end @pack:"},
      {"@pack:gone", "@pack:gone"},
      {"@pack:goner", "@pack:goner"},
      {"@pack:v:tasks/", "ID-V/"},
      {"in@pack:t:urgentnow", "in@pack:gone"},
      {"x@pack:t:urgent y @pack:c:tasks", "xID-U y ID-T"},
      {"@pack:@pack:c:tasks", "@pack:ID-T"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_pack_refs(c.text, keys), c.resolved) << c.text;

  // Covers an object key, a list item and a nested value in one pass; numbers, null and booleans
  // come through unchanged.
  auto resolved = resolve_pack_refs_in_json(
      json_of(R"({"@pack:p:tasks/status": ["@pack:t:urgent", 3, null, {"k": "@pack:c:tasks"}], "n": true})"), keys);
  EXPECT_EQ(json::to_text(resolved), R"({"ID-S":["ID-U",3,null,{"k":"ID-T"}],"n":true})");
}

// Both keys resolve to "same". "@pack:c:b" sorts after "@pack:c:a", so its value 2 replaces 1 and
// the object ends with a single entry.
TEST(PackRefs, ResolvedKeysThatMeetKeepTheLaterOne) {
  const PackKeyMap keys = {{"c:a", "same"}, {"c:b", "same"}};
  auto resolved = resolve_pack_refs_in_json(json_of(R"({"@pack:c:a": 1, "@pack:c:b": 2})"), keys);
  EXPECT_EQ(json::to_text(resolved), R"({"same":2})");
}

// The board reference occurs twice, once as a whole text and once inside "see ...", yet takes a
// single id. With the preset and the entry present from the start the map holds three; the
// collection reference and "@pack:gone" add none.
TEST(PackRefs, ViewAndPresetIdsAreAssignedOncePerEntry) {
  PackKeyMap keys = {{"c:tasks", "C1"}};
  auto settings = json_of(R"({"views": [{"id": "@pack:v:tasks/board", "name": "Board"}],
                          "presets": [{"id": "@pack:r:tasks/done"}],
                          "show": {"tab": "see @pack:v:tasks/board", "other": "@pack:c:tasks @pack:gone"}})");
  assign_view_preset_ids_in_json(keys, settings);
  ASSERT_EQ(keys.size(), 3u);
  ASSERT_TRUE(keys.contains("v:tasks/board"));
  ASSERT_TRUE(keys.contains("r:tasks/done"));
  const std::string board = keys.at("v:tasks/board");
  EXPECT_EQ(board.size(), 36u);
  EXPECT_TRUE(starts_with_id_form(board));
  // A second pass must leave existing entries alone: a new id here would break the link with
  // anything already resolved to the first one.
  assign_view_preset_ids_in_json(keys, settings);
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.at("v:tasks/board"), board);

  auto resolved = resolve_pack_refs_in_json(settings, keys);
  EXPECT_EQ(resolved.find("views")->as_array()[0].find("id")->as_string(), board);
  EXPECT_EQ(resolved.find("show")->find("tab")->as_string(), "see " + board);
}

TEST(PackRefs, KeyLookupsLeaveOutWhatIsMissing) {
  const PackKeyMap keys = {{"c:books", "B"}, {"t:fun", "F"}, {"t:sad", "S"}};
  EXPECT_EQ(collection_id_for_key(keys, "books"), "B");
  // "fun" exists as a tag key alone; the "t:" and "c:" prefixes keep the two kinds apart even
  // where their keys are equal.
  EXPECT_EQ(collection_id_for_key(keys, "fun"), std::nullopt);
  EXPECT_EQ(tag_id_for_key(keys, "fun"), "F");
  const std::vector<std::string> tag_keys = {"sad", "nope", "fun"};
  EXPECT_EQ(tag_ids_for_keys(keys, tag_keys), (std::vector<std::string>{"S", "F"}));
  const std::vector<std::string> collection_keys = {"books", "books-2"};
  EXPECT_EQ(collection_ids_for_keys(keys, collection_keys), (std::vector<std::string>{"B"}));
}

// In the first case the filter object has a value that is exactly the marker, so the list loses
// its item, becomes empty and takes "filters" with it. A list that was empty from the start stays.
// Cutting the marker out of "a @pack:gone b" leaves both spaces.
TEST(PackRefs, DropGoneTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {R"({"filters": [{"property": "@pack:gone", "value": 1}], "cards": "@pack:gone", "name": "a @pack:gone b"})",
       R"({"name":"a  b"})"},
      {R"({"empty": [], "kept": [1]})", R"({"empty":[],"kept":[1]})"},
      {R"([["@pack:gone"]])", R"([[]])"},
      {R"(["x@pack:gone", "y", {"a": "@pack:gone"}, {"a": {"b": "@pack:gone"}}])", R"(["y",{"a":{}}])"},
      {R"({"@pack:gone": 1, "k@pack:gonex": 2, "ok": 3})", R"({"ok":3})"},
      {R"("@pack:gone@pack:gone")", R"("")"},
      {R"({"list": ["@pack:gone", "@pack:gone"], "n": null})", R"({"n":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_text(drop_gone_refs(json_of(c.in))), c.out) << c.in;

  EXPECT_FALSE(keeps_list_item(json_of(R"("a @pack:gone")")));
  EXPECT_FALSE(keeps_list_item(json_of(R"({"x": 1, "y": "@pack:gone"})")));
  // The check looks at an object's own level alone, so a marker one level down does not refuse the
  // item, and an inner list is kept too. That is why [["@pack:gone"]] cleans to [[]] in the table
  // above.
  EXPECT_TRUE(keeps_list_item(json_of(R"({"x": {"y": "@pack:gone"}})")));
  EXPECT_TRUE(keeps_list_item(json_of(R"(["@pack:gone"])")));

  // This is a plain substring test: "@pack:gone-ish" counts, while "@pack:c:gone" does not contain
  // the marker.
  EXPECT_TRUE(mentions_gone(json_of(R"({"a": [{"@pack:gone-ish": 1}]})")));
  EXPECT_TRUE(mentions_gone(json_of(R"({"a": "xx@pack:gonexx"})")));
  EXPECT_FALSE(mentions_gone(json_of(R"({"a": "@pack:c:gone"})")));
}

TEST(PackRefs, IdFormAndMakeSideLookups) {
  // Only the first 36 characters are judged, so the "x" behind them is ignored. The next text has
  // 35 characters and is too short.
  EXPECT_TRUE(starts_with_id_form("0198C3A1-0000-7000-8000-00000000000Fx"));
  EXPECT_FALSE(starts_with_id_form("0198c3a1-0000-7000-8000-00000000000"));
  EXPECT_FALSE(starts_with_id_form("0198c3a1_0000-7000-8000-000000000000"));
  EXPECT_FALSE(starts_with_id_form("0198c3a1-0000-7000-8000-00000000000g"));

  const std::string books = "0198c3a1-0000-7000-8000-000000000001";
  const std::string tag = "0198c3a1-0000-7000-8000-000000000002";
  const PackRefTable table = {{books, "@pack:c:books"}, {"0198c3a1-0000-7000-8000-000000000003", "@pack:p:books/a"}};
  EXPECT_EQ(collection_key_for_id(table, books), "books");
  // The table is keyed by lower-cased ids, so an id in capitals must still find its entry.
  EXPECT_EQ(collection_key_for_id(table, "0198C3A1-0000-7000-8000-000000000001"), "books");
  EXPECT_EQ(collection_key_for_id(table, "0198c3a1-0000-7000-8000-000000000003"), std::nullopt);
  EXPECT_EQ(collection_key_for_id(table, tag), std::nullopt);

  std::unordered_map<std::string, core::TagRow> tags;
  tags[tag] = tag_row(tag, "Fun", "red");
  tags["t2"] = tag_row("t2", "Plain", std::nullopt);
  const std::unordered_map<std::string, std::string> keys = {{tag, "fun"}, {"t2", "plain"}};
  EXPECT_EQ(pack_tag_for_id(tags, keys, tag), (PackTag{"fun", "Fun", "red"}));
  EXPECT_EQ(pack_tag_for_id(tags, keys, "unknown"), std::nullopt);
  // "x" is no tag and is left out, and the other two keep the order of the ids.
  const std::vector<std::string> ids = {"t2", "x", tag};
  auto list = pack_tags_for_ids(tags, keys, ids);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (PackTag{"plain", "Plain", std::nullopt}));
  EXPECT_EQ(list[1].key, "fun");
}

// Offset 0 does not have the form, offset 1 does: "x" is copied, the id replaced, and the scan
// jumps to 37, where the second id starts at once. It ends at 73, and the tail "y" is appended.
TEST(PackRefs, ReplaceIdFormsScansWithoutBoundaries) {
  const std::string id = "0198c3a1-0000-7000-8000-000000000001";
  auto out = replace_id_forms("x" + id + id + "y", [](std::string_view) { return std::string("@"); });
  EXPECT_EQ(out, "x@@y");
  EXPECT_EQ(replace_id_forms("no ids here", [](std::string_view) { return std::string("@"); }), "no ids here");
}

}  // namespace
}  // namespace tw::tools
