/*
 * Measures, slices and folds the operations of a change. A pushed operation is first compared with
 * the last one held: if it continues that one, its list content is joined into it, otherwise it is
 * appended. Lengths tie this together, since an operation's counter plus its length is where the
 * next must start.
 */
#include "crdt/op/change_op.h"

#include <limits>

#include "crdt/common/fault.h"
#include "crdt/op/change_ops.h"

namespace vorn {

namespace {

Counter checked_len(std::uint64_t n) {
  check(n <= static_cast<std::uint64_t>(std::numeric_limits<Counter>::max()), "an operation's length does not fit 31 bits");
  return static_cast<Counter>(n);
}

}  // namespace

// Reached from atom_len only for list content, where the repeated count raises the fault.
Counter ChangeOp::list_atom_len() const { return checked_len(content_len(std::get<ListOpContent>(content))); }

ChangeOp ChangeOp::slice(Counter from, Counter to) const {
  check(from < to && to <= atom_len(), "assertion failed: to <= self.atom_len()");
  ChangeOp out{counter + from, container, content};
  if (const auto* list = std::get_if<ListOpContent>(&content)) {
    // Only list content is cut; other kinds have length 1, so the check admits just [0, 1) and the
    // whole copy stands.
    out.content = vorn::slice(*list, static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(to));
  }
  return out;
}

void ChangeOp::visit_created_children(const std::function<void(const ContainerID&)>& visit) const {
  auto value = [&](const VornValue& v) {
    if (v.is(VornValue::Kind::Container)) visit(v.as_container());
  };
  if (const auto* list = std::get_if<ListOpContent>(&content)) {
    if (const auto* insert = std::get_if<ListInsert>(list)) {
      const ListValueRun& run = insert->slice;
      if (run.inline_value) value(*run.inline_value);
      else if (run.values)
        for (std::uint32_t i = run.start; i < run.end; ++i) value((*run.values)[i]);
    } else if (const auto* set = std::get_if<ListSetOp>(list)) {
      value(set->value);
    }
  } else if (const auto* map = std::get_if<MapSet>(&content)) {
    if (map->value) value(*map->value);
  } else if (const auto* tree = std::get_if<std::shared_ptr<const TreeOp>>(&content)) {
    if ((*tree)->kind == TreeOp::Kind::Create) {
      // The new node's map takes its ID from the target's peer and counter; moves and deletes
      // create nothing.
      visit(ContainerID::normal((*tree)->target.peer, (*tree)->target.counter, ContainerType{ContainerKind::Map, 0}));
    }
  }
}

ListValueRun list_values_from_vec(std::vector<VornValue> values) {
  if (values.size() == 1) return ListValueRun::one(std::move(values[0]));
  check(values.size() <= std::numeric_limits<std::uint32_t>::max(), "too many values in one list op");
  // Counted before the move below empties the vector.
  const auto n = static_cast<std::uint32_t>(values.size());
  return ListValueRun::range(std::make_shared<std::vector<VornValue>>(std::move(values)), 0, n);
}

bool op_merges_with(const ChangeOp& last, const ChangeOp& op) {
  const auto* a = std::get_if<ListOpContent>(&last.content);
  const auto* b = std::get_if<ListOpContent>(&op.content);
  // An operation at 10 of length 2 is continued only by one at 12.
  return last.counter + last.atom_len() == op.counter && last.container == op.container && a && b && can_join(*a, *b);
}

// Taking the operation by value keeps it intact even if it came from this list, whose elements
// move here.
ChangeOp& ChangeOps::emplace_on_heap(ChangeOp op) {
  if (one_) {
    many_.reserve(4);
    many_.push_back(std::move(*one_));
    one_.reset();
  }
  return many_.emplace_back(std::move(op));
}

bool push_op_merging(ChangeOps& ops, ChangeOp op) {
  if (!ops.empty() && op_merges_with(ops.back(), op)) {
    join(std::get<ListOpContent>(ops.back().content), std::get<ListOpContent>(op.content));
    return true;
  }
  ops.push_back(std::move(op));
  return false;
}

}  // namespace vorn
