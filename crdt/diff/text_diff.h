// The text diff: the run of deletions and insertions that turns one sequence of 32-bit units
// into another, reported from left to right to an edit sink. Large ranges are split by the
// middle snake; small ones (area at most `kRefinedAreaLimit`) go to a cheapest-path search that
// prefers few long runs over scattered single-unit edits. Only the middle-snake search looks at
// the clock, so a diff that the equal ends and the small search settle never times out.
//
// The reported scripts are part of the contract: concurrent edits merge at the places these
// edits leave, so the tie-breaks of the search (see text_diff.cpp) must not change.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/diff/middle_snake.h"

namespace vorn {

// Ranges of at most this many cells (max(n, 1) × max(m, 1)) try the cheapest-path search.
inline constexpr std::uint64_t kRefinedAreaLimit = 16'383;
// The cheapest-path search gives up (and the middle snake splits the range) past this many
// settled plus queued cells.
inline constexpr std::size_t kRefinedStateLimit = 10'000;

// The only failure of a diff: the time limit passed inside the middle-snake search. Edits
// reported before it stay reported.
struct DiffTimedOut {
  friend bool operator==(const DiffTimedOut&, const DiffTimedOut&) = default;
};
using DiffStatus = std::expected<void, DiffTimedOut>;

// Receives the edits of one diff. Calls follow the old sequence from left to right: no call's
// old_index is below the previous call's, and a deletion's old_index is never below the end of
// the deletion before it. An insertion right after a deletion may name either end of the deleted
// run; both mean the place where it was. Skipped old units are equal in both sequences.
class DiffSink {
 public:
  virtual ~DiffSink() = default;
  // The old units [old_index, old_index + old_len) go.
  virtual void on_delete(std::size_t old_index, std::size_t old_len) = 0;
  // The new units [new_index, new_index + new_len) come in before old unit old_index, after
  // whatever was already put there.
  virtual void on_insert(std::size_t old_index, std::size_t new_index, std::size_t new_len) = 0;
};

// Scratch arrays of the middle-snake search, sized once for the whole sequences and shared by
// every level of the recursion.
struct DiffScratch {
  DiagonalArray forward;
  DiagonalArray backward;
  static DiffScratch for_lengths(std::size_t old_len, std::size_t new_len);
};

// Reports the edits turning old[old_range] into new[new_range]. `refined` lets small ranges take
// the cheapest-path search; `limit` bounds only the middle-snake search.
DiffStatus diff_ranges(DiffSink& sink, bool refined, const std::optional<TimeLimit>& limit,
                       std::span<const std::uint32_t> old_seq, IndexRange old_range,
                       std::span<const std::uint32_t> new_seq, IndexRange new_range, DiffScratch& scratch);

// The edit distance of two sequences (units deleted plus units inserted) when it is at most
// `max_cost`, else none: a forward search that costs at most (n + m + 1) × (max_cost + 1) steps,
// so that a caller can learn cheaply whether a diff would be small before making it.
std::optional<std::size_t> edit_distance_within(std::span<const std::uint32_t> old_seq,
                                                std::span<const std::uint32_t> new_seq, std::size_t max_cost);

// The Unicode scalar values of valid UTF-8 (invalid input is a fault).
std::vector<std::uint32_t> text_to_code_points(std::string_view text);
// UTF-8 of a run of scalar values (a value that is no scalar value is a fault).
std::string code_points_to_text(std::span<const std::uint32_t> units);

}  // namespace vorn
