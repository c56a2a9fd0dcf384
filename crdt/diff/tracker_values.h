// The values beside a list tracker. The tracker holds only numbers; every run of values a
// replayed insert brings is appended here and receives the next range of one growing index
// space, and the calculator reads the values of a range back when it turns the tracker's
// difference into a list diff. Runs stay windows on the operations' own shared value vectors;
// neighbouring windows on one vector are kept as one run.
//
// The four highest u32 values name things other than values in the tracker, so the space ends
// below them; an append past that fails the calculation with an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/text/list_op.h"

namespace vorn {

class TrackerValues {
 public:
  static constexpr std::uint32_t kLimit = 4294967292u;  // 0xFFFFFFFC, never handed out

  // Appends `run` and returns its index range [first, second). An empty run takes nothing.
  Result<std::pair<std::uint32_t, std::uint32_t>> push(ListValueRun run);

  // Hands the values of [from, to) to `f` as run pieces in order, each with its offset from
  // `from`. A range past the end is an error.
  Status for_each_range(std::uint32_t from, std::uint32_t to,
                        const std::function<void(const ListValueRun&, std::uint32_t offset)>& f);

  std::uint32_t len() const { return total_; }
  std::size_t run_count() const { return runs_.size(); }
  void clear();

 private:
  std::vector<std::uint32_t> starts_;
  std::vector<ListValueRun> runs_;
  std::uint32_t total_ = 0;
  std::size_t cursor_ = 0;  // the run the last read ended in
};

// The values of a run piece, copied out (an inline value or a window on a shared vector).
std::vector<VornValue> run_values(const ListValueRun& run);

}  // namespace vorn
