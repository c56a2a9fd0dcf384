/*
 * Checks how a setup pack passes between its records and JSON. One sample pack, holding
 * collections, properties, a skill, an automation and tags, is written, compared with exact text
 * and read back. The other tests feed hand-written JSON to the reader, where missing or mistyped
 * members must end in defaults, and then look at the resulting records. They also cover the check
 * for code in automation documents and the file name made from a pack name. Each test builds its
 * own input, so none depends on another having run.
 */
#include "core/tools/setup/pack_document.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;

SetupPack sample_pack() {
  SetupPack pack;
  pack.name = "Reading log";
  pack.icon = "📚";
  pack.description = "Books and who wrote them.";
  // One property has tag options and the other has none, so the sample covers both a written and
  // an omitted "tagOptions" member.
  PackProperty status;
  status.key = "status";
  status.name = "Status";
  status.kind = "tags";
  status.config = json_of(R"({"version": 1})");
  status.tag_options = std::vector<std::string>{"to-read", "done"};
  PackProperty author;
  author.key = "author";
  author.name = "Author";
  author.kind = "relation";
  author.config = json_of(R"({"version": 1, "targets": ["@pack:c:authors"]})");
  PackCollection books;
  books.key = "books";
  books.name = "Books";
  books.description = "See @pack:c:authors.";
  books.settings = json_of(R"({"version": 1, "views": [{"id": "@pack:v:books/all", "name": "All"}]})");
  books.tags = {"done"};
  books.properties = {status, author};
  PackCollection authors;
  authors.key = "authors";
  authors.name = "Authors";
  // An empty icon is not the same as an unset one: this must come out as "" while the unset
  // description of the same collection comes out as null.
  authors.icon = "";
  authors.settings = json_of(R"({"version": 1})");
  pack.collections = {books, authors};
  PackSkill review;
  review.key = "weekly-review";
  review.title = "Weekly review";
  review.kind = "Procedure";
  review.instructions = "Go through @pack:c:books.";
  review.applies_to = {"books"};
  pack.skills = {review};
  PackAutomation nightly;
  nightly.key = "nightly";
  nightly.name = "Nightly";
  // has_script stays false here, so the document must hold nothing that counts as code. Otherwise
  // reading would raise the flag and the round trip would no longer compare equal.
  nightly.doc = json_of(R"({"on": {"collection": "@pack:c:books"}, "steps": []})");
  pack.automations = {nightly};
  pack.tags = {PackTag{"to-read", "To read", std::nullopt}, PackTag{"done", "Done", "green"}};
  return pack;
}

TEST(PackDocument, WrittenPackReadsBackTheSame) {
  const SetupPack pack = sample_pack();
  const json::Value written = setup_pack_to_value(pack);
  EXPECT_EQ(setup_pack_from_value(written), pack);
  // Through text as well: what a saved file holds.
  EXPECT_EQ(setup_pack_from_value(json_of(json::to_text(written))), pack);
}

