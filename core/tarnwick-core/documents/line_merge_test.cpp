// The line diff and three-way merge of document texts, by the cases the merge must keep.
#include "core/tarnwick-core/documents/line_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/testing/test_clock.h"

namespace tw::core {
namespace {

std::vector<std::string_view> lines(std::initializer_list<std::string_view> l) { return l; }

TEST(DocumentMerge, ThreeWayMergeOfLines) {
  struct Case {
    const char* name;
    const char* base;
    const char* ours;
    const char* theirs;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"separate changes", "a\nb\nc", "a\nX\nc", "a\nb\nc\nd", "a\nX\nc\nd"},
      {"same line changed both ways", "a\nb\nc", "a\nX\nc", "a\nY\nc", "a\nX\nY\nc"},
      {"adjacent lines clash", "a\nb\nc", "X\nb\nc", "a\nY\nc", "X\nb\na\nY\nc"},
      {"both appended", "a\nb", "a\nb\nP", "a\nb\nQ", "a\nb\nP\nQ"},
      {"insert beside a deletion", "a\nb", "a\nX\nb", "a", "a\nX\nb"},
      {"shared change written once", "1\n2\n3\n4\n5\n6\n7\n8", "X\n2\n3\n4\nY\n6\n7\n8", "X\n2\n3\n4\n5\n6\n7\nZ",
       "X\n2\n3\n4\nY\n6\n7\nZ"},
      {"ours equal to base", "a", "a", "b", "b"},
      {"theirs equal to base", "a", "b", "a", "b"},
      {"ours equal to theirs", "a", "c", "c", "c"},
      {"no common line", "", "P", "Q", "P\nQ"},
      {"trailing newline is a line", "a\n", "a\nb\n", "a\n", "a\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_document_text(c.base, c.ours, c.theirs), c.want);
  }
}

TEST(DocumentMerge, LineDiff) {
  EXPECT_EQ(diff_token_runs(lines({"a", "b"}), lines({"b", "a"})),
            (std::vector<TokenHunk>{{0, 0, {"b"}}, {1, 2, {}}}));
  EXPECT_EQ(split_lines("a\n"), lines({"a", ""}));
  EXPECT_EQ(split_lines(""), lines({""}));
  EXPECT_EQ(split_lines("a\r\nb"), lines({"a\r", "b"}));
  EXPECT_TRUE(diff_token_runs(lines({"a"}), lines({"a"})).empty());

  // The coarse hunk starts above 4,000,000 cells of the changed middles.
  std::vector<std::string> olds, news;
  for (int i = 0; i < 2001; ++i) olds.push_back("o" + std::to_string(i));
  for (int i = 0; i < 2000; ++i) news.push_back("n" + std::to_string(i));
  auto views = [](const std::vector<std::string>& v, size_t n) {
    return std::vector<std::string_view>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  };
  const auto coarse = diff_token_runs(views(olds, 2001), views(news, 2000));
  ASSERT_EQ(coarse.size(), 1u);
  EXPECT_EQ(coarse[0].start, 0u);
  EXPECT_EQ(coarse[0].end, 2001u);
  EXPECT_EQ(coarse[0].tokens.size(), 2000u);
  // 2,000 against 2,000 is diffed line by line: lines shared in the middle split the hunk.
  std::vector<std::string> mixed = olds;
  mixed[1000] = news[1000];
  const auto fine = diff_token_runs(views(mixed, 2000), views(news, 2000));
  EXPECT_EQ(fine.size(), 2u);
  const auto applied = apply_token_hunks(views(mixed, 2000), fine, 0, 2000);
  EXPECT_EQ(applied, views(news, 2000));
}

// The length of a longest common subsequence, by the plain table.
size_t bounded_diff_lcs(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;) t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
  return t[0][0];
}

// What every diff promises: applied to the old tokens its hunks give the new ones, and they come
// in order without touching.
void expect_bounded_diff_exact(const std::vector<std::string_view>& olds, const std::vector<std::string_view>& news,
                               const std::vector<TokenHunk>& hunks) {
  EXPECT_EQ(apply_token_hunks(olds, hunks, 0, olds.size()), news);
  for (size_t i = 1; i < hunks.size(); ++i) EXPECT_LT(hunks[i - 1].end, hunks[i].start);
  for (const TokenHunk& h : hunks) EXPECT_TRUE(h.start < h.end || !h.tokens.empty());
}

// Words from a small alphabet, so that runs repeat and the search has ties to break.
std::vector<std::string_view> bounded_diff_words(uint64_t& state, size_t count) {
  static const std::string_view kAlphabet[] = {"a", "b", "c", " ", "\n"};
  std::vector<std::string_view> out;
  for (size_t i = 0; i < count; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    out.push_back(kAlphabet[(state >> 33) % std::size(kAlphabet)]);
  }
  return out;
}

TEST(DocumentMerge, BoundedTokenDiffIsAShortestEditScript) {
  uint64_t state = 7;
  for (int round = 0; round < 400; ++round) {
    const std::vector<std::string_view> olds = bounded_diff_words(state, static_cast<size_t>(round % 23));
    const std::vector<std::string_view> news = bounded_diff_words(state, static_cast<size_t>(round % 17));
    const BoundedDiff got = diff_tokens_within(olds, news, std::chrono::seconds(2));
    SCOPED_TRACE(round);
    EXPECT_FALSE(got.timed_out);
    expect_bounded_diff_exact(olds, news, got.hunks);
    size_t edits = 0;
    for (const TokenHunk& h : got.hunks) edits += (h.end - h.start) + h.tokens.size();
    EXPECT_EQ(edits, olds.size() + news.size() - 2 * bounded_diff_lcs(olds, news));
  }
  EXPECT_TRUE(diff_tokens_within(lines({"a", "b"}), lines({"a", "b"}), std::chrono::seconds(2)).hunks.empty());
  EXPECT_EQ(diff_tokens_within(lines({"a", "b", "c"}), lines({"a", "X", "c"}), std::chrono::seconds(2)).hunks,
            (std::vector<TokenHunk>{{1, 2, {"X"}}}));
}

// Edits at both ends of a long run leave no common ends to trim; the table diff gives up there,
// while the middle-snake search still finds just the two changes.
TEST(DocumentMerge, BoundedTokenDiffFindsFewChangesInALongRun) {
  std::vector<std::string> words;
  for (int i = 0; i < 20'000; ++i) words.push_back("w" + std::to_string(i));
  const std::vector<std::string_view> olds(words.begin(), words.end());
  std::vector<std::string_view> news = olds;
  news.front() = "FIRST";
  news.back() = "LAST";
  ASSERT_EQ(diff_token_runs(olds, news).size(), 1u);
  const BoundedDiff got = diff_tokens_within(olds, news, std::chrono::seconds(2));
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(got.hunks, (std::vector<TokenHunk>{{0, 1, {"FIRST"}}, {19'999, 20'000, {"LAST"}}}));
}

// Time is read from the given clock: once it says the limit has passed, each range not yet
// searched is one hunk, and the hunks still turn old into new.
TEST(DocumentMerge, BoundedTokenDiffPastItsTimeIsCoarserButExact) {
  std::vector<std::string> words;
  for (int i = 0; i < 400; ++i) words.push_back("w" + std::to_string(i));
  const std::vector<std::string_view> olds(words.begin(), words.end());
  std::vector<std::string_view> news = olds;
  for (size_t at : {0u, 100u, 300u, 399u}) news[at] = "X";
  const struct {
    const char* name;
    std::chrono::seconds step;  // how far the clock moves at each look
    bool timed_out;
    size_t hunks;
  } cases[] = {
      {"a clock that stands still", std::chrono::seconds(0), false, 4},
      {"the limit passes before the search", std::chrono::seconds(3), true, 1},
      {"the limit passes after the first split", std::chrono::seconds(1), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tw::testing::TestClock clock;
    clock.step_each_look(std::chrono::milliseconds(c.step).count());
    const BoundedDiff got = diff_tokens_within(olds, news, std::chrono::seconds(2), &clock);
    EXPECT_EQ(got.timed_out, c.timed_out);
    expect_bounded_diff_exact(olds, news, got.hunks);
    if (c.hunks != 0) {
      EXPECT_EQ(got.hunks.size(), c.hunks);
    } else {
      EXPECT_GT(got.hunks.size(), 1u);
      EXPECT_LT(got.hunks.size(), 4u);
    }
  }
}

}  // namespace
}  // namespace tw::core
