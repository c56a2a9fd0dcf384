#include "crdt/diff/text_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crdt/common/fault.h"

namespace vorn {
namespace {

// Writes each report as text, and replays it on a copy of the old sequence while checking the
// order guarantee.
struct ScriptSink final : DiffSink {
  std::span<const std::uint32_t> old_seq, new_seq;
  std::string script;
  std::vector<std::uint32_t> out;  // the result so far
  std::size_t next_old = 0;        // old units before this are accounted for
  std::size_t last_index = 0;
  bool in_order = true;

  void skip_to(std::size_t old_index) {
    if (old_index < next_old) return;
    out.insert(out.end(), old_seq.begin() + static_cast<std::ptrdiff_t>(next_old),
               old_seq.begin() + static_cast<std::ptrdiff_t>(old_index));
    next_old = old_index;
  }
  void on_delete(std::size_t old_index, std::size_t old_len) override {
    script += "delete(" + std::to_string(old_index) + ", " + std::to_string(old_len) + ") ";
    in_order = in_order && old_index >= last_index && old_index >= next_old;
    last_index = old_index;
    skip_to(old_index);
    next_old = old_index + old_len;
  }
  void on_insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) override {
    script += "insert(" + std::to_string(old_index) + ", " + std::to_string(new_index) + ", " + std::to_string(new_len) + ") ";
    in_order = in_order && old_index >= last_index;
    last_index = old_index;
    skip_to(old_index);
    out.insert(out.end(), new_seq.begin() + static_cast<std::ptrdiff_t>(new_index),
               new_seq.begin() + static_cast<std::ptrdiff_t>(new_index + new_len));
  }
  std::vector<std::uint32_t> finish() {
    skip_to(old_seq.size());
    return out;
  }
};

struct Outcome {
  std::string script;
  bool timed_out = false;
  bool in_order = true;
  std::vector<std::uint32_t> result;
};

Outcome run(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, bool refined = true,
            std::optional<TimeLimit> limit = std::nullopt) {
  ScriptSink sink;
  sink.old_seq = a;
  sink.new_seq = b;
  DiffScratch scratch = DiffScratch::for_lengths(a.size(), b.size());
  const DiffStatus s = diff_ranges(sink, refined, limit, a, {0, a.size()}, b, {0, b.size()}, scratch);
  if (!sink.script.empty()) sink.script.pop_back();
  return {sink.script, !s.has_value(), sink.in_order, sink.finish()};
}

std::string diff_text(const char* a, const char* b, bool refined = true) {
  return run(text_to_code_points(a), text_to_code_points(b), refined).script;
}

TEST(TextDiffScript, CharacterScriptsAreExact) {
  struct Case {
    const char* old_text;
    const char* new_text;
    const char* script;
  };
  const Case cases[] = {
      {"same", "same", ""},
      {"aaaa", "aa", "delete(2, 2)"},
      {"", "abc", "insert(0, 0, 3)"},
      {"abc", "", "delete(0, 3)"},
      {"hello world", "hello brave world", "insert(6, 6, 6)"},
      {"na\u00efve", "naive", "delete(2, 1) insert(3, 2, 1)"},
      // Keeping a lone unit between two changes costs more than replacing the lot.
      {"abc", "aXbYc", "insert(1, 1, 1) insert(2, 3, 1)"},
      {"xAy", "zAw", "delete(0, 3) insert(3, 0, 3)"},
      // Two paths of equal cost: the open list's tie-break takes the insert first.
      {"rain", "snow", "insert(0, 0, 4) delete(0, 4)"},
      // A cell is settled once, by the first step reaching it, so the cheaper replacement of all
      // three units is never looked at.
      {"red", "blue", "insert(0, 0, 3) delete(0, 1) delete(2, 1)"},
      {"abcdefgh", "abcXefgh", "delete(3, 1) insert(4, 3, 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(diff_text(c.old_text, c.new_text), c.script) << c.old_text << " -> " << c.new_text;
}

TEST(TextDiffScript, WithoutTheRefinedSearchTheShortestScriptKeepsTheLoneUnit) {
  const auto a = text_to_code_points("xAy"), b = text_to_code_points("zAw");
  const Outcome o = run(a, b, false);
  EXPECT_EQ(o.result, b);
  EXPECT_EQ(o.script, "insert(0, 0, 1) delete(0, 1) insert(2, 2, 1) delete(2, 1)");
}

// The length of a longest common subsequence, the yardstick of a shortest script.
std::size_t lcs(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::vector<std::size_t> row(b.size() + 1, 0);
  for (std::uint32_t x : a) {
    std::size_t diag = 0;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = x == b[j - 1] ? diag + 1 : std::max(row[j], row[j - 1]);
      diag = up;
    }
  }
  return row[b.size()];
}

std::size_t edit_units(const std::string& script) {
  // Sums the lengths: the last number of every call.
  std::size_t total = 0;
  for (std::size_t at = script.find(')'); at != std::string::npos; at = script.find(')', at + 1)) {
    const std::size_t from = script.rfind(' ', at);
    const std::size_t comma = script.rfind(',', at);
    total += std::stoul(script.substr(std::max(from, comma) + 1, at - std::max(from, comma) - 1));
  }
  return total;
}

TEST(TextDiffScript, RandomSequencesTurnIntoTheTargetInOrder) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const std::size_t alphabet = 2 + rng() % 6;
    const auto make = [&](std::size_t n) {
      std::vector<std::uint32_t> v(n);
      for (auto& x : v) x = static_cast<std::uint32_t>(rng() % alphabet);
      return v;
    };
    // Mostly related pairs: the second is the first with some random edits.
    const auto a = make(rng() % (round < 280 ? 60 : 400));
    auto b = a;
    for (std::size_t k = rng() % 12; k > 0; --k) {
      const std::size_t at = b.empty() ? 0 : rng() % b.size();
      if (rng() % 2 && !b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
      else b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint32_t>(rng() % alphabet));
    }
    if (round % 5 == 0) b = make(rng() % 80);
    for (bool refined : {true, false}) {
      const Outcome o = run(a, b, refined);
      ASSERT_EQ(o.result, b) << "round " << round << " refined " << refined << ": " << o.script;
      EXPECT_TRUE(o.in_order) << o.script;
      // The middle-snake split alone gives a shortest script.
      if (!refined) {
        EXPECT_EQ(edit_units(o.script), a.size() + b.size() - 2 * lcs(a, b)) << o.script;
      }
    }
  }
}

