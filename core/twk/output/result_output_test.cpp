/*
 * Pins the exact text that results are rendered to, spaces included. Most tests parse a JSON
 * literal with result_json and compare the whole output of result_text or described_result_text.
 * Two tests instead render one answer twice, once with parts given as finished text and once as a
 * parsed tree, and demand equal output in both forms.
 */
#include "core/twk/output/result_output.h"

#include <gtest/gtest.h>

#include "core/twk/cli/tool_runner.h"

namespace tw::cli {
namespace {

// An assertion that returns early needs a void function, so a parse failure is only recorded here
// and a null value handed back; the comparison that follows then runs on null.
json::Value result_json(std::string_view text) {
  auto v = parse_json_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

TEST(ResultOutput, BooksExampleRendersExactly) {
  const json::Value result = result_json(R"({"collection":"Books","count":2,"entries":[
      {"id":"e1","title":"Dune","rating":5,"tags":["scifi","classic"],"collection_id":"c1"},
      {"id":"e2","title":"Emma","note":"A\nB"}],"undo":"twk undo g1"})");
  // The first entry fits one line, and its collection_id is hidden. The note of the second holds a
  // line feed and goes below: the item is at depth 1, its field at depth 3 (six spaces) and the
  // note's lines at depth 4 (eight).
  EXPECT_EQ(result_text(result, false),
            "collection: Books\n"
            "count: 2\n"
            "entries (2):\n"
            "  - Dune  · rating: 5 · tags: scifi, classic  [e1]\n"
            "  - Emma  [e2]\n"
            "      note:\n"
            "        A\n"
            "        B\n");
  // JSON output keeps "undo"; members in byte order, two spaces per level.
  EXPECT_EQ(result_text(result_json(R"({"undo":"u","a":[1,{}]})"), true),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"undo\": \"u\"\n}\n");
}

TEST(ResultOutput, PartsGivenAsFinishedTextRenderAsTheirDocument) {
  // The keys stand in byte order within each entry, as the JSON form prints a parsed tree, so both
  // sides can match under --json too.
  const std::string entries =
      R"([{"collection_id":"c1","id":"e1","rating":5,"tags":["scifi","classic"],"title":"Dune"},)"
      R"({"id":"e2","note":"A\nB","title":"Emma"}])";
  const json::Value tree = result_json(R"({"collection":"Books","entries":)" + entries + "}");
  const json::Value with_text = json::Object{{"collection", "Books"}, {"entries", json::RawText{entries}}};
  for (bool as_json : {false, true}) EXPECT_EQ(result_text(with_text, as_json), result_text(tree, as_json)) << as_json;
  EXPECT_EQ(described_result_text(with_text, false), described_result_text(tree, false));
  // Equality alone would also hold if both sides were wrong in the same way; this line fixes one
  // piece of the real output.
  EXPECT_NE(result_text(with_text, false).find("  - Emma  [e2]\n"), std::string::npos);
}

// Finished text may stand anywhere in an answer: the whole answer, an item of its list, a member
// of a member, a list inside an item. Each renders as the document it holds, beside members that
// hold none.
TEST(ResultOutput, FinishedTextAnywhereRendersAsItsDocument) {
  const std::string item = R"({"id":"e1","notes":{"a":"x\ny","b":[1,2]},"title":"Dune"})";
  const std::string list = "[" + item + R"(,{"id":"e2","title":"Emma"}])";
  const auto raw = [](const std::string& text) { return json::Value(json::RawText{text}); };
  // `with_text` and `tree` describe the same document; only the first has parts in finished form.
  // `what` names the case in a failure message.
  const struct {
    const char* what;
    json::Value with_text;
    std::string tree;
  } cases[] = {
      {"the whole answer", raw(R"({"count":2,"entries":)" + list + "}"), R"({"count":2,"entries":)" + list + "}"},
      {"a whole list", raw(list), list},
      {"items of a list", json::Array{raw(item), json::Value("plain"), raw("3")}, "[" + item + R"(,"plain",3])"},
      {"a member of a member",
       json::Object{{"page", json::Object{{"entries", raw(list)}, {"more", true}}}, {"z", "last"}},
       R"({"page":{"entries":)" + list + R"(,"more":true},"z":"last"})"},
      {"an item's larger field",
       json::Object{{"entries", json::Array{json::Object{{"id", "e3"}, {"title", "T"}, {"values", raw(item)}}}}},
       R"({"entries":[{"id":"e3","title":"T","values":)" + item + "}]}"},
      {"scalars", json::Object{{"a", raw("\"text\"")}, {"b", raw("null")}, {"c", raw("[1,\"x\"]")}},
       R"({"a":"text","b":null,"c":[1,"x"]})"},
  };
  for (const auto& c : cases) {
    const json::Value tree = result_json(c.tree);
    EXPECT_EQ(result_text(c.with_text, false), result_text(tree, false)) << c.what;
    EXPECT_EQ(result_text(c.with_text, true), result_text(tree, true)) << c.what;
    // For a list or a scalar, described_result_text hands over to result_text, which the lines
    // above compare already.
    if (tree.is_object()) {
      EXPECT_EQ(described_result_text(c.with_text, false), described_result_text(tree, false)) << c.what;
    }
  }
}

TEST(ResultOutput, ScalarsAndEmptyValues) {
  // Null has three fates here: alone it prints "-", inside a list it prints "-" between the
  // commas, and as a member it vanishes with its key. The carriage returns of the two-line text
  // are gone from the output.
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"null", "-\n"},
      {"{}", ""},
      {R"({"k":[1,null,"x"],"e":[],"o":{},"n":null,"s":""})", "k: 1, -, x\ns: \n"},
      {R"(["a","b"])", "- a\n- b\n"},
      {R"({"t":"one\r\ntwo\r\n"})", "t:\n  one\n  two\n"},
      {R"({"o":{"undo":"x","v":true}})", "o:\n  v: true\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(result_text(result_json(c.json), false), c.text) << c.json;
  // The JSON form drops nothing: an empty object, which has no text at all above, is written as
  // "{}".
  EXPECT_EQ(result_text(result_json("null"), true), "null\n");
  EXPECT_EQ(result_text(result_json("{}"), true), "{}\n");
}

TEST(ResultOutput, ListItemLabelsFieldsAndBrackets) {
  // Despite its name this holds 119 characters. One more makes 120, which stays on the item's
  // line; two more make 121, which goes below. Both texts are 121 bytes long, so counting bytes
  // would treat them alike.
  const std::string s120(119, 'a');
  const std::string item120 = s120 + "é";  // 120 characters, 121 bytes
  const std::string item121 = s120 + "ab";
  struct Case {
    std::string json;
    std::string text;
  } cases[] = {
      {R"([{"id":5,"session_id":"s","title":"T"}])", "- T\n"},
      {R"([{"session_id":"s1","title":"T"}])", "- T  [s1]\n"},
      {R"([{"name":3,"title":"Book"}])", "- Book\n"},
      {R"([{"icon":"📚"}])", "- 📚\n"},
      {R"([{"icon":"📚","name":"Reads","count":1}])", "- 📚 Reads  · count: 1\n"},
      {"[{\"f\":\"" + item120 + "\"}]", "- \n"},
      {"[{\"f\":\"" + item121 + "\"}]", "- \n    f: " + item121 + "\n"},
  };
  // Replaces the expected text of the sixth row, so a row added before it changes this index. The
  // item has no label: the dash and its space are followed directly by the two spaces of the first
  // separator.
  cases[5].text = "-   · f: " + item120 + "\n";
  for (const Case& c : cases) EXPECT_EQ(result_text(result_json(c.json), false), c.text) << c.json;
  // A list at depth 1 puts larger fields six spaces in.
  EXPECT_EQ(result_text(result_json("{\"l\":[{\"f\":\"" + item121 + "\"}]}"), false),
            "l (1):\n  - \n      f: " + item121 + "\n");
}

TEST(ResultOutput, DescribedResultPutsTheDescriptionFirst) {
  // The zero count of videos must be missing from the header, the two spaces after "Line one" must
  // go, and the blank line must come out without indent. The "description" object itself must not
  // be printed.
  const json::Value result = result_json(
      R"({"alpha":1,"description":{"x":1},"description_text":"Line one  \n\nLast",
          "description_media":{"lines":3,"videos":0,"pictures":2,"files":1},"name":"Runs"})");
  EXPECT_EQ(described_result_text(result, false),
            "Description: 3 lines · 2 pictures · 1 file\n"
            "  Line one\n"
            "\n"
            "  Last\n"
            "alpha: 1\n"
            "name: Runs\n");
  // The header's count comes from description_media and not from the text, so without that member
  // it says 0 lines although one follows.
  EXPECT_EQ(described_result_text(result_json(R"({"description_text":"x","b":true})"), false),
            "Description: 0 lines\n  x\nb: true\n");
  // Under --json the description gets no special place: both functions give the same text.
  EXPECT_EQ(described_result_text(result, true), result_text(result, true));
}

}  // namespace
}  // namespace tw::cli
