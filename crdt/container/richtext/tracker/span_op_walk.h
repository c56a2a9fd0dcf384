// The operations of one peer's id span, read from the change store's blocks, each cut to the
// span, in counter order. The list and text calculators read content they only know as unknown
// units this way. The blocks are parsed beforehand by the change store; the walk reports no
// errors.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "crdt/oplog/change_store/change_store.h"

namespace vorn {

class SpanOpWalk {
 public:
  // `pieces` as ChangeStore::iter_changes_in_span returns them for the span [start, end).
  SpanOpWalk(std::vector<ChangesInBlock> pieces, Counter start, Counter end);

  std::optional<ChangeOp> next();

 private:
  // Moves to the next change of the pieces; false when none is left.
  bool next_change();

  std::vector<ChangesInBlock> pieces_;
  Counter start_;
  Counter end_;
  std::size_t piece_ = 0;
  std::size_t change_ = 0;
  bool started_ = false;
  const Change* current_ = nullptr;
  std::size_t op_ = 0;
};

}  // namespace vorn