// Distinct units, so that only the equal stretches built in below match.
std::vector<std::uint32_t> fresh(std::uint32_t& next, std::size_t n) {
  std::vector<std::uint32_t> v(n);
  for (auto& x : v) x = next++;
  return v;
}

// A pair whose differing middle has `old_len` × `new_len` cells: one long stretch kept, then a
// lone equal unit M between two changes. The cheapest-path search replaces M with its
// neighbours; a split by the middle snake alone keeps it.
struct LoneUnitPair {
  std::vector<std::uint32_t> a, b;
  std::size_t m_index = 0;  // where M stands in the old sequence
};
LoneUnitPair lone_unit_pair(std::size_t old_len, std::size_t new_len) {
  std::uint32_t next = 1;
  const std::uint32_t x = next++, m = next++;
  // old = x T a M b, new = T c M w…w, with T long enough to fill the old length.
  const auto t = fresh(next, old_len - 4);
  const auto old_tail = fresh(next, 2);
  const auto new_tail = fresh(next, new_len - t.size() - 1);
  LoneUnitPair p;
  p.a.push_back(x);
  p.a.insert(p.a.end(), t.begin(), t.end());
  p.a.push_back(old_tail[0]);
  p.m_index = p.a.size();
  p.a.push_back(m);
  p.a.push_back(old_tail[1]);
  p.b = t;
  p.b.push_back(new_tail[0]);
  p.b.push_back(m);
  p.b.insert(p.b.end(), new_tail.begin() + 1, new_tail.end());
  return p;
}

