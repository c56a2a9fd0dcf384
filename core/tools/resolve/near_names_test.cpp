/*
 * Pins the near-name rule and the error texts built on it. The picking cases go through near_names
 * as a whole, covering limit, order, repeats and the cut to five; another test holds the length
 * shortcut of near_name_match against the full edit distance. The rest fix the counting unit and
 * the exact wording.
 */
#include "core/tools/resolve/near_names.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/platform/utf8.h"

namespace tw::tools {
namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

TEST(NearNames, PicksCloseAndContainingNamesInOrder) {
  struct Case {
    std::string_view asked;
    std::vector<std::string> candidates;
    std::string_view want;
  };
  // "prom" is one edit from "proj" and comes before "Project archive", which is kept only by
  // containment. An empty query keeps just names of up to 2 characters. "abcdexyzw" needs 4 edits
  // where 3 are allowed. Of the last seven names the exact one leads and two fall to the cut.
  const Case cases[] = {
      {"Taks", {"Tasks", "Books"}, "Tasks"},
      {"proj", {"Project archive", "prom", "Books"}, "prom,Project archive"},
      {"TASKS", {"Tasks"}, "Tasks"},
      {"Tasks", {"Tasks", "Tasks"}, "Tasks"},
      {"Tasks", {"tasks", "Tasks"}, "Tasks,tasks"},
      {"", {"ab", "abc", "a"}, "a,ab"},
      {"abcdefghi", {"abcdefxyz", "abcdexyzw"}, "abcdefxyz"},  // 9 characters allow 3 edits
      {"abcdefgh", {"abcdefxyz"}, ""},                          // 8 only 2
      {"aaaa", {"aaab", "aaac", "aaad", "aaae", "aaaf", "aaag", "aaaa"}, "aaaa,aaab,aaac,aaad,aaae"},
      {"x", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(joined(near_names(c.asked, c.candidates)), c.want) << c.asked;
}

TEST(NearNames, NamesFarApartInLengthGetTheirTrueDistance) {
  // Pairs whose lengths differ by more than the limit: kept only when one key holds the other,
  // at the distance the full computation gives.
  const std::string long_query = std::string(3000, 'x') + "tasks";
  struct Case {
    std::string query_key;
    std::string candidate;
  };
  // The long query has 3005 characters and a limit of 1001, so a gap of 3000 takes the shortcut.
  // The "ža" pair has multi-byte letters, where a gap counted in bytes would be wrong.
  const Case cases[] = {
      {long_query, "Tasks"}, {long_query, "Books"}, {"ab", "Project abc"},
      {"ab", "Project xyz"}, {"ža", "ŽALGIRIS ža"}, {"task", "Tasks"},
  };
  for (const Case& c : cases) {
    auto m = near_name_match(c.query_key, c.candidate);
    const std::string key = name_key(c.candidate);
    const bool holds = key.find(c.query_key) != std::string::npos || c.query_key.find(key) != std::string::npos;
    const size_t d = edit_distance(c.query_key, key);
    const size_t limit = std::max<size_t>(2, platform::char_count(c.query_key) / 3);
    // The expected result is rebuilt from edit_distance without the shortcut, so both routes must
    // agree.
    ASSERT_EQ(m.has_value(), holds || d <= limit) << c.candidate;
    if (m) {
      EXPECT_EQ(m->distance, d) << c.candidate;
    }
  }
}

TEST(NearNames, CountsCharactersNotBytes) {
  // The accented letter takes two bytes, so a count by bytes would give 2.
  EXPECT_EQ(edit_distance("café", "cafe"), 1u);
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
}

TEST(NearNames, LookupErrors) {
  std::vector<std::string> none;
  EngineError e = not_found_error("tag", "Blue", none, "Call list_collections.");
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "No tag named \"Blue\".");
  EXPECT_EQ(e.fix, "Call list_collections.");
  std::vector<std::string> two = {"Blues (t1)", "Glue (t2)"};
  EXPECT_EQ(not_found_error("tag", "Blue", two, "").message, "No tag named \"Blue\". Did you mean: Blues (t1), Glue (t2)?");
  std::vector<std::string> runs = {"Run in Runs (e1)", "Run in Runs (e2)", "Run in Walks (e3)"};
  EngineError a = ambiguous_name_error("entrie", "entry", "Run", runs);
  EXPECT_EQ(a.code, ErrorCode::Invalid);
  EXPECT_EQ(a.message, "3 entries are named \"Run\": Run in Runs (e1); Run in Runs (e2); Run in Walks (e3).");
  EXPECT_EQ(a.fix, "Pass the id of the entry you mean instead of its name.");
}

}  // namespace
}  // namespace tw::tools
