/*
 * Works out where a change ends, whether another can be joined to it, how it is cut, and how many
 * bytes it should take. Positions are counters: `slice` moves the first counter and the Lamport
 * time by the same offset, then trims the operations to the new range. The size estimates use
 * lengths and kinds alone and encode nothing.
 */
#include "crdt/change/change.h"

#include <algorithm>
#include <limits>

#include "crdt/common/fault.h"

namespace vorn {

// A change at counter 10 with 3 atoms ends at 12; an empty one gives 9, the counter before its own
// id.
ID Change::last_id() const { return ID{id.peer, saturating_counter_add(id.counter, std::int64_t{content_len()} - 1)}; }

bool Change::can_append(const Change& next, std::int64_t interval) const {
  if (next.id.peer != id.peer || next.id.counter != id.counter + content_len()) return false;
  const ID* dep = next.deps.single();
  if (!dep || dep->peer != id.peer) return false;
  if (next.timestamp - timestamp > interval) return false;
  // Both have a message or neither does, so the next line can dereference the second after testing
  // the first.
  if (static_cast<bool>(commit_msg) != static_cast<bool>(next.commit_msg)) return false;
  return !commit_msg || *commit_msg == *next.commit_msg;
}

Change Change::slice(Counter from, Counter to) const {
  Change out;
  out.id = {id.peer, id.counter + from};
  out.lamport = lamport + static_cast<Lamport>(from);
  out.deps = from == 0 ? deps : Frontiers(ID{id.peer, id.counter + from - 1});
  out.timestamp = timestamp;
  out.commit_msg = commit_msg;
  const Counter start = id.counter + from, end = id.counter + to;
  for (const ChangeOp& op : ops) {
    const Counter op_end = op.counter + op.atom_len();
    if (op_end <= start || op.counter >= end) continue;
    // Offsets within the operation: one covering counters 10 to 15 (end excluded), cut to 12 to
    // 14, gives a = 2 and b = 4. An operation wholly inside the range is copied unsliced.
    const Counter a = std::max(start, op.counter) - op.counter;
    const Counter b = std::min(end, op_end) - op.counter;
    out.ops.push_back(a == 0 && b == op.atom_len() ? op : op.slice(a, b));
  }
  return out;
}

ChangeSummary Change::summary() const {
  ChangeSummary s;
  s.id = id;
  s.len = content_len();
  s.lamport = lamport;
  s.deps = deps;
  s.timestamp = timestamp;
  if (commit_msg) s.commit_msg = *commit_msg;
  return s;
}

std::size_t estimate_size(const ChangeOp& op) {
  if (const auto* list = std::get_if<ListOpContent>(&op.content)) {
    if (const auto* ins = std::get_if<ListInsert>(list)) {
      const std::size_t units = ins->slice.len();
      return op.container.container_type().kind == ContainerKind::Text ? units : 4 * units;
    }
    if (const auto* text = std::get_if<ListInsertText>(list)) return text->slice.size();
    if (std::holds_alternative<DeleteSpanWithId>(*list) || std::holds_alternative<ListMoveOp>(*list)) return 8;
    if (std::holds_alternative<ListSetOp>(*list)) return 7;
    if (std::holds_alternative<StyleStart>(*list)) return 10;
    return 1;  // style end
  }
  if (std::holds_alternative<MapSet>(op.content)) return 3;
  if (std::holds_alternative<std::shared_ptr<const TreeOp>>(op.content)) return 8;
  return std::get<FutureOp>(op.content).counter ? 4 : 6;
}

std::size_t estimate_size(const Change& change) {
  std::size_t total = 4 * std::max<std::size_t>(1, change.deps.size());
  for (const ChangeOp& op : change.ops) total += estimate_size(op);
  return total;
}

}  // namespace vorn
