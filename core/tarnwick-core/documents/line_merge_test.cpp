// The line diff and three-way merge of document texts, by the cases the merge must keep.
#include "core/tarnwick-core/documents/line_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace tw::core
