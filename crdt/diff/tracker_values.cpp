/*
 * Stores appended runs in index order beside a parallel list of start indexes, so a run ends where
 * the next one starts, or at the total. An append lengthens the last run or adds a new one. A read
 * finds the run holding its first index, trying the remembered run and the one after it before
 * searching, then hands out pieces until the range is covered.
 */
#include "crdt/diff/tracker_values.h"

#include <algorithm>
#include <string>

namespace vorn {

Result<std::pair<std::uint32_t, std::uint32_t>> TrackerValues::push(ListValueRun run) {
  const std::uint64_t n = run.len();
  const std::uint64_t next = std::uint64_t{total_} + n;
  // The 64-bit sum cannot wrap before this check; the largest total let through is kLimit - 1.
  if (next >= kLimit) return fail(VornError::unknown("list tracker values exceed the u32 index space"));
  const std::uint32_t old = total_;
  if (n == 0) return std::pair{old, old};
  total_ = static_cast<std::uint32_t>(next);
  if (!runs_.empty()) {
    ListValueRun& last = runs_.back();
    if (!last.inline_value && !run.inline_value && last.values == run.values && last.end == run.start) {
      last.end = run.end;
      return std::pair{old, total_};
    }
  }
  starts_.push_back(old);
  runs_.push_back(std::move(run));
  return std::pair{old, total_};
}

Status TrackerValues::for_each_range(std::uint32_t from, std::uint32_t to,
                                     const std::function<void(const ListValueRun&, std::uint32_t)>& f) {
  if (to > total_) {
    return fail(VornError::unknown(std::to_string(from) + ".." + std::to_string(to) + " is out of " + std::to_string(total_)));
  }
  if (from >= to) return {};
  const auto run_end = [&](std::size_t i) { return i + 1 < starts_.size() ? starts_[i + 1] : total_; };
  const auto holds = [&](std::size_t i) { return i < starts_.size() && starts_[i] <= from && from < run_end(i); };
  std::size_t i = cursor_;
  if (!holds(i)) {
    if (holds(i + 1)) {
      ++i;
    } else {
      // No stored run is empty and the first starts at 0, so stepping back one stays in bounds.
      i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), from) - starts_.begin()) - 1;
    }
  }
  for (; i < runs_.size() && starts_[i] < to; ++i) {
    const std::uint32_t s = std::max(from, starts_[i]), e = std::min(run_end(i), to);
    const ListValueRun& run = runs_[i];
    cursor_ = i;
    if (s == starts_[i] && e == run_end(i)) {
      f(run, s - from);
    } else {
      // The subtraction may wrap and the addition undoes it: for a window from 0 stored at index
      // 5, index 6 still reads value 1.
      const std::uint32_t base = run.start - starts_[i];
      f(ListValueRun::range(run.values, base + s, base + e), s - from);
    }
  }
  return {};
}

void TrackerValues::clear() {
  starts_.clear();
  runs_.clear();
  total_ = 0;
  cursor_ = 0;
}

std::vector<VornValue> run_values(const ListValueRun& run) {
  if (run.inline_value) return {*run.inline_value};
  if (!run.values) return {};
  return {run.values->begin() + run.start, run.values->begin() + run.end};
}

}  // namespace vorn
