#include "core/tarnwick-core/documents/line_merge.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/platform/clock.h"
#include "crdt/diff/middle_snake.h"
#include "crdt/diff/text_diff.h"

namespace tw::core {
namespace {

using Lines = std::vector<std::string_view>;

void append_range(Lines& out, const Lines& from, size_t begin, size_t end) {
  out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin), from.begin() + static_cast<std::ptrdiff_t>(end));
}

Lines apply_hunks(const Lines& old_lines, std::span<const TokenHunk> hunks, size_t from, size_t to) {
  Lines out;
  size_t at = from;
  for (const TokenHunk& h : hunks) {
    append_range(out, old_lines, at, h.start);
    out.insert(out.end(), h.tokens.begin(), h.tokens.end());
    at = h.end;
  }
  append_range(out, old_lines, at, to);
  return out;
}

std::string join_lines(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Collects the edits of a bounded diff, reported from left to right, as hunks; an edit that
// starts where the previous one ended joins it, so no two hunks touch.
// Positions are counted from `offset` in both sequences (the search sees only what lies between
// their common ends).
class HunkCollector {
 public:
  HunkCollector(const Lines& new_tokens, size_t offset) : new_(new_tokens), offset_(offset) {}
  // old[old_from, old_to) becomes new[new_from, new_to).
  void change(size_t old_from, size_t old_to, size_t new_from, size_t new_to) {
    old_from += offset_;
    old_to += offset_;
    if (hunks.empty() || hunks.back().end != old_from) hunks.push_back(TokenHunk{old_from, old_from, {}});
    TokenHunk& h = hunks.back();
    h.end = old_to;
    h.tokens.insert(h.tokens.end(), new_.begin() + static_cast<std::ptrdiff_t>(offset_ + new_from),
                    new_.begin() + static_cast<std::ptrdiff_t>(offset_ + new_to));
  }
  std::vector<TokenHunk> hunks;

 private:
  const Lines& new_;
  size_t offset_;
};

// The divide and conquer around the middle snake over token numbers (equal tokens, equal
// numbers). The clock is read before each snake, and the snake itself gets what is left of the
// time; once the time is up, every range still to be searched is reported whole.
struct BoundedSearch {
  using Clock = std::chrono::steady_clock;

  std::span<const uint32_t> old_ids, new_ids;
  vorn::DiffScratch scratch;
  platform::Clock& clock;
  Clock::time_point deadline;
  HunkCollector& out;
  bool timed_out = false;

  Clock::time_point now() const { return clock.steady_now(); }

  void diff(size_t a0, size_t a1, size_t b0, size_t b1) {
    const size_t prefix = vorn::common_prefix_length(old_ids.subspan(a0, a1 - a0), new_ids.subspan(b0, b1 - b0));
    a0 += prefix;
    b0 += prefix;
    const size_t suffix = vorn::common_suffix_length(old_ids.subspan(a0, a1 - a0), new_ids.subspan(b0, b1 - b0));
    a1 -= suffix;
    b1 -= suffix;
    if (a0 == a1 && b0 == b1) return;
    if (a0 == a1 || b0 == b1 || timed_out) return out.change(a0, a1, b0, b1);
    const Clock::time_point at = now();
    if (at >= deadline) {
      timed_out = true;
      return out.change(a0, a1, b0, b1);
    }
    const vorn::SnakeSearch split = vorn::middle_snake(vorn::TimeLimit{Clock::now(), deadline - at}, old_ids,
                                                       {a0, a1}, new_ids, {b0, b1}, scratch.forward, scratch.backward);
    if (split.kind != vorn::SnakeSearch::Kind::Found) {
      timed_out = split.kind == vorn::SnakeSearch::Kind::TimedOut;
      return out.change(a0, a1, b0, b1);
    }
    // Both ends differ here, so the snake lies strictly inside and each half is smaller.
    diff(a0, split.old_index, b0, split.new_index);
    diff(split.old_index, a1, split.new_index, b1);
  }
};

}  // namespace

BoundedDiff diff_tokens_within(const Lines& old_tokens, const Lines& new_tokens, std::chrono::milliseconds limit,
                               platform::Clock* clock) {
  platform::Clock& diff_clock = platform::clock_or_system(clock);
  const auto started = diff_clock.steady_now();
  // The common ends are found on the texts, so that only the middles between them are numbered.
  const size_t n = old_tokens.size(), m = new_tokens.size();
  size_t prefix = 0;
  while (prefix < n && prefix < m && old_tokens[prefix] == new_tokens[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < n - prefix && suffix < m - prefix && old_tokens[n - 1 - suffix] == new_tokens[m - 1 - suffix])
    ++suffix;
  // Each distinct token gets a number, so that the search compares numbers, not texts.
  std::unordered_map<std::string_view, uint32_t> numbers;
  numbers.reserve(n - prefix - suffix + 16);
  auto number = [&](const Lines& tokens) {
    std::vector<uint32_t> ids;
    ids.reserve(tokens.size() - prefix - suffix);
    for (size_t i = prefix; i + suffix < tokens.size(); ++i)
      ids.push_back(numbers.try_emplace(tokens[i], static_cast<uint32_t>(numbers.size())).first->second);
    return ids;
  };
  const std::vector<uint32_t> old_ids = number(old_tokens), new_ids = number(new_tokens);

  HunkCollector out(new_tokens, prefix);
  BoundedSearch search{old_ids, new_ids, vorn::DiffScratch::for_lengths(old_ids.size(), new_ids.size()), diff_clock,
                       started + limit, out};
  try {
    search.diff(0, old_ids.size(), 0, new_ids.size());
  } catch (const std::exception&) {
    // The search checks its own invariants (and may run out of memory): the whole change, as
    // one hunk, is still the exact change.
    out.hunks.clear();
    out.change(0, old_ids.size(), 0, new_ids.size());
    search.timed_out = true;
  }
  return {std::move(out.hunks), search.timed_out};
}

std::vector<std::string_view> split_lines(std::string_view text) {
  Lines out;
  size_t at = 0;
  for (;;) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(at));
      return out;
    }
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
}

