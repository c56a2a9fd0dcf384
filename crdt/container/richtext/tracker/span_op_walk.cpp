/*
 * Hands out the operations of one id span one at a time, cut to [start, end). next drains the
 * current change and calls next_change when it runs out; next_change steps through the pieces in
 * order and starts each change at its first operation that reaches into the span. The end is
 * empty.
 */
#include "crdt/container/richtext/tracker/span_op_walk.h"

#include <algorithm>

namespace vorn {

SpanOpWalk::SpanOpWalk(std::vector<ChangesInBlock> pieces, Counter start, Counter end)
    : pieces_(std::move(pieces)), start_(start), end_(end) {}

bool SpanOpWalk::next_change() {
  while (piece_ < pieces_.size()) {
    const ChangesInBlock& p = pieces_[piece_];
    const std::size_t count = p.block && p.block->changes ? p.block->changes->size() : 0;
    std::size_t i = started_ ? change_ + 1 : p.first;
    started_ = true;
    if (i < std::min(p.end, count)) {
      change_ = i;
      current_ = &(*p.block->changes)[i];
      // The first operation whose counters reach past the span's start.
      const ChangeOps& ops = current_->ops;
      // The search needs operations sorted by counter. With start 3, five units at counter 1 end
      // at 6 and are kept.
      auto it = std::partition_point(ops.begin(), ops.end(), [&](const ChangeOp& op) {
        return std::int64_t{op.counter} + op.atom_len() <= start_;
      });
      op_ = static_cast<std::size_t>(it - ops.begin());
      return true;
    }
    ++piece_;
    started_ = false;
  }
  current_ = nullptr;
  return false;
}

std::optional<ChangeOp> SpanOpWalk::next() {
  for (;;) {
    if (current_ && op_ < current_->ops.size()) {
      const ChangeOp& op = current_->ops[op_++];
      if (op.counter >= end_) {
        op_ = current_->ops.size();
        continue;
      }
      const std::int64_t op_end = std::int64_t{op.counter} + op.atom_len();
      // Offsets within the operation: for units 1 to 5 and the span [3, 11), from is 2 and to is
      // 5.
      const auto from = static_cast<Counter>(std::max<std::int64_t>(start_, op.counter) - op.counter);
      const auto to = static_cast<Counter>(std::min<std::int64_t>(end_, op_end) - op.counter);
      if (from == 0 && to == op.atom_len()) return op;
      return op.slice(from, to);
    }
    if (!next_change()) return std::nullopt;
  }
}

}  // namespace vorn
