#include "core/folder/worker/merge3.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/testing/test_clock.h"

namespace tw::folder {
namespace {

struct Merge3Case {
  const char* what;
  std::string_view base, app, file;
  std::string_view merged;
  size_t conflicts;
};

TEST(Merge3, Table) {
  const Merge3Case cases[] = {
      {"changes in different places both stay", "a b c", "a B c", "a b C", "a B C", 0},
      {"one word changed apart on each side keeps the app's", "a b c", "a X c", "a Y c", "a X c", 1},
      {"app equal to file, whatever the base", "q r", "a b x", "a b x", "a b x", 0},
      {"an untouched file keeps the app's edits", "a b c", "a b c d", "a b c", "a b c d", 0},
      {"an untouched app takes the file", "a b c", "a b c", "a c", "a c", 0},
      {"the file's deletion of a word the app kept is taken", "a b c", "a b c d", "a c", "a c d", 0},
      {"an empty base is one conflicting region", "", "one two", "two three", "one two", 1},
      {"equal insertions at one place merge silently", "a c e", "a b c E", "a b c e", "a b c E", 0},
      {"different insertions at one place keep the app's", "a c", "a b c", "a x c", "a b c", 1},
      {"a file that only reorders the app's words conflicts", "a b d", "a x y d", "a y x d", "a x y d", 1},
      {"an app deletion against a file edit keeps the deletion", "a b c", "a c", "a Y c", "a c", 1},
      {"an app deletion at the end against a file edit", "a b", "a", "a Y", "a", 1},
      {"an app deletion at the start against a file edit", "b c", "c", "Y c", "c", 1},
      {"an app deletion of everything against a file edit", "b", "", "Y", "", 1},
      // Both sides rewriting one sentence: it is never stitched together from the two.
      {"one sentence rewritten on both sides", "Pilgrims on Hyperion.", "Pilgrims (cli).",
       "Pilgrims on Hyperion (folder).", "Pilgrims (cli).", 1},
      // A conflict takes the app's whole line, with the file's other changes on that line; the
      // file's changes of other lines are still taken.
      {"a conflicting line is the app's line", "a b c d\ne f", "a X c d\ne f", "a Y c D\ne F", "a X c d\ne F",
       1},
      {"a file change earlier on a conflicting line stays out", "a b c\nd", "a b X\nd", "A b Y\nD", "a b X\nD", 1},
      {"a conflict reaches every line a change of it spans", "p\na b\nc d\nq", "p\na X\nc d\nq",
       "p\na Y c D\nq", "p\na X\nc d\nq", 1},
      {"two conflicting lines apart are two conflicts", "a\nb\nc", "X\nb\nZ", "Y\nb\nW", "X\nb\nZ", 2},
      // Two sides' changes that touch at an end of the text: the words stay apart.
      {"a file insertion after an app change at the end", "a ", "gc", "a x", "gc x", 0},
      {"an app insertion before a file change at the start", " a", "X a", "Ya", "X Ya", 0},
      {"U+00A0 and U+3000 split like a space", "a\u00A0b\u3000c", "a\u00A0B\u3000c", "a\u00A0b\u3000C",
       "a\u00A0B\u3000C", 0},
      {"lines shared at both ends stay as they are", "top\n\na b c\nend\n", "top\n\na B c\nend\n",
       "top\n\na b C\nend\n", "top\n\na B C\nend\n", 0},
      {"a conflict next to shared lines keeps them", "top\na b\nend", "top\na X\nend", "top\na Y\nend",
       "top\na X\nend", 1},
      {"line breaks are tokens like spaces", "one\ntwo\nthree", "one\nTWO\nthree", "one\ntwo\nthree\nfour",
       "one\nTWO\nthree\nfour", 0},
  };
  for (const Merge3Case& c : cases) {
    const Merge3Result got = merge3(c.base, c.app, c.file);
    EXPECT_EQ(got.text, c.merged) << c.what;
    EXPECT_EQ(got.conflicts, c.conflicts) << c.what;
  }
}

TEST(Merge3, SplitTokensTable) {
  using V = std::vector<std::string_view>;
  const struct {
    std::string_view text;
    V tokens;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"  a\tb\r\n", {"  ", "a", "\t", "b", "\r\n"}},
      {"a\u0085b\u00A0c\u1680d", {"a", "\u0085", "b", "\u00A0", "c", "\u1680", "d"}},
      {"a\u2000\u200Ab\u2028\u2029c\u202Fd\u205Fe\u3000f",
       {"a", "\u2000\u200A", "b", "\u2028\u2029", "c", "\u202F", "d", "\u205F", "e", "\u3000", "f"}},
      // Not White_Space: zero width space, Mongolian vowel separator, U+200B's neighbour U+2030.
      {"a\u200Bb\u180Ec\u2030d", {"a\u200Bb\u180Ec\u2030d"}},
      // Bytes that are not UTF-8, and a white space character cut short at the end, are words.
      {"\xC2 \xE2\x80", {"\xC2", " ", "\xE2\x80"}},
      {"\xE2\xE2\x80\x80x", {"\xE2", "\xE2\x80\x80", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_tokens(c.text), c.tokens) << c.text;
}

TEST(Merge3, BlankTokenTable) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},        {" \t\n\v\f\r", true}, {"\u3000\u00A0", true}, {"a", false},
      {" a", false},     {"\xC2", false},       {"\u200B", false},
  };
  for (const auto& [text, blank] : cases) EXPECT_EQ(is_blank_token(text), blank) << text;
}

