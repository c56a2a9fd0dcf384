/*
 * These tests pin down the link conversion by tables of texts and expected results, most of them
 * with exact byte offsets. The scanners (code ranges, mentions, wiki links, target splitting) are
 * checked first on their own, then the two conversions that build on them. Two small lookups play
 * the folder: one answers a kind and id with a place, the other a target with an item, and their
 * entries must agree for the round trips to hold. The bracket matcher is compared with its slower
 * counterpart on random text instead of a table.
 */
#include "core/folder/format/mentions.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tw::folder {
namespace {

// The folder as the worker would answer for it: Work/Plan is an entry in the folder, Work its
// collection; e9 is private (no place). The others are places whose links cannot read back.
std::optional<LinkPlace> mention_place_in_test_folder(MentionKind kind, std::string_view id) {
  // Only e1 and c1 have a matching entry in the reading lookup below. Each of e2 to e6 has a
  // target with one feature that stops the round trip: "|" cuts the target short, "]]" ends the
  // link early, "Attachments/" is reserved for files, ".md" is dropped when read, and a backtick
  // could change what counts as code.
  static const std::map<std::pair<MentionKind, std::string>, LinkPlace> places = {
      {{MentionKind::entry, "e1"}, {"Work/Plan", "Plan"}},
      {{MentionKind::collection, "c1"}, {"Work", "Work"}},
      {{MentionKind::entry, "e2"}, {"Work/Plan|B", "Plan|B"}},
      {{MentionKind::entry, "e3"}, {"Work/Pl]]an", "Pl]]an"}},
      {{MentionKind::entry, "e4"}, {"Attachments/Plan", "Plan"}},
      {{MentionKind::entry, "e5"}, {"Work/Plan.md", "Plan.md"}},
      {{MentionKind::entry, "e6"}, {"Work/A`b", "A`b"}},
  };
  const auto found = places.find({kind, std::string(id)});
  if (found == places.end()) return std::nullopt;
  return found->second;
}

// The reading side of the test folder. Its keys are written as the target looks after splitting,
// without ".md" or "Collections/", so "[[ Collections/Work/Plan.md ]]" is found under "Work/Plan".
// The transparent comparison lets a string view be looked up without making a string.
std::optional<MentionTarget> mention_target_in_test_folder(std::string_view target) {
  static const std::map<std::string, MentionTarget, std::less<>> targets = {
      {"Work/Plan", {MentionKind::entry, "e1", "Plan"}},
      {"Work", {MentionKind::collection, "c1", "Work"}},
  };
  const auto found = targets.find(target);
  if (found == targets.end()) return std::nullopt;
  return found->second;
}

TEST(CodeRanges, FindsFencesAndInlineSpans) {
  struct Case {
    std::string text;
    std::vector<CodeRange> ranges;
  };
  // A fence's range takes in its closing line with the line break: "```\ncode\n```\n" is 4 + 5 + 4
  // = 13 bytes, so "after" starts outside. A closing run may be longer than the opening one but
  // may have no text after it, as in "``` y", and an unclosed fence runs to the end of the text.
  // Indentation of three blanks still makes a fence, four do not. In the case with two backslashes
  // they escape each other, so the backtick at 2 opens a span.
  const Case cases[] = {
      {"a `b` c", {{2, 5}}},
      {"``a`b``", {{0, 7}}},
      {"`a", {}},
      {"\\`a`", {}},
      {"\\\\`a`", {{2, 5}}},
      {"`a\n\nb`", {}},
      {"`a\nb`", {{0, 5}}},
      {"```\ncode\n```\nafter", {{0, 13}}},
      {"~~~\nx\n", {{0, 6}}},
      {"```\nx\n````\n", {{0, 11}}},
      {"```\nx\n``` y\nz", {{0, 13}}},
      {"   ```\nx\n   ```", {{0, 15}}},
      {"    ```\nx\n", {}},
      {"~~~\n```\n~~~\n", {{0, 12}}},
      // A backtick in the info string makes the line inline text: its run of three finds no
      // partner, and the single backtick pairs with the next one.
      {"``` a`b\nx `y`", {{5, 11}}},
      {"`x` ```\ny\n```", {{0, 3}, {10, 13}}},
      // An inline span never reaches into a fenced block.
      {"`a\n```\n`\n```\n", {{3, 13}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(code_ranges(c.text), c.ranges) << c.text;
  }
}

TEST(CodeRanges, InsideCodeIsHalfOpen) {
  // The starts 2 and 9 count as inside while the ends 5 and 12 do not, so a link that begins right
  // after a code span is still converted.
  const std::vector<CodeRange> ranges = {{2, 5}, {9, 12}};
  const std::pair<size_t, bool> cases[] = {{0, false}, {2, true}, {4, true}, {5, false}, {9, true}, {12, false}};
  for (const auto& [offset, inside] : cases) EXPECT_EQ(inside_code(ranges, offset), inside) << offset;
  EXPECT_FALSE(inside_code({}, 0));
}

TEST(OpeningBrackets, AnswersAsTheBackwardWalkDoes) {
  // The fixed seed makes each run use the same texts, so a failure can be repeated.
  std::mt19937 random(7);
  // Brackets are listed twice so that four of the seven picks are brackets, which gives much
  // nesting in texts of at most 39 bytes. The backslash and the line break bring in escapes and
  // line ends.
  const std::string_view alphabet = "[[]]\\\nx";
  for (int round = 0; round < 2000; ++round) {
    std::string text(random() % 40, 'x');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    OpeningBrackets brackets(text);
    size_t floor = 0;
    for (size_t close = 0; close < text.size(); ++close) {
      // About half of the closing brackets are never asked about, so the forward pass must still
      // pair those it only passes over on its way to the next question.
      if (text[close] != ']' || random() % 2 == 0) continue;
      ASSERT_EQ(brackets.before(close), opening_bracket_before(text, close, floor)) << text << " at " << close;
      // Now and then the floor moves just past the bracket asked about, as a caller does after
      // accepting a link. The same floor goes to both versions, and it never lies before the last
      // close, as `set_floor` demands.
      if (random() % 3 == 0) {
        floor = close + 1;
        brackets.set_floor(floor);
      }
    }
  }
}

TEST(FindMentionLinks, TakesOnlyUnescapedMentionsOutsideCode) {
  struct Case {
    std::string text;
    std::vector<MentionLink> links;
  };
  const Case cases[] = {
      {"[Plan](twk://entry/e1)", {{"Plan", "e1", MentionKind::entry, 0, 22}}},
      {"see [Work](twk://collection/c1).", {{"Work", "c1", MentionKind::collection, 4, 31}}},
      {"[a [b] c](twk://entry/e1)", {{"a [b] c", "e1", MentionKind::entry, 0, 25}}},
      {"[a \\] b](twk://entry/e1)", {{"a \\] b", "e1", MentionKind::entry, 0, 24}}},
      {"[](twk://entry/e_-9)", {{"", "e_-9", MentionKind::entry, 0, 20}}},
      {"[a](twk://entry/e1)[b](twk://entry/e2)",
       {{"a", "e1", MentionKind::entry, 0, 19}, {"b", "e2", MentionKind::entry, 19, 38}}},
      // The inner mention is taken; the outer "](" then has no opening bracket after it.
      {"[[a](twk://entry/e1)](twk://entry/e2)", {{"a", "e1", MentionKind::entry, 1, 20}}},
      {"![Plan](twk://entry/e1)", {}},
      {"`[Plan](twk://entry/e1)`", {}},
      {"```\n[Plan](twk://entry/e1)\n```", {}},
      {"[Plan\\](twk://entry/e1)", {}},
      {"\\[Plan](twk://entry/e1)", {}},
      {"[x](twk://entry/)", {}},
      {"[x](twk://page/e1)", {}},
      {"[x](twk://entry/e1 )", {}},
      {"[x](twk://entry/e1", {}},
      {"[a\nb](twk://entry/e1)", {}},
      {"a] b](twk://entry/e1)", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_mention_links(c.text), c.links) << c.text;
  }
}

TEST(WikiLinkSpans, FindsLinksOnOneLine) {
  struct Case {
    std::string text;
    std::vector<WikiLinkSpan> spans;
  };
  // The last "[[" before a "]]" opens the link, so "[[[a]]" starts at 1 and "[[a [[b]]" gives only
  // "b". The first "]]" closes it, so "[[a]]]" ends at 5 and leaves a bracket over. A line break
  // drops the open link, but scanning goes on after it.
  const Case cases[] = {
      {"[[a]]", {{"a", 0, 5}}},
      {"[[]]", {{"", 0, 4}}},
      {"[[[a]]", {{"a", 1, 6}}},
      {"x [[a]] [[b|c]]", {{"a", 2, 7}, {"b|c", 8, 15}}},
      {"[[a\nb]] [[c]]", {{"c", 8, 13}}},
      {"[[a [[b]]", {{"b", 4, 9}}},
      {"[[a", {}},
      {"[[a] ]", {}},
      {"[[a]]]", {{"a", 0, 5}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wiki_link_spans(c.text), c.spans) << c.text;
  }
}

TEST(SplitWikiLink, CutsTargetAndLabel) {
  using Parts = WikiLinkParts;
  // An empty label and a missing one are different results: "Work|" has the label "", "Work" has
  // none. Only the target is trimmed, so the label in the second case keeps its last blank. The
  // ".md" ending is matched by exact case, and a target that is nothing but ".md" counts as empty.
  const std::pair<std::string, Parts> cases[] = {
      {"Work/Plan", {"Work/Plan", std::nullopt}},
      {" Work/Plan.md |x|y ", {"Work/Plan", "x|y "}},
      {"Collections/Work/Plan.md", {"Work/Plan", std::nullopt}},
      {"Plan.MD", {"Plan.MD", std::nullopt}},
      {"Work/Plan#Intro", {std::nullopt, std::nullopt}},
      {"", {std::nullopt, std::nullopt}},
      {"|x", {std::nullopt, "x"}},
      {"Work|", {"Work", ""}},
      {".md", {std::nullopt, std::nullopt}},
  };
  for (const auto& [inner, parts] : cases) {
    EXPECT_EQ(split_wiki_link(inner), parts) << inner;
  }
}

TEST(ParseWikiLink, ReadsRelationValues) {
  // Unlike `split_wiki_link`, a "#" part is cut off here instead of making the target void. "[[]"
  // checks that the opening and closing pairs cannot share a bracket.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"  [[Work/Plan|x]] ", "Work/Plan"},
      {"[[Work/Plan#Intro]]", "Work/Plan"},
      {"[[ Collections/Work/Plan.md ]]", "Work/Plan"},
      {"[[Plan]]", "Plan"},
      {"[[]]", std::nullopt},
      {"[[ | x]]", std::nullopt},
      {"[[#Intro]]", std::nullopt},
      {"Work/Plan", std::nullopt},
      {"[[Work/Plan]", std::nullopt},
      {"[[]", std::nullopt},
  };
  for (const auto& [text, target] : cases) {
    EXPECT_EQ(parse_wiki_link(text), target) << text;
  }
}

TEST(FindWikiLinks, ListsTargetsIgnoringCodeAndEscapes) {
  // The link in backticks and the one after a backslash are both listed, since this scanner leaves
  // such checks out. The links holding only a line break or a blank give no target and are
  // skipped.
  const std::string text = "a [[W/P|x]] `[[C#h]]` [[\n]] \\[[D]] [[ ]]";
  const std::vector<WikiLinkTarget> expected = {{2, 11, "W/P"}, {13, 20, "C"}, {29, 34, "D"}};
  EXPECT_EQ(find_wiki_links(text), expected);
}

// Pairs of the data's Markdown and the file's text: writing turns the first into the second and
// reading turns the second back into the first, byte for byte.
TEST(Mentions, ConvertToWikiLinksAndBack) {
  // A label equal to the default is left out, while an empty one must be written as a bare "|", or
  // reading would put "Plan" in its place. "a|b" survives because only the first "|" separates
  // target and label. The last case puts two-byte letters around the link, where a mix-up of
  // characters and bytes would show.
  const std::pair<std::string, std::string> cases[] = {
      {"[Plan](twk://entry/e1)", "[[Work/Plan]]"},
      {"[my plan](twk://entry/e1)", "[[Work/Plan|my plan]]"},
      {"[Work](twk://collection/c1)", "[[Work]]"},
      {"[](twk://entry/e1)", "[[Work/Plan|]]"},
      {"[a [b] c](twk://entry/e1)", "[[Work/Plan|a [b] c]]"},
      {"[a \\] c](twk://entry/e1)", "[[Work/Plan|a \\] c]]"},
      {"[a|b](twk://entry/e1)", "[[Work/Plan|a|b]]"},
      {"[Plan ](twk://entry/e1)", "[[Work/Plan|Plan ]]"},
      {"x [Plan](twk://entry/e1)y[Work](twk://collection/c1)", "x [[Work/Plan]]y[[Work]]"},
      {"[Plan](twk://entry/e1) `[Plan](twk://entry/e1)`", "[[Work/Plan]] `[Plan](twk://entry/e1)`"},
      {"a\n```\n[Plan](twk://entry/e1)\n```\n[Plan](twk://entry/e1)",
       "a\n```\n[Plan](twk://entry/e1)\n```\n[[Work/Plan]]"},
      {"é [Plan](twk://entry/e1) ü", "é [[Work/Plan]] ü"},
  };
  for (const auto& [data, file] : cases) {
    EXPECT_EQ(mentions_to_folder(data, mention_place_in_test_folder), file) << data;
    const TextFromFolder back = mentions_from_folder(file, mention_target_in_test_folder);
    EXPECT_EQ(back.markdown, data) << file;
    EXPECT_TRUE(back.unmatched.empty()) << file;
  }
}

// Mentions that stay in Markdown form in the file; each also reads back unchanged.
TEST(Mentions, StayWhenTheLinkWouldNotReadBack) {
  // The e5 case shows what the check on reading back prevents: "[[Work/Plan.md]]" would be read as
  // the target "Work/Plan" and so turn into a mention of e1, another entry.
  const std::string cases[] = {
      "[Secret](twk://entry/e9)",         // private, hidden or otherwise not in the folder
      "[Gone](twk://collection/c9)",      // a collection kept out
      "[x[y[z]]w](twk://entry/e1)",       // label holds "]]"
      "[a`b](twk://entry/e1)",            // label holds a backtick
      "[Plan|B](twk://entry/e2)",         // target holds "|"
      "[Plan](twk://entry/e3)",           // target holds "]]"
      "[Plan](twk://entry/e4)",           // a target under Attachments/ is never read as a mention
      "[Plan.md](twk://entry/e5)",        // ".md" would be dropped when read
      "[A`b](twk://entry/e6)",            // default label and target hold a backtick
      "![Plan](twk://entry/e1)",          // a picture
      "\\\\[Plan](twk://entry/e1)",       // bracket after a backslash
      "[[Plan](twk://entry/e1)",          // bracket after a bracket
      "`[Plan](twk://entry/e1)`",         // inline code
      "~~~\n[Plan](twk://entry/e1)\n~~~",  // fenced code
      "[Plan]\\(twk://entry/e1)",
      "[Plan\\](twk://entry/e1)",
  };
  for (const std::string& data : cases) {
    EXPECT_EQ(mentions_to_folder(data, mention_place_in_test_folder), data) << data;
  }
}

TEST(Mentions, ReadingLeavesOtherLinksAndListsUnmatched) {
  struct Case {
    std::string file;
    std::string data;
    std::vector<std::string> unmatched;
  };
  const Case cases[] = {
      {"[[Nope]] and [[Nope]]", "[[Nope]] and [[Nope]]", {"[[Nope]]", "[[Nope]]"}},
      {"[[ Collections/Work/Plan.md ]]", "[Plan](twk://entry/e1)", {}},
      {"[[Work/Plan|a ] c]]", "[a \\] c](twk://entry/e1)", {}},
      {"[[Work/Plan|a [ \\ c]]", "[a \\[ \\\\ c](twk://entry/e1)", {}},
      {"[[Work/Plan|x](twk://entry/q)]]", "[x\\](twk://entry/q)](twk://entry/e1)", {}},
      {"[[[Work/Plan]]", "[[Plan](twk://entry/e1)", {}},
      {"\\[[Work/Plan]]", "\\[[Work/Plan]]", {}},
      {"![[Work/Plan]]", "![[Work/Plan]]", {}},
      {"`[[Work/Plan]]`", "`[[Work/Plan]]`", {}},
      {"```\n[[Nope]]\n```", "```\n[[Nope]]\n```", {}},
      {"[[Attachments/2026-10/photo.jpg]]", "[[Attachments/2026-10/photo.jpg]]", {}},
      {"[[Work/Plan#Intro]]", "[[Work/Plan#Intro]]", {}},
      {"[[Work/Plan\n]]", "[[Work/Plan\n]]", {}},
      {"no links", "no links", {}},
  };
  for (const Case& c : cases) {
    const TextFromFolder back = mentions_from_folder(c.file, mention_target_in_test_folder);
    EXPECT_EQ(back.markdown, c.data) << c.file;
    EXPECT_EQ(back.unmatched, c.unmatched) << c.file;
  }
}

TEST(Mentions, AskTheWritingLookupOncePerCandidate) {
  int asked = 0;
  const LinkPlaceLookup counting = [&](MentionKind kind, std::string_view id) {
    ++asked;
    return mention_place_in_test_folder(kind, id);
  };
  // Three mentions but two questions: the one in backticks is dropped before the lookup is called,
  // while e9 is asked for and gets no place.
  const std::string data = "[Plan](twk://entry/e1) [x](twk://entry/e9) `[y](twk://entry/e1)`";
  EXPECT_EQ(mentions_to_folder(data, counting), "[[Work/Plan]] [x](twk://entry/e9) `[y](twk://entry/e1)`");
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace tw::folder
