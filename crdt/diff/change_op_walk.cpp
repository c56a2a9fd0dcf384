#include "crdt/diff/change_op_walk.h"

namespace vorn {

std::size_t whole_op_run_end(const ChangeOps& ops, std::size_t first, Counter lo, Counter hi) {
  const ChangeOp* const begin = ops.begin();
  const ChangeOp* const end = ops.end();
  const ContainerIdx container = begin[first].container;
  const ChangeOp* next = begin + first + 1;
  for (; next != end; ++next) {
    if (next->container != container || next->counter < lo || next->counter >= hi) break;
    const std::optional<Counter> len = next->checked_atom_len();
    if (!len) break;
    // Fed whole, as walk_change_ops decides it: some of it lies past `lo`, none past `hi`.
    const std::int64_t last = std::int64_t{next->counter} + *len;
    if (last <= lo || last > hi) break;
  }
  return static_cast<std::size_t>(next - begin);
}

}  // namespace vorn