std::vector<TokenHunk> diff_token_runs(const Lines& old_lines, const Lines& new_lines) {
  const size_t n = old_lines.size(), m = new_lines.size();
  size_t p = 0;
  while (p < n && p < m && old_lines[p] == new_lines[p]) ++p;
  size_t s = 0;
  while (s < n - p && s < m - p && old_lines[n - 1 - s] == new_lines[m - 1 - s]) ++s;
  const size_t n2 = n - p - s, m2 = m - p - s;
  std::vector<TokenHunk> out;
  if (n2 == 0 && m2 == 0) return out;
  if (n2 != 0 && m2 > kMaxDiffCells / n2) {
    TokenHunk coarse{p, n - s, {}};
    append_range(coarse.tokens, new_lines, p, m - s);
    out.push_back(std::move(coarse));
    return out;
  }
  // L[i][j]: the longest common subsequence of the middles' suffixes from i and j.
  const size_t w = m2 + 1;
  std::vector<uint32_t> table((n2 + 1) * w, 0);
  auto L = [&](size_t i, size_t j) -> uint32_t& { return table[i * w + j]; };
  for (size_t i = n2; i-- > 0;)
    for (size_t j = m2; j-- > 0;)
      L(i, j) = old_lines[p + i] == new_lines[p + j] ? L(i + 1, j + 1) + 1 : std::max(L(i + 1, j), L(i, j + 1));

  std::optional<TokenHunk> open;
  auto close = [&] {
    if (open) out.push_back(std::move(*open));
    open.reset();
  };
  size_t i = 0, j = 0;
  while (i < n2 || j < m2) {
    if (i < n2 && j < m2 && old_lines[p + i] == new_lines[p + j]) {
      close();
      ++i;
      ++j;
    } else if (j == m2 || (i < n2 && L(i, j + 1) < L(i + 1, j))) {
      if (!open) open = TokenHunk{p + i, p + i, {}};
      open->end = p + i + 1;
      ++i;
    } else {
      if (!open) open = TokenHunk{p + i, p + i, {}};
      open->tokens.push_back(new_lines[p + j]);
      ++j;
    }
  }
  close();
  return out;
}

std::vector<std::string_view> apply_token_hunks(const Lines& old_lines, std::span<const TokenHunk> hunks, size_t from,
                                                size_t to) {
  return apply_hunks(old_lines, hunks, from, to);
}

std::string merge_document_text(std::string_view base, std::string_view ours, std::string_view theirs) {
  if (ours == theirs || theirs == base) return std::string(ours);
  if (ours == base) return std::string(theirs);
  const Lines b = split_lines(base), o = split_lines(ours), t = split_lines(theirs);
  const std::vector<TokenHunk> A = diff_token_runs(b, o), B = diff_token_runs(b, t);
  Lines out;
  size_t w = 0, ia = 0, ib = 0;
  auto alone = [&](const TokenHunk& h) {
    append_range(out, b, w, h.start);
    out.insert(out.end(), h.tokens.begin(), h.tokens.end());
    w = h.end;
  };
  while (ia < A.size() && ib < B.size()) {
    const TokenHunk &a = A[ia], &h = B[ib];
    if (h.end >= a.start && a.end >= h.start) {
      const size_t start = std::min(a.start, h.start);
      size_t J = std::max(a.end, h.end);
      size_t ea = ia + 1, eb = ib + 1;
      for (bool grown = true; grown;) {
        grown = false;
        for (; ea < A.size() && A[ea].start <= J; ++ea, grown = true) J = std::max(J, A[ea].end);
        for (; eb < B.size() && B[eb].start <= J; ++eb, grown = true) J = std::max(J, B[eb].end);
      }
      append_range(out, b, w, start);
      const Lines mine = apply_hunks(b, std::span(A).subspan(ia, ea - ia), start, J);
      const Lines other = apply_hunks(b, std::span(B).subspan(ib, eb - ib), start, J);
      out.insert(out.end(), mine.begin(), mine.end());
      if (other != mine) out.insert(out.end(), other.begin(), other.end());
      w = J;
      ia = ea;
      ib = eb;
    } else if (a.start < h.start) {
      alone(A[ia++]);
    } else {
      alone(B[ib++]);
    }
  }
  for (; ia < A.size(); ++ia) alone(A[ia]);
  for (; ib < B.size(); ++ib) alone(B[ib]);
  append_range(out, b, w, b.size());
  return join_lines(out);
}

}  // namespace tw::core
