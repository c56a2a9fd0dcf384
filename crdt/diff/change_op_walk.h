// The walk over the operations of one change inside a span of its counters, as a template: the
// replays call it once for every change they feed, and a direct call of the visitor spares each
// of them a type-erased one built anew. Kept out of history_replay.h, which the calculators'
// headers include, because it needs the causal replay's declarations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "crdt/arena/container_idx.h"
#include "crdt/change/change.h"
#include "crdt/common/error.h"
#include "crdt/diff/causal_replay.h"
#include "crdt/diff/history_replay.h"

namespace vorn {

// The end of the run of whole operations that starts at `ops[first]`, itself whole inside
// [lo, hi): the index of the first operation after it that is of another container, not whole
// inside [lo, hi) or too long to count. Out of line: the walk's callers are large, and the scan
// keeps its few values in registers on its own.
std::size_t whole_op_run_end(const ChangeOps& ops, std::size_t first, Counter lo, Counter hi);

namespace op_walk_detail {
// A visitor that takes a third argument is handed the operation's length as the walk counted it,
// so that it need not count again.
template <class Visit>
Status visit_one(Visit& visit, const Change& change, const ChangeOp& op, Counter len) {
  if constexpr (std::is_invocable_v<Visit&, const Change&, const ChangeOp&, Counter>) return visit(change, op, len);
  else return visit(change, op);
}
}  // namespace op_walk_detail

// Calls `visit(change, op)`, or `visit(change, op, len)` with the operation's length, which returns
// a Status, for every operation in the counters [lo, hi) of `change` (of `only` when given), cut
// to them, in counter order. An operation too long to count is damaged history: an error. A
// visitor's error ends the walk with that error.
template <class Visit>
Status walk_change_ops(const Change& change, Counter lo, Counter hi, std::optional<ContainerIdx> only, Visit&& visit) {
  const ChangeOps& ops = change.ops;
  // A change's operations follow each other in counter order, so the first one reaching past
  // `lo` is found by a search; a slice mostly starts where its change does, and when the first
  // operation already reaches past `lo` the search would answer it.
  std::size_t i = 0;
  if (!ops.empty() && std::int64_t{ops.front().counter} + ops.front().checked_atom_len().value_or(0) <= lo) {
    i = first_op_ending_after(ops, lo);
  }
  for (; i < ops.size(); ++i) {
    const ChangeOp& op = ops[i];
    if (op.counter >= hi) break;
    if (only && op.container != *only) continue;
    const std::optional<Counter> len = op.checked_atom_len();
    if (!len) return decode_error("an operation of change " + to_string(change.id) + " is longer than 31 bits");
    const std::int64_t op_last = std::int64_t{op.counter} + *len;
    if (op_last <= lo) continue;
    if (op.counter >= lo && op_last <= hi) {
      if (auto r = op_walk_detail::visit_one(visit, change, op, *len); !r) return r;
    } else {
      const ChangeOp cut = op.slice(std::max(lo - op.counter, 0), static_cast<Counter>(std::min<std::int64_t>(hi, op_last) - op.counter));
      // A cut is rare: it is counted anew rather than by arithmetic on the whole one.
      if (auto r = op_walk_detail::visit_one(visit, change, cut, cut.checked_atom_len().value_or(0)); !r) return r;
    }
  }
  return {};
}

// The same walk over every operation of `change` in [lo, hi), handing the visitor runs rather
// than single operations: `visit(change, ops)` gets the longest row of whole operations of one
// container that follow each other in the change, each inside [lo, hi), or one operation cut to
// [lo, hi) on its own. The operations, their order and the errors are those walk_change_ops
// gives with no `only`; a run spares the visitor its per-operation set-up.
template <class Visit>
Status walk_change_op_runs(const Change& change, Counter lo, Counter hi, Visit&& visit) {
  const ChangeOps& ops = change.ops;
  const std::size_t n = ops.size();
  std::size_t i = 0;
  if (n != 0 && std::int64_t{ops.front().counter} + ops.front().checked_atom_len().value_or(0) <= lo) {
    i = first_op_ending_after(ops, lo);
  }
  while (i < n) {
    const ChangeOp& op = ops[i];
    if (op.counter >= hi) break;
    const std::optional<Counter> len = op.checked_atom_len();
    if (!len) return decode_error("an operation of change " + to_string(change.id) + " is longer than 31 bits");
    const std::int64_t op_last = std::int64_t{op.counter} + *len;
    if (op_last <= lo) {
      ++i;
      continue;
    }
    if (op.counter < lo || op_last > hi) {
      const ChangeOp cut = op.slice(std::max(lo - op.counter, 0), static_cast<Counter>(std::min<std::int64_t>(hi, op_last) - op.counter));
      if (auto r = visit(change, std::span<const ChangeOp>(&cut, 1)); !r) return r;
      ++i;
      continue;
    }
    // An operation that is not whole inside, or too long to count, ends the run: the walk
    // meets it on its own next. The last operation (a change's only one, mostly) runs alone.
    const std::size_t j = i + 1 == n ? n : whole_op_run_end(ops, i, lo, hi);
    if (auto r = visit(change, std::span<const ChangeOp>(ops.begin() + i, j - i)); !r) return r;
    i = j;
  }
  return {};
}

}  // namespace vorn