TEST(PackDocument, KeysComeOutInByteOrderAtEveryLevel) {
  const std::string text = json::to_text(setup_pack_to_value(sample_pack()));
  // Finds the first occurrence at any depth, so it only suits keys that no earlier nested record
  // uses.
  auto at = [&](std::string_view key) { return text.find("\"" + std::string(key) + "\":"); };
  EXPECT_EQ(text.find("{\"automations\""), 0u);
  EXPECT_LT(at("packVersion"), at("skills"));
  // "name" also occurs in the nested records, so the search includes the pack's own value to find
  // the outer member.
  EXPECT_LT(text.rfind("\"name\":\"Reading log\""), at("packVersion"));
  EXPECT_NE(text.find(R"("format":"tarnwick-setup")"), std::string::npos);
  EXPECT_NE(text.find(R"("kind":"setup")"), std::string::npos);
  EXPECT_NE(text.find(R"("version":1})"), std::string::npos);
  // Comparing the whole object text pins the member order, the absence of spaces and the order of
  // the tag options in one go.
  EXPECT_NE(text.find(R"({"config":{"version":1},"key":"status","kind":"tags","name":"Status","tagOptions":["to-read","done"]})"),
            std::string::npos);
  // The config was given with "version" before "targets" and comes out sorted, so free-form
  // documents are ordered too. No "tagOptions" may follow the name, because this property has
  // none.
  EXPECT_NE(text.find(R"({"config":{"targets":["@pack:c:authors"],"version":1},"key":"author","kind":"relation","name":"Author"})"),
            std::string::npos);
  // Empty lists are written as [] and not left out, unlike an unset "tagOptions".
  EXPECT_NE(text.find(R"({"description":null,"icon":"","key":"authors","name":"Authors","properties":[],"settings":{"version":1},"tags":[]})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"appliesTo":["books"],"description":"","icon":null,"instructions":"Go through @pack:c:books.","key":"weekly-review","kind":"Procedure","title":"Weekly review"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"doc":{"on":{"collection":"@pack:c:books"},"steps":[]},"hasScript":false,"key":"nightly","name":"Nightly"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"color":"green","key":"done","name":"Done"})"), std::string::npos);
  EXPECT_NE(text.find(R"({"color":null,"key":"to-read","name":"To read"})"), std::string::npos);
}

TEST(PackDocument, TopLevelReadingRules) {
  struct Case {
    std::string document;
    std::string name;
    std::optional<std::string> icon;
    std::string description;
    uint64_t version;
    uint64_t pack_version;
  };
  // The expected numbers show the rules: 2.7 is cut to 2, a version of -2 or 0.9 becomes 0, and a
  // pack version below 1 becomes 1. Numbers given as text count as missing, 1e30 stops at the
  // largest 64-bit value, and a document that is no object reads like an empty one.
  const std::vector<Case> cases = {
      {R"({"name": "   "})", "A setup", std::nullopt, "", 0, 1},
      {R"({"name": "  Mine ", "icon": "", "description": " two\nlines ", "version": 1, "packVersion": 2.7})", "Mine", "",
       " two\nlines ", 1, 2},
      {R"({"name": 5, "icon": null, "description": 3, "version": -2, "packVersion": 0})", "A setup", std::nullopt, "",
       0, 1},
      {R"({"version": 0.9, "packVersion": -1})", "A setup", std::nullopt, "", 0, 1},
      {R"({"version": "1", "packVersion": "3"})", "A setup", std::nullopt, "", 0, 1},
      {R"({"packVersion": 1e30})", "A setup", std::nullopt, "", 0, 18446744073709551615ull},
      {R"([1, 2])", "A setup", std::nullopt, "", 0, 1},
  };
  for (const auto& c : cases) {
    SetupPack p = setup_pack_from_value(json_of(c.document));
    EXPECT_EQ(p.name, c.name) << c.document;
    EXPECT_EQ(p.icon, c.icon) << c.document;
    EXPECT_EQ(p.description, c.description) << c.document;
    EXPECT_EQ(p.version, c.version) << c.document;
    EXPECT_EQ(p.pack_version, c.pack_version) << c.document;
  }
}

