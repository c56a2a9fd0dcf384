/*
 * Runs each layout pass over small JSON documents and compares the collected ids, the move log,
 * the resulting text or the notes. The documents are written in free order, but the expected texts
 * and notes follow the byte order of the object members, as the passes meet them.
 */
#include "core/importer/keys/layout_checks.h"

#include <gtest/gtest.h>

#include "core/importer/keys/rewriter_test_support.h"
#include "core/json/write.h"

namespace tw::importer {
namespace {

using test_support::json_doc;

// Each object left out fails in one way: "no-type" lacks a type, 7 is not a text, and "in-rules"
// stands under "rules". e2 shows that the search goes on inside an element.
TEST(LayoutChecks, ElementIdsNeedATypeAndATextId) {
  const json::Value layout = json_doc(R"({
    "elements": [{"type": "field", "id": "e1"}, {"id": "no-type"}, {"type": "x", "id": 7},
                 {"type": "group", "id": "g1", "children": [{"type": "field", "id": "e2"}]}],
    "rules": [{"type": "rule", "id": "in-rules"}]})");
  OrderedTexts ids;
  collect_element_ids(layout, ids);
  EXPECT_EQ(ids, (OrderedTexts{"e1", "e2", "g1"}));
}

TEST(LayoutChecks, RuleElementsMoveToTheElementsTheyStandFor) {
  json::Value layout = json_doc(R"({
    "elements": [{"type": "title", "id": "title"}, {"type": "field", "id": "p1"}],
    "rules": [
      {"when": "x", "elements": {"@title": {"hide": true}, "b1": {"bold": true}, "b2": {"italic": true},
                                 "p1": {"keep": 1}, "zz": {"no": "target"}}},
      {"elements": {"@title": 1, "title": 2}},
      "not an object"],
    "nested": {"rules": [{"elements": {"b1": 3}}]}})");
  const OrderedTexts ids = {"p1", "title"};
  // None of these targets is an element id, so b1, b2 and zz stay where they are. p1 stays because
  // it is an element id itself, and the second rule keeps "@title" because it already has a
  // "title" entry.
  const std::unordered_map<std::string, std::string> key_map = {{"b1", "p1x"}, {"b2", "p1x"}, {"zz", "nowhere"}};
  std::vector<KeyRewrite> log;
  repair_rule_elements(layout, ids, key_map, log);
  EXPECT_EQ(log, (std::vector<KeyRewrite>{{"rule element", "@title", "title"}}));
  EXPECT_EQ(json::to_text(*layout.find("rules")),
            R"([{"elements":{"b1":{"bold":true},"b2":{"italic":true},"p1":{"keep":1},"title":{"hide":true},)"
            R"("zz":{"no":"target"}},"when":"x"},{"elements":{"@title":1,"title":2}},"not an object"])");

  // Two keys with one candidate: the first in byte order moves, the second stays.
  json::Value two = json_doc(R"({"rules": [{"elements": {"b2": "second", "b1": "first"}}],
                                   "nested": {"rules": [{"elements": {"b1": "deep"}}]}})");
  std::vector<KeyRewrite> log2;
  repair_rule_elements(two, OrderedTexts{"p1"}, {{"b1", "p1"}, {"b2", "p1"}}, log2);
  // An object's own "rules" are repaired before its other members are entered, so the first record
  // belongs to the outer rule although "nested" sorts before "rules". The records carry no path,
  // which is why the two look the same.
  EXPECT_EQ(log2, (std::vector<KeyRewrite>{{"rule element", "b1", "p1"}, {"rule element", "b1", "p1"}}));
  EXPECT_EQ(json::to_text(two),
            R"({"nested":{"rules":[{"elements":{"p1":"deep"}}]},"rules":[{"elements":{"b2":"second","p1":"first"}}]})");
}

TEST(LayoutChecks, NotesKeysLeftAtPropertyPlaces) {
  const json::Value layout = json_doc(R"({
    "elements": [{"type": "field", "property": "p-known"}, {"type": "field", "property": "old_key"},
                 {"type": "field", "property": "@date"}, {"type": "field", "property": ""}],
    "fields": {"p-known": 1, "0b7e3a2c-1d4f-4e5a-9b8c-7d6e5f4a3b2c": 1},
    "systemProperties": {"fields": {"createdAt": true}},
    "relationFaces": {"fields": {"face": true}},
    "empty": ["e_key", 3], "presets": ["@anything"], "wrapColumns": ["0b7e3a2c-1d4f-4e5a-9b8c-7d6e5f4a3b2g"],
    "subEntryColumns": ["p-known"],
    "rules": [{"fields": {"r_key": 1}}]})");
  std::vector<KeyNote> notes;
  // The number in "empty" is passed over since only strings count as keys there, while the empty
  // "property" text is noted.
  note_layout_keys(layout, OrderedTexts{"p-known"}, notes);
  const std::string v1(kUnmatchedV1KeyNote);
  const std::string gone(kGonePropertyNote);
  // The last key has the length and hyphens of a UUID but ends in "g", which is no hex digit, so
  // it gets the v1 note instead of the one for a gone property.
  EXPECT_EQ(notes, (std::vector<KeyNote>{{"old_key", v1},
                                         {"", v1},
                                         {"e_key", v1},
                                         {"0b7e3a2c-1d4f-4e5a-9b8c-7d6e5f4a3b2c", gone},
                                         {"r_key", v1},
                                         {"0b7e3a2c-1d4f-4e5a-9b8c-7d6e5f4a3b2g", v1}}));
}

TEST(LayoutChecks, RulesGiveTheirObjectsTheRuleParent) {
  // An object directly under "rules" has the parent key "rule", so its "fields" are noted even
  // when the rules sit inside "systemProperties".
  const json::Value layout = json_doc(R"({"systemProperties": {"rules": [{"fields": {"k": 1}}], "fields": {"s": 1}}})");
  std::vector<KeyNote> notes;
  // With no known ids, "s" can only be missing from the notes because its "fields" stands directly
  // under "systemProperties".
  note_layout_keys(layout, {}, notes);
  EXPECT_EQ(notes, (std::vector<KeyNote>{{"k", std::string(kUnmatchedV1KeyNote)}}));
}

}  // namespace
}  // namespace tw::importer
