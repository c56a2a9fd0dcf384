/*
 * Feeds small JSON documents through the BlockNote conversion and compares the exact Markdown, the
 * counters and the extracted text pieces. JSON text is parsed by one shared helper, and whole
 * documents go through a second one that runs the conversion and hands back the counters, while
 * inline runs, markers, prefixed lines and pieces are tested by direct calls. Expected strings are
 * compared byte for byte, so spaces at line ends and the final line feed matter. Inputs that share
 * one check stand in tables, and a mismatch there is printed with the case that caused it.
 */
#include "core/importer/blocknote/blocks_markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/importer/blocknote/block_marker.h"
#include "core/importer/blocknote/inline_markdown.h"
#include "core/json/codec.h"

namespace tw::importer {
namespace {

// A text that does not parse marks the test as failed but does not stop it, since EXPECT_TRUE goes
// on. The default value returned then keeps the code from dereferencing an empty result.
json::Value bn_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Converts with counters that start afresh on each call and replaces *stats_out instead of adding
// to it, so one DocumentStats can serve several calls in a row. A document that is not an array is
// converted as an empty one.
std::string markdown_of(std::string_view document, DocumentStats* stats_out = nullptr,
                        const PictureResolver& pictures = {}) {
  const json::Value doc = bn_json(document);
  DocumentStats stats;
  std::string md = blocknote_document_to_markdown(doc.is_array() ? doc.as_array() : json::Array{}, pictures, stats);
  if (stats_out != nullptr) *stats_out = stats;
  return md;
}

// Ends every line with a line feed, the last one too, so a trailing line that is empty or holds
// only spaces still shows in the comparison.
std::string lines_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Covers runs one at a time and then whole arrays. Styles nest from the inside out as code, bold,
// italic, strike, underline, whatever order the JSON lists them in.
TEST(BlockNoteInline, StylesWrapTheCoreOfARun) {
  struct Case {
    const char* item;
    const char* want;
    uint64_t colored;
  };
  // White space at the ends stays outside the markers, the no-break space included, and a run of
  // spaces alone gets neither markers nor a colour count. A style is on for the JSON value true
  // only: the text "true" and the number 1 leave it off. Colour goes by the presence of a key, so
  // textColor "default" counts, and a run with both colour keys counts once. A missing or empty
  // kind becomes entry, and a bare string or number is its own text.
  const Case cases[] = {
      {R"({"type":"text","text":"word","styles":{"bold":true,"italic":true}})", "***word***", 0},
      {R"({"type":"text","text":"word","styles":{"code":true,"bold":true}})", "**`word`**", 0},
      {R"({"type":"text","text":"word","styles":{"code":true,"bold":true,"italic":true,"strike":true,"underline":true}})",
       "<u>~~***`word`***~~</u>", 0},
      {R"({"type":"text","text":" two words  ","styles":{"bold":true}})", " **two words**  ", 0},
      {R"({"type":"text","text":"\u00a0x\u00a0","styles":{"bold":true}})", "\u00a0**x**\u00a0", 0},
      {R"({"type":"text","text":"   ","styles":{"bold":true,"textColor":"red"}})", "   ", 0},
      {R"({"type":"text","text":"w","styles":{"bold":"true","italic":1}})", "w", 0},
      {R"({"type":"text","text":"hello","styles":{"textColor":"red"}})", "hello", 1},
      {R"({"type":"text","text":"hello","styles":{"textColor":"default","backgroundColor":"x"}})", "hello", 1},
      {R"({"type":"text","text":"a*b_c"})", "a*b_c", 0},
      {R"({"type":"pageLink"})", "[](twk://entry/)", 0},
      {R"({"type":"pageLink","props":{"kind":"","title":"T","id":"e1"}})", "[T](twk://entry/e1)", 0},
      {R"({"type":"pageLink","props":{"kind":"collection","id":"c1"}})", "[](twk://collection/c1)", 0},
      {R"({"type":"link","href":"#plan","content":[{"type":"text","text":"here","styles":{"bold":true}}]})",
       "[**here**](#plan)", 0},
      {R"({"type":"mention","text":"Ann"})", "Ann", 0},
      {R"({"type":"mention"})", "", 0},
      {R"({"styles":{"bold":true},"content":"inner"})", "inner", 0},
      {R"("plain")", "plain", 0},
      {R"(5)", "5", 0},
  };
  for (const Case& c : cases) {
    DocumentStats stats;
    EXPECT_EQ(blocknote_inline(bn_json(c.item), stats), c.want) << c.item;
    EXPECT_EQ(stats.colored_runs, c.colored) << c.item;
  }
  DocumentStats stats;
  // Items are joined without a separator, and values that are not objects appear as their JSON
  // text. Each of the two page links adds a mention, though neither has an id.
  const json::Value mixed = bn_json(R"(["a",5,true,{"type":"pageLink"},{"type":"pageLink"}])");
  EXPECT_EQ(inline_to_markdown(&mixed, stats), "a5true[](twk://entry/)[](twk://entry/)");
  EXPECT_EQ(stats.mentions, 2u);
  EXPECT_EQ(inline_to_markdown(nullptr, stats), "");
  // An object gives its text, or else whatever its content holds at any depth. The one with only
  // "z" has neither and adds nothing, which leaves x, y and 7.
  const json::Value nested = bn_json(R"([{"text":"x"},{"content":[{"content":"y"}]},7,{"z":1}])");
  EXPECT_EQ(inline_plain_text(&nested), "xy7");
}

TEST(BlockNoteMarker, CommentOnTheLastLine) {
  std::vector<std::string> lines = {"- Plan"};
  append_block_marker(lines, {{"type", json::Value("toggleListItem")}});
  EXPECT_EQ(lines.back(), R"(- Plan <!-- twk {"type":"toggleListItem"} -->)");
  // A line of white space gets no extra space before the comment, unlike "- Plan" above: the three
  // spaces stay three.
  lines = {"   "};
  append_block_marker(lines, {{"a", json::Value(true)}});
  EXPECT_EQ(lines.back(), R"(   <!-- twk {"a":true} -->)");
  // With no line to carry it the marker is dropped; no line is created for it.
  std::vector<std::string> none;
  append_block_marker(none, {{"a", json::Value(true)}});
  EXPECT_TRUE(none.empty());
  // An HTML comment must not hold two hyphens in a row, so the second of a pair is written as a
  // JSON escape. In "---" the third hyphen then follows an escape and can stay as it is.
  EXPECT_EQ(block_marker_comment({{"siteName", json::Value("a--b")}, {"x", json::Value("---")}}),
            R"(<!-- twk {"siteName":"a-\u002db","x":"-\u002d-"} -->)");
  EXPECT_EQ(block_marker_comment({{"q", json::Value("say \"hi\"\\")}}), R"(<!-- twk {"q":"say \"hi\"\\"} -->)");
  // The escaped hyphens read back as the same value.
  const json::Value back = bn_json(R"({"siteName":"a-\u002db"})");
  EXPECT_EQ(back.find("siteName")->as_string(), "a--b");
}

// Neighbouring bullets and check items form one list without a blank line, while a numbered item
// after a bullet is set apart by one. Numbers run on from start and begin again at 1 after another
// block: 3, 4, paragraph, 1. A child list is indented by the width of its parent's marker, so two
// spaces under "- " and four under "10. ".
TEST(BlockNoteBlocks, LinesOfEachBlockKind) {
  struct Case {
    const char* name;
    const char* doc;
    // Ends with one line feed unless it is empty. Blank lines at the end are removed, but an empty
    // block at the start keeps its own line plus the separating one, so A then follows two line
    // feeds.
    const char* want;
  };
  // Heading levels are held between 1 and 6, so 9 gives six signs and -3 gives one; 2.0 and "2" do
  // not pass as integers and give one as well. A code fence has at least three backticks and one
  // more than the longest run inside: a run of three needs four, five needs six, and one still
  // gets three. A table row shorter than the others, like c below a and b, is filled up with empty
  // cells.
  const Case cases[] = {
      {"paragraphs", R"([{"type":"paragraph","content":"A"},{"content":"B"}])", "A\n\nB\n"},
      {"bullets then paragraph",
       R"([{"type":"bulletListItem","content":"a"},{"type":"bulletListItem","content":"b"},{"type":"paragraph","content":"P"}])",
       "- a\n- b\n\nP\n"},
      {"bullet then check", R"([{"type":"bulletListItem","content":"a"},{"type":"checkListItem","content":"c","props":{"checked":true}}])",
       "- a\n- [x] c\n"},
      {"check not checked by a text", R"([{"type":"checkListItem","content":"c","props":{"checked":"true"}}])", "- [ ] c\n"},
      {"bullet then numbered", R"([{"type":"bulletListItem","content":"a"},{"type":"numberedListItem","content":"n"}])",
       "- a\n\n1. n\n"},
      {"numbered from start",
       R"([{"type":"numberedListItem","content":"a","props":{"start":3}},{"type":"numberedListItem","content":"b"},{"content":"P"},{"type":"numberedListItem","content":"c"}])",
       "3. a\n4. b\n\nP\n\n1. c\n"},
      {"numbered negative start", R"([{"type":"numberedListItem","content":"a","props":{"start":-2}},{"type":"numberedListItem","content":"b"}])",
       "-2. a\n-1. b\n"},
      {"numbered 10 with a bullet child",
       R"([{"type":"numberedListItem","content":"item","props":{"start":10},"children":[{"type":"bulletListItem","content":"x"}]}])",
       "10. item\n    - x\n"},
      {"nested bullet", R"([{"type":"bulletListItem","content":"a","children":[{"type":"bulletListItem","content":"b"}]}])",
       "- a\n  - b\n"},
      {"paragraph child", R"([{"content":"P","children":[{"content":"c"}]}])",
       "P\n<!-- children -->\nc\n<!-- /children -->\n"},
      {"heading 9", R"([{"type":"heading","content":"H","props":{"level":9}}])", "###### H\n"},
      {"heading 0", R"([{"type":"heading","content":"H","props":{"level":0}}])", "# H\n"},
      {"heading -3", R"([{"type":"heading","content":"H","props":{"level":-3}}])", "# H\n"},
      {"heading 2.0", R"([{"type":"heading","content":"H","props":{"level":2.0}}])", "# H\n"},
      {"heading text level", R"([{"type":"heading","content":"H","props":{"level":"2"}}])", "# H\n"},
      {"foldable heading", R"([{"type":"heading","content":"Intro","props":{"level":2,"isToggleable":true}}])",
       "## Intro <!-- twk {\"isToggleable\":true} -->\n"},
      {"quote", R"([{"type":"quote","content":"l1\nl2"}])", "> l1\n> l2\n"},
      {"bullet lines", R"([{"type":"bulletListItem","content":"l1\nl2"}])", "- l1\n  l2\n"},
      {"check lines", R"([{"type":"checkListItem","content":"l1\nl2"}])", "- [ ] l1\n  l2\n"},
      {"toggle", R"([{"type":"toggleListItem","content":"Plan"}])", "- Plan <!-- twk {\"type\":\"toggleListItem\"} -->\n"},
      {"empty toggle", R"([{"type":"toggleListItem"}])", "-  <!-- twk {\"type\":\"toggleListItem\"} -->\n"},
      {"code", R"([{"type":"codeBlock","content":"a\nb","props":{"language":"js"}}])", "```js\na\nb\n```\n"},
      {"code from inline", R"([{"type":"codeBlock","content":[{"type":"text","text":"x","styles":{"bold":true}}]}])",
       "```\nx\n```\n"},
      {"code with one backtick", R"([{"type":"codeBlock","content":"a `b` c"}])", "```\na `b` c\n```\n"},
      {"code holding a fence", R"([{"type":"codeBlock","content":"x\n```\ny"},{"content":"after"}])",
       "````\nx\n```\ny\n````\n\nafter\n"},
      {"code holding a long run", R"([{"type":"codeBlock","content":"`````"}])", "``````\n`````\n``````\n"},
      {"divider", R"([{"type":"divider","content":"ignored"}])", "---\n"},
      {"image with name", R"([{"type":"image","props":{"caption":"cap","url":"http://x/p.png","name":"Say \"hi\""}}])",
       "![cap](http://x/p.png \"Say 'hi'\")\n"},
      {"image without props", R"([{"type":"image"}])", "![]()\n"},
      {"embed", R"([{"type":"embed","props":{"url":"","src":"S"}}])", "![](S)\n"},
      {"embed url", R"([{"type":"embed","props":{"url":"U","src":"S"}}])", "![](U)\n"},
      {"table", R"([{"type":"table","content":{"rows":[{"cells":["a","b"]},{"cells":["c"]}]}}])",
       "| a | b |\n| --- | --- |\n| c |  |\n"},
      {"table empty row", R"([{"type":"table","content":{"rows":[{"cells":[]}]}}])", "|  |\n| --- |\n"},
      {"table without rows", R"([{"type":"table","content":{}}])", "| |\n| --- |\n"},
      {"table cells", R"([{"type":"table","content":{"rows":[{"cells":[{"type":"tableCell","content":"x|y"},{"content":[{"type":"text","text":"l1\nl2"}]},{"type":"tableCell"},[{"type":"text","text":"z"}]]}]}}])",
       "| x\\|y | l1<br>l2 |  | z |\n| --- | --- | --- | --- |\n"},
      {"table with children", R"([{"type":"table","content":{"rows":[{"cells":["a"]}]},"children":[{"content":"c"}]}])",
       "| a |\n| --- |\n\n<!-- children -->\nc\n<!-- /children -->\n"},
      {"bookmark without title", R"([{"type":"bookmark","props":{"url":"U"}}])",
       "[U](U) <!-- twk {\"type\":\"bookmark\",\"title\":\"U\"} -->\n"},
      {"bookmark with description", R"([{"type":"bookmark","props":{"url":"U","title":"T","description":"d","siteName":"a--b","image":""}}])",
       "[T](U) \u2014 d <!-- twk {\"type\":\"bookmark\",\"siteName\":\"a-\\u002db\"} -->\n"},
      {"columns",
       R"([{"type":"columnList","children":[{"type":"column","children":[{"content":"A"}]},{"type":"column","children":[{"content":"B"},{"content":"C"}]}]}])",
       "<!-- columns -->\n<!-- column -->\nA\n<!-- column -->\nB\n\nC\n<!-- /columns -->\n"},
      {"unknown block", R"([{"type":"callout","content":"Hi"}])", "Hi\n"},
      {"empty document", R"([])", ""},
      {"only an empty paragraph", R"([{"type":"paragraph"}])", ""},
      {"trailing blank lines", R"([{"content":"A"},{"content":"   "},{"type":"paragraph"}])", "A\n"},
      {"leading blank lines stay", R"([{"type":"paragraph"},{"content":"A"}])", "\n\nA\n"},
      {"not an object", R"([7,{"content":"A"}])", "\n\nA\n"},
      {"carriage return kept", R"([{"content":"a\r\nb"}])", "a\r\nb\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_of(c.doc), c.want) << c.name;
}

TEST(BlockNoteBlocks, CountersOfADocument) {
  DocumentStats stats;
  markdown_of(R"([{"type":"columnList","children":[{"type":"column","children":[{"content":"A"}]},{"type":"column","children":[{"content":"B"},{"content":"C"}]}]}])",
              &stats);
  // Containers count as well: one column list, two columns and three paragraphs.
  EXPECT_EQ(stats.blocks, 6u);
  // Eight top-level values give eight blocks, even the number 7 and the empty object, yet only
  // callout is unknown. The centred red block counts once as styled, while "left" and "default" do
  // not count. The background colour on the run t goes to colored_runs instead.
  markdown_of(R"([7,{},{"type":"callout","content":"Hi"},
                  {"content":"s","props":{"textAlignment":"center","textColor":"red"}},
                  {"content":"s","props":{"textAlignment":"left","textColor":"default","backgroundColor":"default"}},
                  {"content":[{"type":"pageLink","props":{"id":"e"}},{"type":"text","text":"t","styles":{"backgroundColor":"y"}}]},
                  {"type":"image","props":{"url":"file-1"}},{"type":"image","props":{"url":"web"}}])",
              &stats, [](std::string_view url) -> std::optional<std::string> {
                // Only file-1 resolves to an attachment, so pictures ends at 1 although there are
                // two image blocks.
                if (url == "file-1") return std::string("A1");
                return std::nullopt;
              });
  // Compares the whole struct, so a counter that is not named here must still hold its default
  // value.
  EXPECT_EQ(stats, (DocumentStats{.blocks = 8, .styled_blocks = 1, .colored_runs = 1, .unknown_blocks = 1,
                                  .mentions = 1, .pictures = 1}));
  // A resolved picture is linked by the id the resolver returned, not by its stored url.
  EXPECT_EQ(markdown_of(R"([{"type":"image","props":{"url":"file-1","caption":"c"}}])", nullptr,
                        [](std::string_view) -> std::optional<std::string> { return std::string("A1"); }),
            "![c](twk://attachment/A1)\n");
}

TEST(BlockNoteBlocks, PrefixedLinesAndNesting) {
  std::vector<std::string> lines;
  // The text has three pieces, the last one empty. That piece still gets the indent and the next
  // prefix, two plus three spaces, and is not trimmed.
  push_prefixed_lines(lines, "  ", "1. ", "   ", "a\nb\n");
  EXPECT_EQ(lines_text(lines), "  1. a\n     b\n     \n");
  lines.clear();
  // Empty text counts as one empty piece, so the first prefix alone makes a line.
  push_prefixed_lines(lines, "", "- ", "  ", "");
  EXPECT_EQ(lines, std::vector<std::string>{"- "});
  // Deep nesting written by hand is cut, never followed without end.
  json::Value block = bn_json(R"({"content":"leaf"})");
  // Builds from the inside out: each turn moves the block so far into the children of a new
  // parent, which then takes its place. With the leaf the chain is 401 blocks deep, well past the
  // limit of 200.
  for (int i = 0; i < 400; ++i) {
    json::Value parent = bn_json(R"({"type":"bulletListItem","content":"x"})");
    json::Array children;
    children.push_back(std::move(block));
    parent.set("children", json::Value(std::move(children)));
    block = std::move(parent);
  }
  DocumentStats stats;
  const std::string md = blocknote_document_to_markdown(json::Array{block}, {}, stats);
  // The outermost block has nesting 0, so levels 0 to 200 are counted, 201 in all, and the 200
  // blocks below them are not.
  EXPECT_EQ(stats.blocks, kMaxBlockNesting + 1);
  EXPECT_FALSE(md.empty());
}

TEST(BlockNotePieces, TextPiecesInDocumentOrder) {
  const json::Value doc = bn_json(R"([
    {"content":[{"type":"text","text":"Hello ","styles":{"bold":true}},{"type":"text","text":"world"}]},
    {"content":[{"type":"link","href":"#a","content":[{"type":"text","text":"here"}]},{"type":"pageLink","props":{"id":"E","title":"T"}},3,true]},
    {"type":"bookmark","props":{"url":"U","title":"T","description":"D"}},
    {"type":"image","props":{"url":"U","caption":"C"}},
    {"type":"table","content":{"rows":[{"cells":[[{"type":"text","text":"a"},{"type":"text","text":"b"}],"c"]}]},
     "children":[{"content":""}]}])");
  std::vector<std::string> pieces;
  blocknote_text_pieces(doc.as_array(), pieces);
  // A link gives its target before its text, a page link only its id, a bookmark its title,
  // description and address, and an image its caption but not its url, which is why T and U each
  // appear once. Runs of one cell stay separate, as a and b. The values 3 and true give no piece,
  // while the empty text of the table's child is kept at the end.
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hello ", "world", "#a", "here", "E", "T", "D", "U", "C", "a", "b", "c", ""}));
}

}  // namespace
}  // namespace tw::importer