TEST(PackDocument, ElementsReadLeniently) {
  // The number and the text in "collections" are skipped, which leaves one record. Its key 7 is no
  // text, so the key is made from the name instead.
  SetupPack p = setup_pack_from_value(json_of(R"({
    "collections": [3, "x", {"name": "Reading List", "key": 7, "settings": "no",
                             "properties": [{"name": " ", "kind": "text"}, {"name": "Tags", "kind": "tags", "tagOptions": ["a", 2, "b"]},
                                            {"name": "Plain", "kind": "text", "tagOptions": []}]}],
    "skills": [{"title": "Plan", "kind": "procedure"}],
    "automations": [{"name": "A", "hasScript": false, "doc": {"steps": [{"op": "runHTML"}]}}, {"name": "B", "hasScript": true},
                    {"name": "C"}],
    "tags": "none"})"));
  ASSERT_EQ(p.collections.size(), 1u);
  const PackCollection& c = p.collections[0];
  EXPECT_EQ(c.key, "reading-list");
  EXPECT_EQ(c.settings, json_of(R"({"version": 1})"));
  ASSERT_EQ(c.properties.size(), 3u);
  EXPECT_EQ(c.properties[0].name, "Property");
  // The key is made from the blank name as it stands, not from the default "Property", so it ends
  // as "item".
  EXPECT_EQ(c.properties[0].key, "item");
  EXPECT_EQ(c.properties[0].tag_options, std::nullopt);
  EXPECT_EQ(c.properties[1].tag_options, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.properties[2].tag_options, std::vector<std::string>{});
  // An empty list is written back as [], none is not written at all.
  EXPECT_EQ(json::to_text(pack_property_to_value(c.properties[2])),
            R"({"config":{"version":1},"key":"plain","kind":"text","name":"Plain","tagOptions":[]})");
  EXPECT_EQ(pack_property_to_value(c.properties[0]).find("tagOptions"), nullptr);
  // Kinds are compared with exact case, so "procedure" falls back to "Skill".
  EXPECT_EQ(p.skills[0].kind, "Skill");
  ASSERT_EQ(p.automations.size(), 3u);
  // The pack says false, but the "runHTML" step in the document raises the flag.
  EXPECT_TRUE(p.automations[0].has_script);
  EXPECT_TRUE(p.automations[1].has_script);
  // A missing automation document becomes an empty object, not the {"version": 1} that settings
  // and configs get.
  EXPECT_EQ(p.automations[1].doc, json::Value(json::Object{}));
  EXPECT_FALSE(p.automations[2].has_script);
  EXPECT_TRUE(p.tags.empty());
  EXPECT_EQ(pack_property_count(p), 3u);
}

TEST(PackDocument, RunsCodeTable) {
  struct Case {
    std::string value;
    bool runs;
  };
  // What counts is a text under the exact member name "op", at any depth and in any letter case.
  // "Op", a list under "op", the word in another member and a bare text do not count.
  const std::vector<Case> cases = {
      {R"({"op": "setValue"})", false},
      {R"({"op": "runScript"})", true},
      {R"({"steps": [{"then": [{"op": "renderHTML"}]}]})", true},
      {R"({"Op": "script"})", false},
      {R"({"op": ["script"]})", false},
      {R"({"name": "my code"})", false},
      {R"([{"op": "CODE"}])", true},
      {R"("script")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(runs_code(json_of(c.value)), c.runs) << c.value;
}

TEST(PackDocument, WhateverWasReadReadsBackTheSameAfterAWrite) {
  // These inputs are not in their final form, so the second reading is compared with the first and
  // not with the input. Key making has to be stable for this: "-a--b-" becomes "a-b" and 60
  // letters become 40, and both must then stay as they are.
  const std::vector<std::string> documents = {
      R"({})",
      R"({"name": " x ", "collections": [{"key": "Ünder the Sea", "name": "  ", "properties": [{"key": "-a--b-"}]}]})",
      R"({"collections": [{"key": ")" + std::string(60, 'k') + R"(", "icon": "", "description": ""}]})",
      R"({"skills": [{"title": "\t", "kind": "Guideline", "appliesTo": ["a", 1, null]}], "tags": [{"color": ""}, 7]})",
      R"({"automations": [{"doc": [1], "hasScript": 1}, {"doc": {"op": "Script"}}], "version": 1e300})",
  };
  for (const auto& d : documents) {
    const SetupPack first = setup_pack_from_value(json_of(d));
    EXPECT_EQ(setup_pack_from_value(setup_pack_to_value(first)), first) << d;
  }
}

TEST(PackDocument, FileNameFromThePackName) {
  EXPECT_EQ(setup_file_name("Reading log"), "reading-log.tarnwick.json");
  // Neither character has an ASCII form, so the key is empty and the fallback "item" names the
  // file.
  EXPECT_EQ(setup_file_name("日本"), "item.tarnwick.json");
}

}  // namespace
}  // namespace tw::tools