TEST(Merge3, HunksOfOneSide) {
  const std::vector<std::string_view> base = split_tokens("a b c");
  using H = std::vector<core::TokenHunk>;
  const std::vector<std::string_view> replaced = split_tokens("a X c"), removed = split_tokens("a c"),
                                      added = split_tokens("a b c d");
  EXPECT_EQ(diff_hunks(base, replaced), (H{{2, 3, {"X"}}}));
  EXPECT_EQ(diff_hunks(base, removed), (H{{2, 4, {}}}));
  EXPECT_EQ(diff_hunks(base, added), (H{{5, 5, {" ", "d"}}}));
}

// A page of `words` words, ten to a line, each word "w<n>", with the words at the given
// positions replaced.
std::string merge3_page(int words, const std::map<int, std::string>& replaced = {}) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    const auto r = replaced.find(i);
    out += r != replaced.end() ? r->second : "w" + std::to_string(i);
    if (i + 1 < words) out += (i + 1) % 10 == 0 ? "\n" : " ";
  }
  return out;
}

// Edits at both ends of one side leave nothing to trim but the edges, so the changed middle is
// the whole text; the diff still finds the few changes, and the other side's edits between them
// are merged, not turned into a conflict.
TEST(Merge3, PastTheDiffBoundNothingIsLost) {
  std::string base, app, file, merged;
  const int words = 3000;
  for (int i = 0; i < words; ++i) {
    const std::string w = "w" + std::to_string(i);
    const std::string sep = i + 1 < words ? " " : "";
    base += w + sep;
    app += (i == 0 ? "FIRST" : i == words - 1 ? "LAST" : w) + sep;
    file += (i == words / 2 ? "MIDDLE" : w) + sep;
    merged += (i == 0 ? "FIRST" : i == words - 1 ? "LAST" : i == words / 2 ? "MIDDLE" : w) + sep;
  }
  ASSERT_GT(split_tokens(base).size() * split_tokens(base).size(), core::kMaxDiffCells);
  const Merge3Result got = merge3(base, app, file);
  EXPECT_EQ(got.text, merged);
  EXPECT_EQ(got.conflicts, 0u);
  EXPECT_EQ(merge3(base, app, file), got);
}

TEST(Merge3, AFiveThousandWordPageEditedAtBothEndsOnBothSidesMergesBoth) {
  const int words = 5000;
  const std::string base = merge3_page(words);
  const std::string app = merge3_page(words, {{0, "APP0"}, {4999, "APP4999"}});
  const std::string file = merge3_page(words, {{15, "FILE15"}, {4985, "FILE4985"}});
  const Merge3Result got = merge3(base, app, file);
  EXPECT_EQ(got.text, merge3_page(words, {{0, "APP0"}, {15, "FILE15"}, {4985, "FILE4985"}, {4999, "APP4999"}}));
  EXPECT_EQ(got.conflicts, 0u);
}