TEST(TextDiffScript, TheRefinedSearchIsTriedUpToItsAreaLimit) {
  // 127 × 129 = 16,383 cells; 128 × 128 = 16,384.
  const LoneUnitPair at_limit = lone_unit_pair(127, 129);
  const LoneUnitPair past_limit = lone_unit_pair(128, 128);
  ASSERT_EQ(at_limit.a.size() * at_limit.b.size(), kRefinedAreaLimit);
  ASSERT_EQ(past_limit.a.size() * past_limit.b.size(), kRefinedAreaLimit + 1);
  const Outcome refined = run(at_limit.a, at_limit.b);
  const Outcome split = run(past_limit.a, past_limit.b);
  EXPECT_EQ(refined.result, at_limit.b);
  EXPECT_EQ(split.result, past_limit.b);
  const auto deletes = [](const std::string& script, std::size_t index) {
    for (std::size_t at = script.find("delete("); at != std::string::npos; at = script.find("delete(", at + 1)) {
      std::size_t start = 0, len = 0;
      std::sscanf(script.c_str() + at, "delete(%zu, %zu)", &start, &len);
      if (start <= index && index < start + len) return true;
    }
    return false;
  };
  EXPECT_TRUE(deletes(refined.script, at_limit.m_index)) << refined.script;
  EXPECT_FALSE(deletes(split.script, past_limit.m_index)) << split.script;
}

TEST(TextDiffScript, OnlyTheMiddleSnakeSearchLooksAtTheClock) {
  const TimeLimit passed{std::chrono::steady_clock::now() - std::chrono::seconds(1), std::chrono::milliseconds(1)};
  // Settled by the equal ends and the small search: no time-out, whatever the limit.
  EXPECT_EQ(run(text_to_code_points("xAy"), text_to_code_points("zAw"), true, passed).script,
            "delete(0, 3) insert(3, 0, 3)");
  // Past the refined search's reach, the split gives up at once and reports nothing.
  std::uint32_t next = 0;
  const auto a = fresh(next, 300), b = fresh(next, 300);
  const Outcome o = run(a, b, true, passed);
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(o.script, "");
  EXPECT_FALSE(run(a, b, true, TimeLimit{std::chrono::steady_clock::now(), std::chrono::hours(1)}).timed_out);
}

// The plain quadratic table of deletions plus insertions, to check the bounded search against.
std::size_t edit_distance_by_table(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = a[i - 1] == b[j - 1] ? diagonal : 1 + std::min(row[j], row[j - 1]);
      diagonal = up;
    }
  }
  return row[b.size()];
}

TEST(TextDiffScript, EditDistanceWithinABound) {
  struct Case {
    const char* from;
    const char* to;
    std::size_t most;
    std::optional<std::size_t> distance;
  };
  const Case cases[] = {
      {"", "", 0, 0},
      {"same", "same", 0, 0},
      {"abc", "abd", 2, 2},
      {"abc", "abd", 1, std::nullopt},
      {"", "xyz", 3, 3},
      {"", "xyz", 2, std::nullopt},
      {"xyz", "", 3, 3},
      {"kitten", "sitting", 100, 5},
      {"kitten", "sitting", 4, std::nullopt},
      // A bound past both lengths is the same as no bound.
      {"ab", "ba", 1000, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit_distance_within(text_to_code_points(c.from), text_to_code_points(c.to), c.most), c.distance)
        << c.from << " -> " << c.to << " within " << c.most;
  }
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint32_t> a(rng() % 30), b(rng() % 30);
    for (auto& u : a) u = rng() % 3;
    for (auto& u : b) u = rng() % 3;
    const std::size_t want = edit_distance_by_table(a, b);
    EXPECT_EQ(edit_distance_within(a, b, want), want) << "round " << round;
    if (want > 0) {
      EXPECT_EQ(edit_distance_within(a, b, want - 1), std::nullopt) << "round " << round;
    }
  }
}

TEST(TextDiffScript, CodePointsRoundTripThroughText) {
  const std::string text = "a\u00e9\u20ac\U0001F600z";
  const auto units = text_to_code_points(text);
  EXPECT_EQ(units, (std::vector<std::uint32_t>{'a', 0xE9, 0x20AC, 0x1F600, 'z'}));
  EXPECT_EQ(code_points_to_text(units), text);
  const std::uint32_t surrogate[] = {0xD800};
  EXPECT_THROW(code_points_to_text(surrogate), Fault);
}

}  // namespace
}  // namespace vorn
