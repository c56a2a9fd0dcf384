// The line diff and three-way merge of document texts: a caller that edited a copy it read
// earlier sends its text with the text it started from, and when the stored text changed in the
// meantime both edits are combined line by line. Where both sides changed the same or touching
// lines, both versions are kept (ours first) and no conflict markers are written. Nothing here
// fails.
//
// Lines are the pieces between "\n" (a "\r" stays in its line; a text ending in "\n" has a last,
// empty line; the empty text is one empty line), compared byte for byte and joined back with
// "\n", so splitting and joining gives the text back.
//
// Beside the line diff, whose table is bounded by its cells, lives a diff of any token runs
// bounded by time instead (diff_tokens_within), which the visible folder's word merge uses.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/clock.h"

namespace tw::core {

// One change of a line diff: the old lines [start, end) are replaced by `tokens` (start == end
// for a pure insertion).
struct TokenHunk {
  size_t start = 0;
  size_t end = 0;
  std::vector<std::string_view> tokens;
  bool operator==(const TokenHunk&) const = default;
};

// Above this product of the changed middles' lengths the diff is one coarse hunk, which bounds
// the table at about 16 MB.
inline constexpr size_t kMaxDiffCells = 4'000'000;

std::vector<std::string_view> split_lines(std::string_view text);

// The hunks that turn `old_lines` into `new_lines`, in increasing start order; a longest common
// subsequence of the changed middles, an insertion taken first on a tie.
std::vector<TokenHunk> diff_token_runs(const std::vector<std::string_view>& old_lines,
                                       const std::vector<std::string_view>& new_lines);

// The hunks of a bounded diff, and whether its time ran out before the search was done.
struct BoundedDiff {
  std::vector<TokenHunk> hunks;
  bool timed_out = false;
  bool operator==(const BoundedDiff&) const = default;
};

// The hunks that turn `old_tokens` into `new_tokens`, in increasing start order, none touching
// the next: a shortest edit script (so a longest common subsequence), found by the linear-space
// middle-snake search. Memory grows with the lengths only and time with the lengths times the
// number of differences, so no table bound applies. The search stops once `limit` has passed
// since the call began, as the monotonic reading of `clock` (the computer's when null) tells
// time; each part not yet searched then becomes one
// hunk, which still turns old into new exactly, only less finely.
BoundedDiff diff_tokens_within(const std::vector<std::string_view>& old_tokens,
                               const std::vector<std::string_view>& new_tokens, std::chrono::milliseconds limit,
                               platform::Clock* clock = nullptr);

// old_lines[from, to) with the hunks (which lie inside that range, in order) applied.
std::vector<std::string_view> apply_token_hunks(const std::vector<std::string_view>& old_lines,
                                                std::span<const TokenHunk> hunks, size_t from, size_t to);

// `base` edited into `ours` by the caller and into `theirs` by everyone else, merged.
std::string merge_document_text(std::string_view base, std::string_view ours, std::string_view theirs);

}  // namespace tw::core