// A clock that moves three seconds at every look: each diff's time is up before its search
// begins, so each side is one coarse change and the page conflicts as a whole. The app's text
// stays whole and the conflict is counted, so the caller keeps the file's text and says so.
TEST(Merge3, PastItsTimeTheMergeKeepsTheAppsTextAndCountsTheConflict) {
  tw::testing::TestClock hurried;
  hurried.step_each_look(3'000);
  const int words = 600;
  const std::string base = merge3_page(words);
  const std::string app = merge3_page(words, {{0, "APP0"}, {599, "APP599"}});
  const std::string file = merge3_page(words, {{300, "FILE300"}});
  const Merge3Result late = merge3(base, app, file, &hurried);
  EXPECT_EQ(late.text, app);
  EXPECT_EQ(late.conflicts, 1u);
  // With time to search, the same three texts merge.
  tw::testing::TestClock still;
  const Merge3Result in_time = merge3(base, app, file, &still);
  EXPECT_EQ(in_time.text, merge3_page(words, {{0, "APP0"}, {300, "FILE300"}, {599, "APP599"}}));
  EXPECT_EQ(in_time.conflicts, 0u);
}

// Small word-level edits of small texts, from a fixed seed: the promises that hold for any three
// texts. A word either side added is in the result at least as often as that side added it, and
// no word is glued onto another (the result's tokens are counted after splitting it again).
class Merge3Texts {
 public:
  explicit Merge3Texts(uint64_t seed) : state_(seed) {}

  std::string words(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(word());
    return join(out);
  }
  std::string edited(const std::string& text) {
    std::vector<std::string> ws;
    for (std::string_view t : split_tokens(text))
      if (!is_blank_token(t)) ws.emplace_back(t);
    const size_t edits = next(4);
    for (size_t e = 0; e < edits; ++e) {
      const size_t at = next(ws.size() + 1);
      switch (next(3)) {
        case 0: ws.insert(ws.begin() + static_cast<std::ptrdiff_t>(at), word()); break;
        case 1: if (at < ws.size()) ws.erase(ws.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: if (at < ws.size()) ws[at] = word(); break;
      }
    }
    return join(ws);
  }

 private:
  size_t next(size_t below) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return below ? static_cast<size_t>(state_ >> 33) % below : 0;
  }
  std::string word() {
    static const char* const kWords[] = {"a", "b", "c", "d", "x", "y", "z", "\u00E9t\u00E9"};
    return kWords[next(std::size(kWords))];
  }
  std::string join(const std::vector<std::string>& ws) {
    static const char* const kGaps[] = {" ", " ", "\n", "  ", "\u00A0", "\n\n"};
    // Blank runs at either end too, where two sides' changes can touch without a gap between.
    std::string out = next(4) ? "" : kGaps[next(std::size(kGaps))];
    for (size_t i = 0; i < ws.size(); ++i) {
      if (i) out += kGaps[next(std::size(kGaps))];
      out += ws[i];
    }
    if (!next(4)) out += kGaps[next(std::size(kGaps))];
    return out;
  }
  uint64_t state_;
};

std::map<std::string_view, long> count_merge3_words(std::string_view text) {
  std::map<std::string_view, long> n;
  for (std::string_view t : split_tokens(text))
    if (!is_blank_token(t)) ++n[t];
  return n;
}

TEST(Merge3, PromisesOverGeneratedEdits) {
  Merge3Texts gen(55);
  for (int round = 0; round < 2000; ++round) {
    const std::string base = gen.words(round % 12);
    const std::string app = gen.edited(base), file = gen.edited(base);
    const Merge3Result got = merge3(base, app, file);
    SCOPED_TRACE(::testing::Message() << "base=[" << base << "] app=[" << app << "] file=[" << file << "] merged=["
                                    << got.text << "]");
    EXPECT_EQ(merge3(base, app, app).text, app);
    EXPECT_EQ(merge3(base, app, base).text, app);
    EXPECT_EQ(merge3(base, base, file).text, file);
    // The file's words are in the result unless a conflict left its lines to the app (the caller
    // then keeps the file's text aside).
    const auto in_base = count_merge3_words(base), in_result = count_merge3_words(got.text);
    std::vector<std::string_view> kept_sides = {app};
    if (got.conflicts == 0) kept_sides.push_back(file);
    for (std::string_view side : kept_sides)
      for (const auto& [word, count] : count_merge3_words(side)) {
        const auto b = in_base.find(word);
        const long added = count - (b == in_base.end() ? 0 : b->second);
        const auto r = in_result.find(word);
        EXPECT_GE(r == in_result.end() ? 0 : r->second, added) << word;
      }
  }
}

}  // namespace
}  // namespace tw::folder
